#include "io/gfa_reader_batches.hpp"

#include <cstring>
#include <optional>
#include <system_error>

#include "io/gfa_fields.hpp"
#include "io/gfa_records.hpp"

namespace loomwise {
namespace {

ReadAheadLine read_ahead(std::string_view text, std::uint32_t begin) noexcept {
  ReadAheadLine line{begin, 0, 0, 0, ReadAheadLine::Kind::text, false, false, false, '\0'};
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  line.size = static_cast<std::uint32_t>(text.size());
  if (!(text.size() == 1 || (text.size() > 1 && text[1] == '\t'))) return line;
  line.record = is_record_type(text[0]) || is_gfa2_record_type(text[0]);
  line.kind = ReadAheadLine::Kind::quiet;
  const auto at = [&text](std::string_view field) {
    return static_cast<std::uint32_t>(field.data() - text.data());
  };
  switch (text[0]) {
    case 'S': {
      const SegmentLine segment = read_segment_line(split_fields(text));
      if (segment.form != SegmentLine::Form::segment) {
        line.kind = ReadAheadLine::Kind::other;
        break;
      }
      // The name starts the second field, and the sequence follows it after one tab.
      line.kind = ReadAheadLine::Kind::segment;
      line.first = static_cast<std::uint32_t>(segment.name.size());
      line.second = static_cast<std::uint32_t>(segment.bases.size());
      line.missing = segment.missing;
      line.has_invalid = segment.invalid.has_value();
      line.invalid = segment.invalid.value_or('\0');
      break;
    }
    case 'L':
      if (const std::optional<std::string_view> overlap = reported_link_overlap(split_fields(text))) {
        line.kind = ReadAheadLine::Kind::link;
        line.first = at(*overlap);
        line.second = static_cast<std::uint32_t>(overlap->size());
      }
      break;
    case 'H':
    case 'P':
    case 'W': line.kind = ReadAheadLine::Kind::other; break;
    default:
      if (is_gfa2_record_type(text[0])) line.kind = ReadAheadLine::Kind::other;
      break;
  }
  return line;
}

}  // namespace

GfaLineBatches::GfaLineBatches(unsigned workers) {
  for (unsigned i = 0; i < workers; ++i) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // the caller reads what the others do not
    }
  }
}

GfaLineBatches::~GfaLineBatches() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void GfaLineBatches::start(std::string_view lines, bool shared) {
  lines_ = lines;
  stretch_ends_.clear();
  const char* const data = lines.data();
  std::size_t at = 0;
  while (at < lines.size()) {
    std::size_t end = at + kStretch;
    if (end >= lines.size()) {
      end = lines.size();
    } else {
      // To the end of the line the stretch's last byte is in.
      end = static_cast<std::size_t>(
                static_cast<const char*>(std::memchr(data + end - 1, '\n', lines.size() - end + 1)) -
                data) +
            1;
    }
    stretch_ends_.push_back(end);
    at = end;
  }
  if (read_.size() < stretch_ends_.size()) read_.resize(stretch_ends_.size());
  errors_.assign(stretch_ends_.size(), nullptr);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    next_ = 0;
    count_ = stretch_ends_.size();
    shared_ = shared;
    finished_.assign(count_, 0);
  }
  if (shared && !threads_.empty()) work_.notify_all();
}

void GfaLineBatches::take(std::size_t i) {
  std::unique_lock<std::mutex> lock(mutex_);
  // While a worker reads stretch i, the caller reads the next one nobody has taken instead of
  // waiting: waking it would cost about as much as reading a stretch.
  while (finished_[i] == 0) {
    if (next_ == count_) {
      done_.wait(lock, [this, i] { return finished_[i] != 0; });
      break;
    }
    const std::size_t j = next_++;
    lock.unlock();
    read_stretch(j);
    lock.lock();
    finished_[j] = 1;
  }
  if (errors_[i]) std::rethrow_exception(errors_[i]);
}

void GfaLineBatches::finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  next_ = count_;  // what nobody has taken is not read
  done_.wait(lock, [this] { return reading_ == 0; });
  count_ = 0;
}

void GfaLineBatches::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    work_.wait(lock, [this] { return stop_ || (shared_ && next_ < count_); });
    if (stop_) return;
    const std::size_t i = next_++;
    ++reading_;
    lock.unlock();
    read_stretch(i);
    lock.lock();
    finished_[i] = 1;
    --reading_;
    done_.notify_all();
  }
}

void GfaLineBatches::read_stretch(std::size_t i) noexcept {
  // Filled on this thread's stack: the vectors of neighbouring stretches share cache lines, and
  // every push_back would take the line from the thread reading the next one.
  std::vector<ReadAheadLine> out;
  out.swap(read_[i]);
  out.clear();
  const char* const data = lines_.data();
  std::size_t at = i == 0 ? 0 : stretch_ends_[i - 1];
  const std::size_t end = stretch_ends_[i];
  try {
    while (at < end) {
      const auto* feed = static_cast<const char*>(std::memchr(data + at, '\n', end - at));
      const std::size_t line_end = static_cast<std::size_t>(feed - data);
      out.push_back(read_ahead(std::string_view(data + at, line_end - at),
                               static_cast<std::uint32_t>(at)));
      at = line_end + 1;
    }
  } catch (...) {
    errors_[i] = std::current_exception();
  }
  out.swap(read_[i]);
}

}  // namespace loomwise
