#include "batch_run.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "batch_chunker.h"
#include "batch_parse.h"
#include "batch_table.h"
#include "input_stream.h"
#include "tick_reader.h"
#include "tpo_options.h"
#include "volprofile/rows.h"
#include "vwap.h"

namespace vpcli {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

constexpr std::uint64_t kNoStop = std::numeric_limits<std::uint64_t>::max();

// Jobs from the reader to the workers; at most `limit` wait, so memory holds
// a bounded number of chunks.
class JobQueue {
 public:
  explicit JobQueue(std::size_t limit) : limit_(limit) {}
  // False when the queue was closed for good (the run stopped).
  bool Push(ChunkJob&& job) {
    std::unique_lock<std::mutex> lock(m_);
    room_.wait(lock, [&] { return jobs_.size() < limit_ || cancelled_; });
    if (cancelled_) return false;
    jobs_.push_back(std::move(job));
    ready_.notify_one();
    return true;
  }
  bool Pop(ChunkJob& job) {
    std::unique_lock<std::mutex> lock(m_);
    ready_.wait(lock, [&] { return !jobs_.empty() || closed_ || cancelled_; });
    if (jobs_.empty() || cancelled_) return false;
    job = std::move(jobs_.front());
    jobs_.pop_front();
    room_.notify_one();
    return true;
  }
  void Close() {
    std::lock_guard<std::mutex> lock(m_);
    closed_ = true;
    ready_.notify_all();
  }
  void Cancel() {
    std::lock_guard<std::mutex> lock(m_);
    cancelled_ = true;
    ready_.notify_all();
    room_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable ready_, room_;
  std::deque<ChunkJob> jobs_;
  std::size_t limit_;
  bool closed_ = false, cancelled_ = false;
};

// What the merge keeps of each input.
struct InputState {
  std::uint64_t lines = 0, ticks = 0, skipped = 0;
  std::vector<std::string> first_errors;
};

class Run {
 public:
  Run(Options& opt, RunInputs& inputs, int threads, std::size_t chunk,
      const FoundScale& found_scale, const BatchProgress& progress,
      const BatchTradeSink* trade_sink, const BatchFootprint* footprint)
      : opt_(opt),
        inputs_in_(inputs),
        found_scale_(found_scale),
        progress_(progress),
        trade_sink_(trade_sink),
        footprint_(footprint),
        threads_(std::max(1, threads)),
        chunk_(chunk),
        queue_(2 * static_cast<std::size_t>(threads_) + 2) {
    inputs_.resize(opt.inputs.size());
    columns_.resize(opt.inputs.size());
    heads_.resize(opt.inputs.size());
    head_errors_.resize(opt.inputs.size());
    taken_.resize(opt.inputs.size());
  }

  BatchOutcome Go() {
    const Clock::time_point t0 = Clock::now();
    const auto done = [this] {
      std::lock_guard<std::mutex> lock(done_m_);
      ++finished_;
      done_cv_.notify_all();
    };
    std::thread reader([this, done] {
      ReadAll();
      done();
    });
    std::vector<std::thread> workers;
    workers.reserve(static_cast<std::size_t>(threads_));
    for (int i = 0; i < threads_; ++i) {
      workers.emplace_back([this, done] {
        Work();
        done();
      });
    }
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(done_m_);
        if (done_cv_.wait_for(lock, std::chrono::milliseconds(100),
                              [&] { return finished_ == threads_ + 1; }))
          break;
      }
      std::string label;
      {
        std::lock_guard<std::mutex> lock(label_m_);
        label = reading_label_;
      }
      std::lock_guard<std::mutex> lock(progress_m_);
      progress_(label, read_bytes_.load(), merged_ticks_.load());
    }
    reader.join();
    for (std::thread& w : workers) w.join();
    if (failure_) std::rethrow_exception(failure_);
    if (input_error_) std::rethrow_exception(input_error_);
    if (!error_.empty()) throw InputError(error_);
    BatchOutcome out;
    out.stats = std::move(stats_);
    out.tpo = std::move(tpo_);
    out.stats.threads = threads_;
    if (keys_.defer_steps && have_time_) ReplaySteps();
    out.stats.ingest = Seconds(Clock::now() - t0);
    const Clock::time_point t1 = Clock::now();
    if (opt_.developing > 0) {
      Stats(out.stats);
      out.developing = std::make_unique<BatchDeveloping>(std::move(sums_), opt_.developing,
                                                         !opt_.split, keys_.anchor);
    } else if (trade_sink_ == nullptr && footprint_ == nullptr) {
      Build(out);
    }
    out.stats.build = Seconds(Clock::now() - t1);
    return out;
  }

 private:
  // Without --split the developing steps start at the local midnight before
  // the earliest tick: now that it is known, the ticks the chunks kept are
  // summed by step, the chunks in parallel a round of `threads` at a time,
  // merged in input order.
  void ReplaySteps() {
    keys_.anchor = PeriodFinder(keys_.zone, keys_.split, keys_.session, keys_.developing)
                       .DayStartOf(min_time_);
    keys_.defer_steps = false;
    SumDeferred(keys_, deferred_, sums_, threads_);
  }

  // How each quantity was summed (for --stats).
  void Stats(BatchStats& stats) const {
    for (int c = 0; c < kColumns; ++c) {
      static const char* const kNames[] = {"volume", "a", "b"};
      stats.sums.push_back(
          std::string(kNames[c]) +
          (sums_.inexact(c) ? ": compensated double sums (a quantity was not a plain decimal of "
                              "at most 18 digits, or a sum passed 128 bits)"
                            : ": exact at " + std::to_string(sums_.digits(c)) + " decimals"));
    }
  }

  // --price-scale auto: the start of each input in turn, until one holds a
  // price, read ahead (and kept for the reader) to find the decimals.
  void FindScale() {
    for (std::size_t i = 0; i < taken_.size(); ++i) {
      try {
        taken_[i] = inputs_in_.Take(i);
      } catch (...) {
        take_errors_[i] = std::current_exception();
        return;
      }
      if (taken_[i]->stored) {
        // A stored profile through a pipe sets the scale when it is taken.
        if (opt_.reader.price_digits != kAutoPriceDigits) return;
        continue;
      }
      InputFile& file = *taken_[i]->file;
      {
        std::lock_guard<std::mutex> lock(label_m_);
        reading_label_ = file.label();
      }
      std::string& head = heads_[i];
      bool complete = false;
      try {
        InputStream& in = file.stream();
        head.resize(TickReader::kScaleScanBytes);
        std::size_t got = 0;
        while (got < head.size()) {
          const std::size_t n = in.Read(head.data() + got, head.size() - got);
          if (n == 0) {
            complete = true;
            break;
          }
          got += n;
          read_bytes_ += n;
        }
        head.resize(got);
      } catch (const InputError& e) {
        // Reported after the bytes before it, as reading would.
        head.resize(head.size() == TickReader::kScaleScanBytes ? 0 : head.size());
        head_errors_[i] = e.what();
        return;
      }
      bool seen = false;
      int digits = 0;
      try {
        digits = ScanPriceDigits(opt_.reader, head, file.label(), complete, &seen);
      } catch (const InputError&) {
        // The input's first error, as on the per-tick path, whose reader
        // scans before it parses.
        scan_errors_[i] = std::current_exception();
        return;
      }
      if (unseen_label_.empty()) {
        unseen_label_ = file.label();
        unseen_digits_ = digits;
      }
      if (seen) {
        try {
          SetPriceDigits(opt_, digits, "found from the start of " + file.label());
        } catch (const UsageError& e) {
          throw std::runtime_error(e.what());
        }
        std::lock_guard<std::mutex> lock(progress_m_);
        found_scale_(digits, file.label());
        return;
      }
    }
  }

  void SetKeys() {
    // No input had a price at its start: what the first one scanned gave,
    // as its own reader would take it.
    if (opt_.reader.price_digits == kAutoPriceDigits) {
      SetPriceDigits(opt_, unseen_label_.empty() ? opt_.reader.min_price_digits : unseen_digits_,
                     unseen_label_.empty() ? "" : "found from the start of " + unseen_label_);
    }
    keys_.bucket_mode = opt_.bucket_mode;
    keys_.row_size = opt_.row_size;
    keys_.timed = opt_.uses_time();
    keys_.from = opt_.from;
    keys_.to = opt_.to;
    keys_.zone = opt_.reader.zone;
    keys_.split = opt_.split.value_or(SplitRule{});
    keys_.session = opt_.session;
    keys_.trades = trade_sink_ != nullptr;
    keys_.developing = opt_.developing;
    keys_.defer_steps = opt_.developing > 0 && !opt_.split;
    if (opt_.tpo > 0) {
      keys_.tpo = std::make_shared<const TpoOptions>(TpoOptionsOf(opt_));
      tpo_.emplace(*keys_.tpo);
    }
    if (footprint_ != nullptr) {
      plan_ = footprint_->plan();
      keys_.footprint = &*plan_;
    }
  }

  void Fail(std::exception_ptr e) {
    {
      std::lock_guard<std::mutex> lock(fail_m_);
      if (!failure_) failure_ = e;
    }
    StopAt(0);
  }
  void StopAt(std::uint64_t seq) {
    std::uint64_t cur = stop_.load();
    while (seq < cur && !stop_.compare_exchange_weak(cur, seq)) {
    }
    if (seq == 0) queue_.Cancel();
  }

  // The reader thread: each input opened, decompressed, its first lines
  // read for the columns, and cut into chunks.
  void ReadAll() {
    try {
      // Before any chunk goes to a worker, whose keys depend on the scale.
      if (opt_.reader.price_digits == kAutoPriceDigits) FindScale();
      SetKeys();
      std::uint64_t seq = 0;
      for (std::size_t i = 0; i < opt_.inputs.size(); ++i) {
        if (!ReadInput(i, seq)) break;
      }
    } catch (...) {
      Fail(std::current_exception());
    }
    queue_.Close();
  }

  bool Send(ChunkJob&& job, std::uint64_t& seq) {
    job.seq = seq++;
    if (job.seq > stop_.load()) return false;
    return queue_.Push(std::move(job));
  }

  bool ReadInput(std::size_t i, std::uint64_t& seq) {
    ChunkJob head;
    head.input = i;
    head.first = head.last = true;
    std::optional<RunInput> taken = std::move(taken_[i]);
    try {
      if (take_errors_.count(i) != 0) std::rethrow_exception(take_errors_[i]);
      if (!taken) taken = inputs_in_.Take(i);
    } catch (...) {
      head.error = std::current_exception();
      Send(std::move(head), seq);
      return false;
    }
    if (taken->stored) {
      head.stored = std::make_shared<const CSessionArray>(std::move(*taken->stored));
      return Send(std::move(head), seq);
    }
    if (scan_errors_.count(i) != 0) {
      head.error = scan_errors_[i];
      Send(std::move(head), seq);
      return false;
    }
    InputFile& file = *taken->file;
    const std::string& label = file.label();
    {
      std::lock_guard<std::mutex> lock(label_m_);
      reading_label_ = label;
    }
    ReaderConfig config = opt_.reader;
    config.skip_limit = -1;  // the merge applies the limit, in input order
    TickReader prologue(config, label);
    std::shared_ptr<const TickReader> resolved;
    try {
      InputStream& in = file.stream();
      // The bytes read ahead for the scale come first.
      std::string ahead = std::move(heads_[i]);
      std::size_t ahead_at = 0;
      ChunkCutter cutter(chunk_, TickReader::kMaxLine, [&](char* buf, std::size_t n) {
        if (ahead_at < ahead.size()) {
          const std::size_t take = std::min(n, ahead.size() - ahead_at);
          std::memcpy(buf, ahead.data() + ahead_at, take);
          ahead_at += take;
          return take;
        }
        if (!head_errors_[i].empty()) throw InputError(head_errors_[i]);
        const std::size_t got = in.Read(buf, n);
        read_bytes_ += got;
        return got;
      });
      bool first = true;
      std::uint64_t raw = 0;
      for (;;) {
        ChunkJob job;
        job.input = i;
        job.bytes = TakeBuffer();
        std::uint64_t offset = 0;
        bool cut = false;
        if (!cutter.Next(job.bytes, offset, cut)) break;
        job.first = first;
        first = false;
        job.bytes_in = in.raw_bytes() - raw;
        raw = in.raw_bytes();
        if (!resolved) {
          // The lines before the first data line say where the columns are.
          const char* p = job.bytes.data();
          const char* const end = p + job.bytes.size();
          while (p < end && !resolved) {
            const auto* nl =
                static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            const char* line_end = nl != nullptr ? nl : end;
            bool data = false;
            if (prologue.Resolve(std::string_view(p, static_cast<std::size_t>(line_end - p)),
                                 data)) {
              resolved = std::make_shared<const TickReader>(prologue);
              if (data) break;
            }
            ++job.lines_before;
            p = nl != nullptr ? nl + 1 : end;
          }
          job.begin = static_cast<std::size_t>(p - job.bytes.data());
        }
        job.reader = resolved;
        if (!Send(std::move(job), seq)) return false;
        if (cut) break;
      }
      ChunkJob tail;
      tail.input = i;
      tail.last = true;
      tail.first = first;
      tail.reader = resolved;
      tail.bytes_in = in.raw_bytes() - raw;
      if (resolved) {
        const bool text = in.format() == InputFormat::text;
        columns_[i] = resolved->columns_used() +
                      (text ? "" : std::string("; ") + FormatName(in.format()) + "-compressed");
      }
      return Send(std::move(tail), seq);
    } catch (const InputError&) {
      head.error = std::current_exception();
      Send(std::move(head), seq);
      return false;
    }
  }

  // Chunk buffers go back and forth, so that their memory is not mapped
  // and faulted in again for every chunk.
  ByteBuffer TakeBuffer() {
    std::lock_guard<std::mutex> lock(buffers_m_);
    if (buffers_.empty()) return ByteBuffer();
    ByteBuffer b = std::move(buffers_.back());
    buffers_.pop_back();
    return b;
  }
  void GiveBuffer(ByteBuffer&& b) {
    std::lock_guard<std::mutex> lock(buffers_m_);
    if (buffers_.size() < 2 * static_cast<std::size_t>(threads_) + 4)
      buffers_.push_back(std::move(b));
  }

  void Work() {
    try {
      // Made at the first job: the keys are set by then.
      std::unique_ptr<ChunkParser> parser;
      ChunkJob job;
      while (queue_.Pop(job)) {
        if (job.seq > stop_.load()) continue;
        ChunkResult r;
        if (job.reader || job.error || job.stored) {
          if (!parser) parser = std::make_unique<ChunkParser>(keys_, stop_);
          r = parser->Parse(job);
        } else {
          // Only lines before the columns are known (or none).
          r.seq = job.seq;
          r.input = job.input;
          r.first = job.first;
          r.last = job.last;
          r.lines = r.lines_before = job.lines_before;
          r.bytes_in = job.bytes_in;
        }
        GiveBuffer(std::move(job.bytes));
        job = ChunkJob();
        if (r.abandoned) continue;
        if (r.failed || r.error) StopAt(r.seq);
        Submit(std::move(r));
      }
    } catch (...) {
      Fail(std::current_exception());
    }
  }

  // Results merge in chunk order: whoever submits the next one merges it
  // and every later one that is waiting.
  void Submit(ChunkResult&& r) {
    std::unique_lock<std::mutex> lock(seq_m_);
    if (merge_stopped_) return;
    const std::uint64_t seq = r.seq;
    pending_.emplace(seq, std::move(r));
    if (merging_) {
      // Keeps the results waiting for an earlier one to a bounded number.
      seq_cv_.wait(lock, [&] {
        return pending_.size() <= static_cast<std::size_t>(4 * threads_) ||
               stop_.load() < kNoStop || seq <= next_;
      });
      return;
    }
    merging_ = true;
    while (!pending_.empty() && pending_.begin()->first == next_) {
      ChunkResult one = std::move(pending_.begin()->second);
      pending_.erase(pending_.begin());
      lock.unlock();
      const bool go_on = MergeOne(one);
      lock.lock();
      ++next_;
      seq_cv_.notify_all();
      if (!go_on) {
        merge_stopped_ = true;
        pending_.clear();
        break;
      }
    }
    merging_ = false;
    seq_cv_.notify_all();
  }

  // Messages are written here, where the line's number in its input is known.
  std::string Message(const ChunkResult& r, std::string_view text, std::uint64_t number) const {
    TickReader oracle(*r.reader);
    std::vector<Tick> ticks;
    try {
      oracle.ParseOne(text, number, ticks);
    } catch (const InputError& e) {
      return e.what();
    }
    return oracle.first_errors().empty() ? oracle.label() + ":" + std::to_string(number)
                                         : oracle.first_errors().back();
  }

  bool MergeOne(ChunkResult& r) {
    if (r.error) {
      input_error_ = r.error;
      return false;
    }
    InputState& in = inputs_[r.input];
    const std::uint64_t base = in.lines + r.lines_before;
    // What stopped the chunk's footprint, unless a bad line before it did.
    if (!r.footprint_error.empty() && (!r.failed || r.footprint_line < r.fail_line)) {
      error_ = r.reader->label() +
               (r.footprint_error_names_line ? ":" + std::to_string(base + r.footprint_line) : "") +
               ": " + r.footprint_error;
      StopAt(r.seq);
      return false;
    }
    if (r.failed) {
      error_ = r.fail_what.empty() ? Message(r, r.fail_text, base + r.fail_line)
                                   : r.reader->label() + ":" + std::to_string(base + r.fail_line) +
                                         ": " + r.fail_what;
      StopAt(r.seq);
      return false;
    }
    const ReaderConfig& config = opt_.reader;
    for (std::size_t k = 0; k < r.bad.size(); ++k) {
      const std::uint64_t number = base + r.bad[k];
      const bool keep = k < r.bad_lines.size() && in.first_errors.size() < TickReader::kKeptErrors;
      if (keep) {
        std::string msg = Message(r, r.bad_lines[k], number);
        in.first_errors.push_back(msg);
        if (stats_.first_errors.size() < TickReader::kKeptErrors)
          stats_.first_errors.push_back(msg);
      }
      ++in.skipped;
      ++stats_.skipped;
      if (config.skip_limit >= 0 &&
          stats_.skipped > static_cast<std::uint64_t>(config.skip_limit)) {
        error_ = TickReader::SkipLimitMessage(
            r.reader->label() + ":" + std::to_string(number) + ": more than " +
                std::to_string(config.skip_limit) + " bad line" +
                (config.skip_limit == 1 ? "" : "s") +
                " (--skip-bad=" + std::to_string(config.skip_limit) + ")",
            in.first_errors);
        StopAt(r.seq);
        return false;
      }
    }
    // The trades go on in input order, numbered by their lines in the input.
    // What the sink throws stops the merge like a bad input (the workers
    // waiting to merge are woken by the return, not by an exception).
    if (footprint_ != nullptr && r.footprint) footprint_->take(std::move(*r.footprint));
    if (trade_sink_ != nullptr && !r.trades.empty()) {
      try {
        (*trade_sink_)(r.trades, *r.reader, base);
      } catch (...) {
        input_error_ = std::current_exception();
        StopAt(r.seq);
        return false;
      }
    }
    in.lines += r.lines;
    in.ticks += r.ticks;
    stats_.lines += r.lines;
    stats_.ticks += r.ticks;
    stats_.kept += r.kept;
    stats_.bytes += r.bytes_in;
    merged_ticks_ += r.ticks;
    if (r.kept > 0) {
      if (!have_time_) {
        min_time_ = r.min_time;
        max_time_ = r.max_time;
        have_time_ = true;
      }
      min_time_ = std::min(min_time_, r.min_time);
      max_time_ = std::max(max_time_, r.max_time);
    }
    sums_.Merge(r.sums);
    if (!r.step_ticks.empty()) deferred_.emplace_back(r.seq, std::move(r.step_ticks));
    if (r.tpo) tpo_->Merge(std::move(*r.tpo));
    if (r.last) {
      if (config.skip_bad && config.skip_limit < 0 && in.skipped > in.ticks) {
        const std::string label = opt_.inputs[r.input] == "-" ? "<stdin>" : opt_.inputs[r.input];
        error_ = TickReader::SkipLimitMessage(
            label + ": skipped " + std::to_string(in.skipped) + " of " +
                std::to_string(in.skipped + in.ticks) +
                " data lines, more than half (--skip-bad=N sets a limit)",
            in.first_errors);
        StopAt(r.seq);
        return false;
      }
      if (r.reader) {
        stats_.side = stats_.side || r.reader->side_used();
        stats_.columns.push_back(columns_[r.input]);
      }
    }
    return true;
  }

  void Build(BatchOutcome& out);

  Options& opt_;
  RunInputs& inputs_in_;
  const FoundScale& found_scale_;
  const BatchProgress& progress_;
  std::mutex done_m_;
  std::condition_variable done_cv_;
  int finished_ = 0;  // threads done
  std::atomic<std::uint64_t> read_bytes_{0}, merged_ticks_{0};
  std::mutex buffers_m_;
  std::vector<ByteBuffer> buffers_;
  std::mutex label_m_;
  std::mutex progress_m_;              // the progress line and the scale's message
  std::string reading_label_;          // the input being read
  const BatchTradeSink* trade_sink_;   // null: the ticks are summed into profiles
  const BatchFootprint* footprint_;    // with it, each chunk's footprint goes to footprint_->take
  std::optional<FootprintPlan> plan_;  // footprint_'s, made with the keys
  std::vector<std::string> heads_;     // read ahead for --price-scale auto
  std::vector<std::string> head_errors_;        // what stopped reading ahead, by input
  std::vector<std::optional<RunInput>> taken_;  // taken ahead for --price-scale auto
  std::map<std::size_t, std::exception_ptr> take_errors_;
  std::map<std::size_t, std::exception_ptr> scan_errors_;
  std::string unseen_label_;  // the first input scanned, and the decimals it gave
  int unseen_digits_ = 0;
  std::exception_ptr input_error_;  // what the first failing input threw
  int threads_;
  std::size_t chunk_;
  BatchKeys keys_;
  JobQueue queue_;
  std::atomic<std::uint64_t> stop_{kNoStop};
  std::mutex fail_m_;
  std::exception_ptr failure_;
  std::vector<std::string> columns_;  // each written by the reader before its input's last job

  std::mutex seq_m_;
  std::condition_variable seq_cv_;
  std::map<std::uint64_t, ChunkResult> pending_;
  std::uint64_t next_ = 0;
  bool merging_ = false;
  bool merge_stopped_ = false;  // an input failed: nothing more merges

  // Owned by whoever merges.
  std::vector<InputState> inputs_;
  MergedSums sums_;
  DeferredTicks deferred_;         // with BatchKeys::defer_steps, in input order
  std::optional<TpoBuilder> tpo_;  // made by SetKeys before any chunk is sent
  BatchStats stats_;
  std::string error_;
  bool have_time_ = false;
  TimeNs min_time_ = 0, max_time_ = 0;
};

// A bin as it goes into the profile.
struct FinalBin {
  std::int64_t key;  // price, row start or bucket low
  CSession bin;
};

void Run::Build(BatchOutcome& out) {
  sums_.EndMerging();
  const BinTable& table = sums_.table();
  // Bins by group, then by key: the price order within each profile.
  std::vector<const BinSums*> order;
  order.reserve(table.size());
  for (const BinSums& b : table.bins()) order.push_back(&b);
  std::sort(order.begin(), order.end(),
            [](const BinSums* x, const BinSums* y) { return x->key < y->key; });

  std::vector<GroupSums> groups = sums_.TakeGroups();
  // Profiles in time order of their periods.
  std::vector<std::uint32_t> by_time(groups.size());
  for (std::uint32_t g = 0; g < by_time.size(); ++g) by_time[g] = g;
  std::sort(by_time.begin(), by_time.end(), [&](std::uint32_t x, std::uint32_t y) {
    return groups[x].period.start < groups[y].period.start;
  });
  std::vector<std::size_t> first_of(groups.size() + 1, order.size());
  for (std::size_t i = order.size(); i-- > 0;) first_of[KeyGroup(order[i]->key)] = i;
  for (std::size_t g = groups.size(); g-- > 0;)
    first_of[g] = std::min(first_of[g], first_of[g + 1]);

  // Each profile's period and traded VWAP first, so that the groups' sums
  // are freed before any profile takes memory: with many short periods
  // they are as large as the profiles.
  out.profiles.resize(groups.size());
  const int d0 = sums_.digits(0);
  for (std::size_t k = 0; k < by_time.size(); ++k) {
    const std::uint32_t g = by_time[k];
    BatchProfile& profile = out.profiles[k];
    profile.period = groups[g].period;
    // The exact sum of the group's volume, for the traded VWAP.
    Int128 volume = 0;
    bool volume_exact = !groups[g].pv.inexact;
    long double volume_value = 0.0L;
    for (std::size_t i = first_of[g]; i < first_of[g + 1]; ++i) {
      const BinSums& b = *order[i];
      if (sums_.InexactOf(b.key) != nullptr) volume_exact = false;
      if (volume_exact && !AddExact(volume, b.sum[0])) volume_exact = false;
      volume_value += static_cast<long double>(sums_.Value(b, 0));
    }
    const WideSum& pv = groups[g].pv;
    if (volume_exact) {
      if (volume == 0) {
        profile.vwap = std::numeric_limits<double>::quiet_NaN();
      } else {
        profile.vwap = RoundedQuotient(pv.exact, volume);  // rounded once
      }
    } else {
      // A bin's compensated volume is a double, so huge volumes can sum to
      // infinity there while price x volume stays finite in long double:
      // their quotient would read 0, so there is no VWAP, as for any
      // infinite volume.
      const long double x = pv.Value(d0) / volume_value;
      profile.vwap = volume_value == 0 || !std::isfinite(volume_value) || !std::isfinite(x)
                         ? std::numeric_limits<double>::quiet_NaN()
                         : static_cast<double>(x);
    }
  }
  std::vector<GroupSums>().swap(groups);

  BucketBounds buckets;
  for (std::size_t k = 0; k < by_time.size(); ++k) {
    const std::uint32_t g = by_time[k];
    BatchProfile& profile = out.profiles[k];
    profile.sums = ProfileSums({sums_.digits(0), sums_.digits(1), sums_.digits(2)});
    const std::size_t begin = first_of[g], end = first_of[g + 1];
    std::vector<FinalBin> bins;
    bins.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
      const BinSums& b = *order[i];
      FinalBin f{KeyBin(b.key), BinOf(b, opt_.row_size, opt_.bucket_mode, buckets)};
      f.bin.m_dVolume = sums_.Value(b, 0);
      f.bin.m_dAccumA = sums_.Value(b, 1);
      f.bin.m_dAccumB = sums_.Value(b, 2);
      if (opt_.rows == 0)
        profile.sums.AddBin(b.sum, sums_.InexactOf(b.key), f.bin.m_lLow, f.bin.m_lHigh);
      bins.push_back(f);
    }
    if (opt_.rows > 0 && !bins.empty()) {
      // The rows' width needs the lowest and highest price: the bins were
      // kept at full resolution, and now go into their rows, exactly.
      std::int64_t w = 0;
      try {
        w = volprofile::row_size_for(bins.front().bin.m_lPrice, bins.back().bin.m_lPrice,
                                     opt_.rows);
      } catch (const std::logic_error& e) {
        throw std::runtime_error(std::string("--rows: ") + e.what());
      }
      std::vector<FinalBin> rows;
      std::size_t i = begin;
      while (i < end) {
        const std::int64_t start = volprofile::row_start(order[i]->first_price, w);
        Int128 sum[kColumns] = {0, 0, 0};
        std::uint8_t nonzero = 0;
        Compensated rest[kColumns];
        bool inexact = false;
        std::size_t j = i;
        for (; j < end && volprofile::row_start(order[j]->first_price, w) == start; ++j) {
          const BinSums& b = *order[j];
          nonzero = static_cast<std::uint8_t>(nonzero | b.nonzero);
          const Compensated* r = sums_.InexactOf(b.key);
          for (int c = 0; c < kColumns; ++c) {
            if (r != nullptr) {
              rest[c].Merge(r[c]);
              inexact = true;
            }
            if (!AddExact(sum[c], b.sum[c])) {
              rest[c].Add(ToDouble(b.sum[c], sums_.digits(c)));
              inexact = true;
            }
          }
        }
        FinalBin f{start, volprofile::row_bin(order[i]->first_price, w)};
        profile.sums.AddBin(sum, inexact ? rest : nullptr, f.bin.m_lLow, f.bin.m_lHigh);
        double* const value[kColumns] = {&f.bin.m_dVolume, &f.bin.m_dAccumA, &f.bin.m_dAccumB};
        for (int c = 0; c < kColumns; ++c) {
          const bool negative_zero = (nonzero & (1u << c)) == 0;
          *value[c] = ToDouble(sum[c], sums_.digits(c), negative_zero);
          if (inexact) {
            Compensated total;
            total.sum = *value[c];
            total.Merge(rest[c]);
            *value[c] = total.Value() == 0.0 && negative_zero ? -0.0 : total.Value();
          }
        }
        if (std::isnan(f.bin.m_dVolume)) {
          throw std::runtime_error("--rows: the volumes of the row starting at " +
                                   std::to_string(start) + " sum to NaN");
        }
        rows.push_back(f);
        i = j;
      }
      bins = std::move(rows);
    }
    profile.sums.Finish();
    for (const FinalBin& f : bins) {
      if (profile.profile.fnAddRange(f.bin) == 0) {
        if (std::isnan(f.bin.m_dVolume)) {
          throw std::runtime_error("the volume of the bin at price " +
                                   std::to_string(f.bin.m_lPrice) + " sums to NaN");
        }
        throw std::bad_alloc();
      }
    }
  }
  Stats(out.stats);
}

}  // namespace

int DefaultThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

BatchOutcome RunBatch(Options& opt, RunInputs& inputs, int threads, std::size_t chunk_size,
                      const FoundScale& found_scale, const BatchProgress& progress,
                      const BatchTradeSink* trades, const BatchFootprint* footprint) {
  Run run(opt, inputs, threads, chunk_size, found_scale, progress, trades, footprint);
  return run.Go();
}

}  // namespace vpcli
