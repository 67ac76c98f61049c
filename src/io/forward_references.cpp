#include "io/forward_references.hpp"

#include <algorithm>
#include <unordered_set>

namespace loomwise {

void ForwardReferences::NumberTable::set(std::uint64_t n, std::uint64_t value) {
  if (n < SegmentIndex::dense_bound(count_)) {
    pages_.slot(n) = value;
  } else {
    sparse_[n] = value;
  }
  ++count_;
}

std::uint64_t ForwardReferences::NumberTable::get(std::uint64_t n) const noexcept {
  if (const std::uint64_t* value = pages_.find(n); value != nullptr && *value != 0) return *value;
  if (sparse_.empty()) return 0;
  const auto it = sparse_.find(n);
  return it == sparse_.end() ? 0 : it->second;
}

void ForwardReferences::add_traversal(const std::string* identifier, RecordType type,
                                      RecordRef steps) {
  traversals_.push_back(Traversal{identifier, type, steps});
}

void ForwardReferences::add_segment_record(std::string_view name, bool stored) {
  if (traversals_.empty()) return;  // no traversal can be waiting for it
  const std::uint64_t epoch = traversals_.size();
  if (!stored) {
    unstored_at_[std::string(name)] = epoch;
    return;
  }
  const auto number = SegmentIndex::numeric_name(name);
  if (!number) return;  // stored under exactly this name, which settles every reference to it
  if (name.front() == '0') {
    stored_at_.set(*number, epoch | kOtherSpelling);
    other_spellings_.emplace(*number, std::string(name));
  } else {
    stored_at_.set(*number, epoch);
  }
}

std::vector<std::pair<std::string, const std::string*>> ForwardReferences::unresolved(
    const SegmentIndex& segments, const Spool& step_spool) const {
  std::vector<std::pair<std::string, const std::string*>> pairs;
  std::string text;
  std::string key;
  std::unordered_set<std::string_view> reported;
  for (std::uint64_t k = 0; k < traversals_.size(); ++k) {
    const Traversal& traversal = traversals_[k];
    // Whether the step, unknown or not when traversal k was read, is still open: unknown then
    // and no S record of exactly its name after it.
    auto open = [&](std::string_view name) {
      if (const auto number = SegmentIndex::numeric_name(name)) {
        if (segments.contains(name)) {
          const std::uint64_t value = stored_at_.get(*number);
          const std::uint64_t stored = value & ~kOtherSpelling;
          if (stored <= k) return false;  // known when the traversal was read
          const bool same_spelling = (value & kOtherSpelling) != 0
                                         ? other_spellings_.at(*number) == name
                                         : name.front() != '0';
          if (same_spelling) return false;  // stored by an S record of this name, later
        }
      } else if (segments.contains(name)) {
        return false;  // stored under this very name, before or after the traversal
      }
      if (unstored_at_.empty()) return true;
      key.assign(name);
      const auto it = unstored_at_.find(key);
      return it == unstored_at_.end() || it->second <= k;
    };
    step_spool.read_into(traversal.steps, text);
    reported.clear();  // a name repeated in one traversal is reported once
    auto visit = [&](StepView step) {
      if (open(step.segment) && reported.insert(step.segment).second) {
        pairs.emplace_back(std::string(step.segment), traversal.identifier);
      }
    };
    for_each_step(traversal.type, text, visit);
  }
  std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return *a.second < *b.second;
  });
  pairs.erase(std::unique(pairs.begin(), pairs.end(),
                          [](const auto& a, const auto& b) {
                            return a.first == b.first && *a.second == *b.second;
                          }),
              pairs.end());
  return pairs;
}

}  // namespace loomwise
