#include "engine/audit.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/alphabet.hpp"
#include "core/page_advice.hpp"
#include "core/spool.hpp"
#include "engine/comparison.hpp"
#include "engine/handoff_queue.hpp"
#include "engine/memory_budget.hpp"
#include "engine/spare_buffer.hpp"
#include "io/faidx.hpp"
#include "io/source_records.hpp"

namespace loomwise {
namespace {

struct PendingRecord {
  SourceRecord record;
  MemoryPermit permit;  // holds record.sequence.size() bytes
};

// A record of an indexed source, read at random: its source and its place in that source's
// index.
struct IndexedRead {
  std::uint64_t source = 0;
  std::size_t record = 0;
};

constexpr std::size_t kNoRead = SIZE_MAX;

// An indexed source is read whole under the scope `sources` by streaming it, unless its
// records are long enough that reading each at random, on several threads, costs nothing
// beside inflating it: each read also inflates a block or two around the record's ends.
constexpr std::uint64_t kRandomAccessMeanBases = std::uint64_t{1} << 20;

struct PendingAlignment {
  Outcome outcome;               // DIVERGENT, as the comparison left it
  std::shared_ptr<Spool> spool;  // made for this one item; the file goes with it
  RecordRef source;
  std::uint64_t source_ambiguous_bases = 0;
};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

class Audit {
 public:
  Audit(const AuditRequest& request, const Graph& graph, const SourceIndex& sources,
        Cancellation& cancellation, const std::function<void()>& poll,
        std::atomic<std::uint64_t>& bases_done, std::vector<Diagnostic>& source_diagnostics)
      : request_(request),
        graph_(graph),
        sources_(sources),
        cancellation_(cancellation),
        poll_(poll),
        wait_poll_([this] {
          spare_.drop();
          if (poll_) poll_();
        }),
        bases_done_(bases_done),
        source_diagnostics_(source_diagnostics),
        budget_(request.memory_bytes),
        workers_(worker_threads(request, sources.lengths.size())) {}

  AuditResult run();

 private:
  // Takes the records of a source being streamed: on the calling thread, which hands them to
  // the workers, or on a worker, which compares them itself.
  class StreamedSource;

  void fail(std::exception_ptr error);
  // A streamed record opens: its bytes are granted by the budget before a byte is written,
  // and reserved. `wait_poll` runs before each wait for the budget.
  MemoryPermit on_start(const std::string& identifier, std::string& sequence,
                        const std::function<void()>& wait_poll, SpareBuffer& spare);
  // A streamed record of source `source_index` is complete, its bytes taken into the record.
  PendingRecord on_record(std::uint64_t source_index, const std::string& name,
                          std::string identifier, std::string& sequence, MemoryPermit permit,
                          const std::function<void()>& wait_poll, SpareBuffer& spare);
  // Streams the source `s` and compares its records on this thread; `poll` runs every 1,024
  // lines, between records and while the thread waits.
  void stream_here(std::uint64_t s, const std::function<void()>& poll, SpareBuffer& spare);
  // The next source for a worker to stream, or false when none is left.
  bool claim_stream(std::uint64_t& s);
  // The source's usable index, or null.
  const FaidxProbe* usable_index(std::uint64_t source_index) const;
  // Whether the records of source `s` are to be read at random (it has a usable index).
  bool reads_at_random(std::uint64_t s) const;
  // The records of the sources read at random, in source and file order, each identifier
  // counted as seen; what the graph does not embed is listed as not in the graph.
  void plan_indexed_reads();
  // Reads indexed_reads_[t] into a record, with its permit; empty when the record disagrees with
  // its index (the problem is kept with the read). `wait_poll` runs before each wait for the
  // budget, `read_poll` between pieces of a long record.
  std::optional<PendingRecord> read_at_random(std::size_t t, IndexedRecordReader& open,
                                              const std::function<void()>& wait_poll,
                                              const std::function<void()>& read_poll,
                                              SpareBuffer& spare);
  // The calling thread's part: it reads records at random, as the workers do when there are
  // several, and hands them over.
  void read_indexed_here(SpareBuffer& spare);
  // The next record for a worker: one the calling thread handed over, else (with several
  // workers) one it reads at random itself, else the next hand-off; empty at the end. `claimed`
  // keeps a read the worker gave way on, to be made next (kNoRead: none).
  std::optional<PendingRecord> next_record(IndexedRecordReader& open, std::size_t& claimed,
                                          SpareBuffer& spare);
  bool embedded(const std::string& identifier) const {
    return audits_record(request_, graph_, identifier);
  }
  // The problems found while reading, in source order (and file order within a source), into
  // the caller's `source_diagnostics`: the same whichever thread read what.
  void gather_source_problems();
  // The steps of run(), in order.
  void start_threads(std::thread& alignment_thread, std::vector<std::thread>& workers);
  void read_sources();
  void join_threads(std::thread& alignment_thread, std::vector<std::thread>& workers);
  void add_missing_sources();
  AuditResult result();
  // The rows and spans of every outcome, and the rows of the records not in the graph, in
  // identifier order.
  void gather_differences(AuditResult& result);

  void worker();
  // Compares a record (a divergent pair parked for the alignment thread under the level
  // comprehensive). False when the hand-off was refused (the audit is ending). `poll` runs
  // while it waits for the alignment thread.
  // Its buffer then goes to `spare`.
  bool process(PendingRecord& item, const std::function<void()>& poll, SpareBuffer& spare);
  // Parks a divergent pair for the alignment thread, its source on disk and its bytes given
  // back to the budget. False when the hand-off was refused (the audit is ending).
  bool park_for_alignment(PendingRecord& item, Outcome outcome, const std::function<void()>& poll);
  void aligner();
  void thread_ended(bool aligner);
  void wait_for(const std::function<bool()>& done, bool workers);
  void store(Outcome outcome);
  // True when every running worker waits to hand a divergent pair to the alignment thread:
  // nothing but the alignment thread can then free budget bytes.
  bool workers_stalled() const;

  const AuditRequest& request_;
  const Graph& graph_;
  const SourceIndex& sources_;
  Cancellation& cancellation_;
  const std::function<void()>& poll_;
  // The caller's poll, for the calling thread's waits: with one worker it first frees the buffer
  // the worker gave back, which may be the bytes waited for.
  const std::function<void()> wait_poll_;
  std::atomic<std::uint64_t>& bases_done_;
  std::vector<Diagnostic>& source_diagnostics_;
  std::vector<NotInGraph> not_in_graph_;  // the calling thread's only
  // Per source: the records a stream only measured, by the thread that streamed it.
  std::vector<std::vector<NotInGraph>> measured_;

  // Records of indexed sources read at random: planned before the threads start, then read
  // only. Each reader claims the next: the calling thread, which hands its records over, and
  // with more than one worker the workers too.
  std::vector<bool> at_random_;  // per source
  std::vector<IndexedRead> indexed_reads_;
  bool workers_read_indexed_ = false;
  std::atomic<std::size_t> next_indexed_read_{0};
  std::vector<std::vector<Diagnostic>> read_problems_;    // per indexed read, by its reader
  std::vector<std::vector<Diagnostic>> stream_problems_;  // per source streamed, by its reader

  // Sources streamed whole, in request order. With more than one thread, every reader (the
  // calling thread and the workers) claims them, a source each, inflates it and compares its
  // records on its own thread, and compares the records it reads at random too; the calling
  // thread's first source is claimed before the workers start, so that it polls the caller all
  // through. With one thread the calling thread streams them and hands their records over.
  std::vector<std::uint64_t> streamed_;
  bool readers_compare_ = false;
  std::atomic<std::size_t> next_stream_{0};

  std::vector<Outcome> outcomes_;
  std::mutex outcomes_mutex_;
  std::set<std::string> seen_;
  std::mutex seen_mutex_;  // once the threads run
  MemoryBudget budget_;
  // The worker threads, from the request and the number of source records (worker_threads).
  const std::uint64_t workers_;
  // With one worker: the buffer the worker is done with, for the calling thread's next record.
  // With more, each reader keeps its own.
  SpareBuffer spare_;
  HandOffQueue<PendingRecord> record_queue_;
  HandOffQueue<PendingAlignment> alignment_queue_;
  std::mutex failure_mutex_;
  std::exception_ptr first_error_;
  std::exception_ptr stream_error_;
  std::mutex state_mutex_;
  std::condition_variable state_changed_;
  std::uint64_t finished_workers_ = 0;
  bool aligner_done_ = false;
  std::uint64_t workers_started_ = 0;
  std::atomic<std::uint64_t> workers_running_{0};
  std::atomic<std::uint64_t> workers_waiting_for_aligner_{0};
};

void Audit::fail(std::exception_ptr error) {
  {
    std::lock_guard<std::mutex> lock(failure_mutex_);
    if (!first_error_) first_error_ = error;
  }
  cancellation_.cancel();
  record_queue_.close();
  alignment_queue_.close();
}

void Audit::store(Outcome outcome) {
  std::lock_guard<std::mutex> lock(outcomes_mutex_);
  outcomes_.push_back(std::move(outcome));
}

bool Audit::workers_stalled() const {
  const std::uint64_t running = workers_running_.load();
  return running > 0 && workers_waiting_for_aligner_.load() >= running;
}

void Audit::thread_ended(bool aligner) {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (aligner) {
      aligner_done_ = true;
    } else {
      ++finished_workers_;
    }
  }
  state_changed_.notify_all();
}

class Audit::StreamedSource final : public SourceRecordSink {
 public:
  // `compares`: the records are compared on this thread, not handed over. `poll` runs between
  // records and while the thread waits for a hand-off, `wait_poll` while it waits for the
  // budget; the record buffers come from `spare`, and go back to it when compared here.
  StreamedSource(Audit& audit, std::uint64_t source_index, bool compares,
                 const std::function<void()>& poll, const std::function<void()>& wait_poll,
                 SpareBuffer& spare)
      : audit_(audit),
        source_index_(source_index),
        compares_(compares),
        poll_(poll),
        wait_poll_(wait_poll),
        spare_(spare) {}

  bool wants(const std::string& identifier) const override { return audit_.embedded(identifier); }
  void begin(const std::string&, const std::string& identifier, std::string& sequence) override {
    permit_ = audit_.on_start(identifier, sequence, wait_poll_, spare_);
  }
  void record(const std::string& name, std::string identifier, std::string& sequence) override {
    if (poll_) poll_();
    PendingRecord item = audit_.on_record(source_index_, name, std::move(identifier), sequence,
                                          std::move(permit_), wait_poll_, spare_);
    if (compares_) {
      if (!audit_.process(item, poll_, spare_)) throw Cancelled();
      return;
    }
    const bool handed = audit_.record_queue_.put(item, audit_.cancellation_, poll_);
    if (!handed && audit_.cancellation_.cancelled()) throw Cancelled();
  }
  void measured(const std::string& name, std::string identifier, std::uint64_t length) override {
    audit_.measured_[source_index_].push_back(
        NotInGraph{std::move(identifier), source_index_, length, name});
  }

 private:
  Audit& audit_;
  const std::uint64_t source_index_;
  const bool compares_;
  const std::function<void()>& poll_;
  const std::function<void()>& wait_poll_;
  SpareBuffer& spare_;
  MemoryPermit permit_;  // the bytes of the record being read
};

MemoryPermit Audit::on_start(const std::string& identifier, std::string& sequence,
                             const std::function<void()>& wait_poll, SpareBuffer& spare) {
  if (cancellation_.cancelled()) throw Cancelled();
  std::uint64_t expected = 0;
  const auto it = sources_.lengths.find(identifier);
  if (it != sources_.lengths.end()) expected = it->second;
  // The bytes are granted before the record is read into them, so the budget bounds what is
  // really held, the record being read included.
  MemoryPermit permit = spare.take(expected, sequence);
  if (permit.bytes() == 0) {
    permit = budget_.acquire(expected, cancellation_, wait_poll);
  }
  sequence.reserve(expected);
  return permit;
}

PendingRecord Audit::on_record(std::uint64_t source_index, const std::string& name,
                               std::string identifier, std::string& sequence, MemoryPermit permit,
                               const std::function<void()>& wait_poll, SpareBuffer& spare) {
  if (cancellation_.cancelled()) throw Cancelled();
  {
    std::lock_guard<std::mutex> lock(seen_mutex_);
    seen_.insert(identifier);
  }
  if (permit.bytes() < sequence.size()) {
    // Longer than the first pass found (or not found then): grant what it really holds.
    permit = MemoryPermit();
    spare.drop();
    permit = budget_.acquire(sequence.size(), cancellation_, wait_poll);
  }
  PendingRecord item{SourceRecord{source_index, std::move(identifier), std::string(), name},
                     std::move(permit)};
  // Taken, not copied: the record's bytes are held once.
  item.record.sequence = std::move(sequence);
  return item;
}

bool Audit::claim_stream(std::uint64_t& s) {
  if (!readers_compare_) return false;
  const std::size_t i = next_stream_.fetch_add(1);
  if (i >= streamed_.size()) return false;
  s = streamed_[i];
  return true;
}

void Audit::stream_here(std::uint64_t s, const std::function<void()>& poll, SpareBuffer& spare) {
  StreamedSource sink(*this, s, true, poll, poll, spare);
  stream_source_records(request_.sources[s], usable_index(s), sink, poll, stream_problems_[s],
                        true);
}

const FaidxProbe* Audit::usable_index(std::uint64_t source_index) const {
  if (source_index >= sources_.indexes.size()) return nullptr;
  const FaidxProbe& probe = sources_.indexes[source_index];
  return probe.usable ? &probe : nullptr;
}

void Audit::gather_source_problems() {
  std::size_t t = 0;
  for (std::uint64_t s = 0; s < request_.sources.size(); ++s) {
    for (Diagnostic& d : stream_problems_[s]) source_diagnostics_.push_back(std::move(d));
    for (; t < indexed_reads_.size() && indexed_reads_[t].source == s; ++t) {
      for (Diagnostic& d : read_problems_[t]) source_diagnostics_.push_back(std::move(d));
    }
  }
}

bool Audit::reads_at_random(std::uint64_t s) const {
  const FaidxProbe* index = usable_index(s);
  if (index == nullptr) return false;
  if (request_.scope == AuditScope::graph) return true;
  std::uint64_t bases = 0;
  for (const FaidxRecord& record : index->records) bases = saturating_add(bases, record.length);
  return bases / index->records.size() >= kRandomAccessMeanBases;
}

// Random access: under the scope `graph` only the records the graph embeds are read, each
// checked against the layout its index declares; the others are known by their indexed length
// alone.
void Audit::plan_indexed_reads() {
  at_random_.assign(request_.sources.size(), false);
  for (std::uint64_t s = 0; s < request_.sources.size(); ++s) {
    if (!reads_at_random(s)) continue;
    at_random_[s] = true;
    const SourceSpec& source = request_.sources[s];
    const std::vector<FaidxRecord>& records = sources_.indexes[s].records;
    for (std::size_t i = 0; i < records.size(); ++i) {
      std::string identifier = source.identifier(records[i].name);
      if (!embedded(identifier)) {
        not_in_graph_.push_back(
            NotInGraph{std::move(identifier), s, records[i].length, records[i].name});
        continue;
      }
      // A repeat: the source index reported it.
      if (!seen_.insert(std::move(identifier)).second) continue;
      indexed_reads_.push_back(IndexedRead{s, i});
    }
  }
  read_problems_.resize(indexed_reads_.size());
  workers_read_indexed_ = workers_ > 1;
}

std::optional<PendingRecord> Audit::read_at_random(std::size_t t, IndexedRecordReader& open,
                                                   const std::function<void()>& wait_poll,
                                                   const std::function<void()>& read_poll,
                                                   SpareBuffer& spare) {
  if (cancellation_.cancelled()) throw Cancelled();
  const IndexedRead& read = indexed_reads_[t];
  const FaidxProbe& index = sources_.indexes[read.source];
  const FaidxRecord& record = index.records[read.record];
  const SourceSpec& source = request_.sources[read.source];
  if (!open.open(read.source, source, index, record, read_problems_[t])) return std::nullopt;
  std::string sequence;
  MemoryPermit permit = spare.take(record.length, sequence);
  if (permit.bytes() == 0) {
    permit = budget_.acquire(record.length, cancellation_, wait_poll);
  }
  const bool agrees = open.read(
      source, record, sequence,
      [this, &read_poll] {
        if (cancellation_.cancelled()) throw Cancelled();
        if (read_poll) read_poll();
      },
      read_problems_[t]);
  if (!agrees) return std::nullopt;
  return PendingRecord{
      SourceRecord{read.source, source.identifier(record.name), std::move(sequence), record.name},
      std::move(permit)};
}

void Audit::read_indexed_here(SpareBuffer& spare) {
  IndexedRecordReader open;
  while (true) {
    const std::size_t t = next_indexed_read_.fetch_add(1);
    if (t >= indexed_reads_.size()) return;
    if (poll_) poll_();
    std::optional<PendingRecord> item = read_at_random(t, open, wait_poll_, poll_, spare);
    if (!item) continue;
    if (readers_compare_) {
      if (!process(*item, wait_poll_, spare)) throw Cancelled();
      continue;
    }
    const bool handed = record_queue_.put(*item, cancellation_, wait_poll_);
    if (!handed && cancellation_.cancelled()) throw Cancelled();
  }
}

namespace {
// Ends a worker's wait for the budget when the calling thread has handed a record over, which
// the worker then takes first: the bytes it waits for may be that record's.
struct HandOffWaiting {};
}  // namespace

std::optional<PendingRecord> Audit::next_record(IndexedRecordReader& open, std::size_t& claimed,
                                                SpareBuffer& spare) {
  const std::function<void()> yield_to_hand_off = [this, &spare] {
    spare.drop();
    if (record_queue_.holds_item()) throw HandOffWaiting();
  };
  const std::function<void()> check = [this] {
    if (cancellation_.cancelled()) throw Cancelled();
  };
  while (workers_read_indexed_) {
    if (std::optional<PendingRecord> item = record_queue_.try_take()) return item;
    std::size_t t = claimed;
    claimed = kNoRead;
    if (t == kNoRead) {
      t = next_indexed_read_.fetch_add(1);
      if (t >= indexed_reads_.size()) {
        std::uint64_t s = 0;
        if (!claim_stream(s)) break;
        stream_here(s, check, spare);
        continue;
      }
    }
    try {
      if (std::optional<PendingRecord> item =
              read_at_random(t, open, yield_to_hand_off, {}, spare)) {
        return item;
      }
    } catch (const HandOffWaiting&) {
      claimed = t;  // read after the record handed over
    }
  }
  // Nothing left to read here: what this thread keeps would only stand in others' way.
  spare.drop();
  return record_queue_.take(cancellation_);
}

bool Audit::process(PendingRecord& item, const std::function<void()>& poll, SpareBuffer& spare) {
  const SourceRecord& record = item.record;
  Outcome outcome = graph_.identifiers.count(record.identifier) != 0
                        ? compare_with_source(graph_, record, cancellation_, request_.differences)
                        : make_missing_path(record, request_.differences);
  bases_done_.fetch_add(record.sequence.size(), std::memory_order_relaxed);
  if (request_.statistics == StatisticsLevel::comprehensive) {
    if (outcome.status == OutcomeStatus::DIVERGENT) {
      // Waiting for the alignment thread, this thread must hold no bytes it is not using.
      spare.drop();
      return park_for_alignment(item, std::move(outcome), poll);
    }
    fill_comparison(outcome, graph_, record.sequence, request_.alignment_max_cells, cancellation_);
  }
  store(std::move(outcome));
  spare.offer(item.record.sequence, item.permit);
  return true;
}

void Audit::worker() {
  try {
    IndexedRecordReader open;
    std::size_t claimed = kNoRead;
    // With one worker its buffers go back to the calling thread, which reads the records.
    SpareBuffer own;
    SpareBuffer& spare = readers_compare_ ? own : spare_;
    while (std::optional<PendingRecord> item = next_record(open, claimed, own)) {
      if (!process(*item, {}, spare)) break;
    }
  } catch (const Cancelled&) {
  } catch (...) {
    fail(std::current_exception());
  }
  --workers_running_;
  thread_ended(false);
}

bool Audit::park_for_alignment(PendingRecord& item, Outcome outcome,
                               const std::function<void()>& poll) {
  // On disk, waiting for the alignment thread costs no memory.
  PendingAlignment pending;
  pending.spool = std::make_shared<Spool>(request_.temp_dir);
  pending.source = pending.spool->append(item.record.sequence);
  pending.source_ambiguous_bases =
      alphabet::count_ambiguous(item.record.sequence.data(), item.record.sequence.size());
  release_buffer(item.record.sequence);
  item.permit = MemoryPermit();
  pending.outcome = std::move(outcome);
  return alignment_queue_.put(pending, cancellation_, poll, [this](bool waiting) {
    if (waiting) {
      ++workers_waiting_for_aligner_;
    } else {
      --workers_waiting_for_aligner_;
    }
  });
}

void Audit::aligner() {
  try {
    while (std::optional<PendingAlignment> item = alignment_queue_.take(cancellation_)) {
      Outcome& outcome = item->outcome;
      // Deadlock escape: when every worker waits for this thread, the bytes still held belong to
      // records parked in hand-offs that no worker can take; admit the pair anyway.
      std::optional<MemoryPermit> permit =
          budget_.acquire_within_limit(saturating_add(outcome.graph_length, item->source.length),
                                       cancellation_, [this] { return workers_stalled(); });
      if (permit) {
        const std::string source = item->spool->read(item->source);
        fill_comparison(outcome, graph_, source, request_.alignment_max_cells, cancellation_);
      } else {
        fill_unaligned_comparison(outcome, item->source.length, item->source_ambiguous_bases);
      }
      store(std::move(outcome));
    }
  } catch (const Cancelled&) {
  } catch (...) {
    fail(std::current_exception());
  }
  thread_ended(true);
}

void Audit::wait_for(const std::function<bool()>& done, bool workers) {
  std::unique_lock<std::mutex> lock(state_mutex_);
  if (!stream_error_) {
    while (!done()) {
      state_changed_.wait_for(lock, kWaitSlice);
      if (done() || !poll_) continue;
      lock.unlock();
      try {
        poll_();
      } catch (...) {
        stream_error_ = std::current_exception();
        cancellation_.cancel();
        if (workers) record_queue_.close();
        alignment_queue_.close();
        lock.lock();
        break;
      }
      lock.lock();
    }
  }
  state_changed_.wait(lock, done);
}

AuditResult Audit::run() {
  // The segment pages that spelling touches are memory too: a speller keeps no more of them
  // resident than a quarter of the budget (the records take the rest), and never fewer than
  // 16 MiB, lest it fault them in again and again.
  graph_.sequence_spool->set_resident_limit(
      std::max<std::uint64_t>(request_.memory_bytes / 4, std::uint64_t{16} << 20));
  stream_problems_.resize(request_.sources.size());
  measured_.resize(request_.sources.size());
  plan_indexed_reads();
  for (std::uint64_t s = 0; s < request_.sources.size(); ++s) {
    if (!at_random_[s]) streamed_.push_back(s);
  }
  readers_compare_ = workers_ > 1;
  // The calling thread's first source, before any worker may claim it.
  if (readers_compare_ && !streamed_.empty()) next_stream_ = 1;
  std::thread alignment_thread;
  std::vector<std::thread> workers;
  start_threads(alignment_thread, workers);
  read_sources();
  join_threads(alignment_thread, workers);
  gather_source_problems();
  if (first_error_) std::rethrow_exception(first_error_);
  if (stream_error_) std::rethrow_exception(stream_error_);
  if (cancellation_.cancelled()) throw Cancelled();
  for (std::vector<NotInGraph>& measured : measured_) {
    for (NotInGraph& r : measured) not_in_graph_.push_back(std::move(r));
  }
  add_missing_sources();
  return result();
}

// The alignment thread and the workers. A worker that cannot be started fails the audit, and
// the threads already started end as on any failure.
void Audit::start_threads(std::thread& alignment_thread, std::vector<std::thread>& workers) {
  alignment_thread = std::thread([this] { aligner(); });
  // A request for no worker would wait forever for the first hand-off: run one. When readers
  // compare, the calling thread is one of the threads asked for.
  const std::uint64_t wanted =
      std::max<std::uint64_t>(1, readers_compare_ ? workers_ - 1 : workers_);
  for (std::uint64_t i = 0; i < wanted; ++i) {
    try {
      ++workers_running_;
      workers.emplace_back([this] { worker(); });
      ++workers_started_;
    } catch (...) {
      --workers_running_;
      fail(std::current_exception());
      break;
    }
  }
}

// The records read at random first, this thread reading its share of them (all of them with
// one worker). Then the other sources: with one worker streamed in turn, their records handed
// to it; with more, this thread's share, compared here. Then the workers are told that no more
// will come. A failure here is kept for run() to rethrow.
void Audit::read_sources() {
  // Comparing, this thread is one of the threads that may wait for the alignment thread.
  if (readers_compare_) ++workers_running_;
  try {
    SpareBuffer own;
    read_indexed_here(readers_compare_ ? own : spare_);
    if (!readers_compare_) {
      for (const std::uint64_t s : streamed_) {
        StreamedSource sink(*this, s, false, poll_, wait_poll_, spare_);
        stream_source_records(request_.sources[s], usable_index(s), sink, poll_,
                              stream_problems_[s]);
      }
    } else if (!streamed_.empty()) {
      const std::function<void()> poll = [this] {
        if (cancellation_.cancelled()) throw Cancelled();
        if (poll_) poll_();
      };
      std::uint64_t s = streamed_[0];
      do {
        stream_here(s, poll, own);
      } while (claim_stream(s));
    }
  } catch (const Cancelled&) {
    // Thrown here because a worker failed and set the flag; a Cancelled from the caller's poll,
    // with the flag still clear, is the caller's own failure and must not pass for the end.
    if (!cancellation_.cancelled()) {
      stream_error_ = std::current_exception();
      cancellation_.cancel();
    }
  } catch (...) {
    stream_error_ = std::current_exception();
    cancellation_.cancel();
  }
  if (readers_compare_) --workers_running_;
  // Nothing more is read into a buffer the worker gives back.
  spare_.close();
  record_queue_.close();
}

// Waits for the workers, then for the alignment thread, polling the caller meanwhile.
void Audit::join_threads(std::thread& alignment_thread, std::vector<std::thread>& workers) {
  wait_for([this] { return finished_workers_ == workers_started_; }, true);
  for (auto& t : workers) t.join();
  alignment_queue_.close();
  wait_for([this] { return aligner_done_; }, false);
  alignment_thread.join();
}

// Every traversal whose identifier no source record had is MISSING_SOURCE.
void Audit::add_missing_sources() {
  for (const std::string& identifier : graph_.identifiers) {
    if (seen_.count(identifier) != 0) continue;
    // Spelling a traversal can take a while: keep the caller's poll going between them.
    if (poll_) poll_();
    outcomes_.push_back(
        make_missing_source(graph_, identifier, request_.statistics, cancellation_));
  }
}

// The outcomes in identifier order, with the statistics and what the graph does not embed.
AuditResult Audit::result() {
  std::sort(outcomes_.begin(), outcomes_.end(),
            [](const Outcome& a, const Outcome& b) { return a.identifier < b.identifier; });
  AuditResult result;
  if (request_.statistics == StatisticsLevel::comprehensive) {
    result.statistics = build_statistics(outcomes_, request_.sources.size());
  }
  if (request_.scope == AuditScope::graph) {
    std::sort(not_in_graph_.begin(), not_in_graph_.end(),
              [](const NotInGraph& a, const NotInGraph& b) { return a.identifier < b.identifier; });
  }
  if (request_.differences) gather_differences(result);
  if (request_.scope == AuditScope::graph) result.not_in_graph = std::move(not_in_graph_);
  result.outcomes = std::move(outcomes_);
  result.telemetry = budget_.telemetry();
  return result;
}

void Audit::gather_differences(AuditResult& result) {
  std::vector<Difference> rows;
  std::vector<TraversalSpan> spans;
  std::size_t n = 0;  // the next record not in the graph; both lists are in identifier order
  auto not_in_graph_until = [&](const std::string* identifier) {
    for (; n < not_in_graph_.size() &&
           (identifier == nullptr || not_in_graph_[n].identifier < *identifier);
         ++n) {
      const NotInGraph& r = not_in_graph_[n];
      rows.push_back(missing_path_row(r.identifier, r.source_index,
                                      r.source_record.empty() ? r.identifier : r.source_record,
                                      r.source_length));
    }
  };
  for (Outcome& o : outcomes_) {
    not_in_graph_until(&o.identifier);
    if (!o.differences) continue;
    for (Difference& d : o.differences->rows) rows.push_back(std::move(d));
    for (TraversalSpan& s : o.differences->spans) spans.push_back(std::move(s));
    o.differences.reset();
  }
  not_in_graph_until(nullptr);
  std::vector<RecordRef> stored;
  for (const Difference& d : rows) {
    if (d.site && d.site->stored) stored.push_back(*d.site->stored);
  }
  const std::vector<std::string> names = graph_.segments.names_of(stored);
  std::size_t next = 0;
  for (Difference& d : rows) {
    if (!d.site || !d.site->stored) continue;
    d.site->segment = names[next++];
    d.site->stored.reset();
  }
  result.differences = std::move(rows);
  result.traversal_spans = std::move(spans);
}

}  // namespace

AuditResult audit(const AuditRequest& request, const Graph& graph, const SourceIndex& sources,
                  Cancellation& cancellation, const std::function<void()>& poll,
                  std::atomic<std::uint64_t>& bases_done,
                  std::vector<Diagnostic>& source_diagnostics) {
  Audit state(request, graph, sources, cancellation, poll, bases_done, source_diagnostics);
  return state.run();
}

}  // namespace loomwise
