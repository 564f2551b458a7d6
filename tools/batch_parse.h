// The batch path's worker: parses a chunk of whole lines and sums its ticks
// into the bins of their groups. Lines of the common form (a one-character
// separator, no quotes, fields without blanks around them, plain numbers)
// take a fast path; every other line goes through the reader of the
// per-tick path (TickReader::ParseOne), so both paths accept, skip and refuse
// exactly the same lines.
#ifndef VOLPROFILE_TOOLS_BATCH_PARSE_H
#define VOLPROFILE_TOOLS_BATCH_PARSE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "batch_chunker.h"
#include "batch_fast.h"
#include "batch_table.h"
#include "footprint.h"
#include "periods.h"
#include "tick_reader.h"
#include "time_parse.h"
#include "tpo.h"
#include "volprofile/session_array.h"

namespace vpcli {

// How ticks are keyed: their group (period, developing step) and their bin.
struct BatchKeys {
  bool bucket_mode = false;
  std::int64_t row_size = 0;  // rows at ingestion; 0: exact prices, or buckets
  bool timed = false;         // ticks are kept by time and go to periods
  std::optional<TimeNs> from, to;
  Zone zone;
  SplitRule split;
  std::optional<SessionWindow> session;
  TimeNs developing = 0;  // the step; 0: none
  // With --developing and no --split the steps are counted from the local
  // midnight before the earliest tick, known only once every chunk is read:
  // with defer_steps each kept tick is kept as a StepTick in its chunk's
  // result, to be summed by Replay once anchor is that midnight.
  bool defer_steps = false;
  TimeNs anchor = 0;
  // Every tick read is kept as a BatchTrade in its chunk's result instead of
  // being summed (the footprint takes them in input order).
  bool trades = false;
  // --tpo: each kept tick also marks its letter period in the chunk's own
  // letter profiles, which merge in input order.
  std::shared_ptr<const TpoOptions> tpo;
  // Or each chunk's ticks go into a footprint of the chunk's own, to be
  // merged in input order.
  const struct FootprintPlan* footprint = nullptr;
};

// The footprint of each chunk: its rules, and where the bars fall.
struct FootprintPlan {
  FootprintOptions options;
  TimeNs bar = 0;
  SplitRule split;  // of the cumulative delta
};

// A tick as the footprint takes it: the volume as the per-tick path reads
// it (the nearest double of its text) and as an exact decimal where it is a
// plain one (digits < 0 where not), the side 1 buy, -1 sell, 0 none, the
// line's number in its chunk.
struct BatchTrade {
  TimeNs time;
  double volume;
  Decimal exact;
  std::int32_t price;
  std::uint32_t line;
  std::int8_t side;
};

// The library's bucket rule: the bucket of a price is [L, L + s - 1], s the
// spread of the price and L = (p / s) * s, the high cut at the largest
// 32-bit price.
class BucketBounds : public CSessionArray {
 public:
  std::int32_t Low(std::int32_t price) {
    const std::int32_t spread = fnFindSpreadVerT(price);
    return price / spread * spread;
  }
  std::pair<std::int32_t, std::int32_t> Bounds(std::int32_t price);
};

// A kept tick of a developing run without --split, until its step is known:
// each quantity (volume, a, b) as the units of an exact decimal or, where
// digits is -1, a double's bits; the side 1 buy, 2 sell, 0 none (a and b
// then hold its quantities); its line in the chunk.
struct StepTick {
  TimeNs time;
  std::int64_t q[3];
  std::int32_t price;
  std::uint32_t line;
  std::int8_t digits[3];
  std::uint8_t negative;  // bit c: q[c]'s decimal had a minus sign
  std::int8_t side;
};

// The bin a BinSums goes into a profile as (its sums aside): the first
// tick's price and the prices that went in, or with rows (row_size > 0) its
// row, in bucket mode its bucket (widened to the range of a stored bin).
CSession BinOf(const BinSums& b, std::int64_t row_size, bool bucket_mode, BucketBounds& buckets);

// The ticks that chunks kept with BatchKeys::defer_steps (each chunk's with
// its place), summed into sums by step from keys.anchor: the chunks on up to
// `threads` threads at a time, merged in order; each chunk's ticks are
// freed once summed. (In batch_developing.cpp.)
using DeferredTicks = std::vector<std::pair<std::uint64_t, std::vector<StepTick>>>;
void SumDeferred(const BatchKeys& keys, DeferredTicks& deferred, MergedSums& sums, int threads);

// One chunk of one input, as the reader hands it to a worker.
struct ChunkJob {
  std::uint64_t seq = 0;           // its place among all chunks of the run
  std::size_t input = 0;           // which input
  ByteBuffer bytes;                // whole lines (the last one cut when cut_in_line)
  std::size_t begin = 0;           // the first byte to parse; the reader took the lines before
  std::uint64_t lines_before = 0;  // lines the reader took before begin
  bool first = false;              // the input's first chunk
  bool last = false;               // the input's last chunk
  std::uint64_t bytes_in = 0;      // bytes of the input read for it (compressed ones too)
  std::shared_ptr<const TickReader> reader;  // columns resolved for this input
  std::exception_ptr error;                  // what stopped the reader, in place of lines
  // A stored profile, in place of lines: its bins go in as ticks would.
  std::shared_ptr<const CSessionArray> stored;
};

// What a worker makes of a chunk.
struct ChunkResult {
  std::uint64_t seq = 0;
  std::size_t input = 0;
  bool first = false, last = false;
  std::uint64_t lines = 0;  // physical lines, those the reader took included
  std::uint64_t lines_before = 0;
  std::uint64_t ticks = 0, kept = 0, skipped = 0, bytes_in = 0;
  std::vector<std::uint32_t> bad;      // numbers (in the chunk, from 1) of skipped lines
  std::vector<std::string> bad_lines;  // the text of the first kKeptErrors of them
  // The line that stopped the run, if one did: its number in the chunk and text.
  bool failed = false;
  std::uint32_t fail_line = 0;
  std::string fail_text;
  std::string fail_what;     // what went wrong on it, when not the reader's message
  std::exception_ptr error;  // what stopped the reader, instead
  bool abandoned = false;    // not parsed: an earlier chunk failed
  std::shared_ptr<const TickReader> reader;
  TimeNs min_time = 0, max_time = 0;  // of the kept ticks, when kept > 0
  ChunkSums sums;
  std::vector<BatchTrade> trades;    // with BatchKeys::trades, every tick of the chunk
  std::vector<StepTick> step_ticks;  // with BatchKeys::defer_steps, every kept tick
  std::unique_ptr<TpoBuilder> tpo;   // with BatchKeys::tpo, the chunk's kept ticks
  // With BatchKeys::footprint: the chunk's footprint, and what stopped it (at
  // that line of the chunk: a tick without a side, a bar out of the range).
  std::unique_ptr<FootprintBuilder> footprint;
  std::uint32_t footprint_line = 0;
  std::string footprint_error;             // empty: none
  bool footprint_error_names_line = true;  // the message is for the line, not the input
};

class ChunkParser {
 public:
  // stop: the seq of the first chunk known to fail; chunks after it are
  // abandoned.
  ChunkParser(const BatchKeys& keys, const std::atomic<std::uint64_t>& stop);
  ChunkResult Parse(ChunkJob& job);
  // The sums of a chunk's deferred ticks (the chunk's place seq), their
  // steps counted from keys.anchor.
  ChunkSums Replay(const std::vector<StepTick>& ticks, std::uint64_t seq);

  // Ticks handed over one by one instead of read from text (times kept, no
  // side column): Begin starts a chunk at place seq, Take adds a tick as a
  // line of the chunk would (throwing TimeRangeError where its period or
  // step would leave the range), End hands over what Parse would make of
  // the chunk.
  void Begin(std::uint64_t seq);
  void Take(TimeNs time, std::int32_t price, const Decimal* volume, double volume_value,
            const Decimal* a, double a_value, const Decimal* b, double b_value);
  ChunkResult End();

 private:
  struct Fields;
  void Use(const std::shared_ptr<const TickReader>& reader);
  // A line of the common form, its fields cut up to need_: starts and ends
  // of n fields, the last one from `last` on if n < need_. False to have
  // the line read the careful way.
  bool FastLine(const char* s, const char* e, const char* last, const char** starts,
                const char** ends, int n, std::uint64_t seq);
  // A trade with a side, without times: into its bin at once.
  void SumTrade(std::int32_t price, const Decimal& volume, int side, std::uint64_t seq);
  // false when the line stopped the run.
  bool SlowLine(std::string_view line, std::uint32_t number, std::uint64_t reader_number,
                std::uint64_t seq, ChunkResult& r);
  void Emit(std::int32_t price, TimeNs time, const Decimal* volume, double volume_value, int side,
            const Decimal* a, double a_value, const Decimal* b, double b_value, std::uint64_t seq,
            ChunkResult& r);
  // A kept tick of a period (and step) into its bin.
  void Sum(const Period& period, std::int64_t step, std::int32_t price, TimeNs time,
           const Decimal* volume, double volume_value, int side, const Decimal* a, double a_value,
           const Decimal* b, double b_value, std::uint64_t seq);
  void Defer(std::int32_t price, TimeNs time, const Decimal* volume, double volume_value, int side,
             const Decimal* a, double a_value, const Decimal* b, double b_value, std::uint64_t seq,
             ChunkResult& r);
  int SideOf(std::string_view text) const noexcept;  // 1 buy, 2 sell, 0 neither
  void AddStored(const CSessionArray& profile, std::uint64_t seq, ChunkResult& r);

  BatchKeys keys_;
  const std::atomic<std::uint64_t>& stop_;
  PeriodFinder finder_;
  std::optional<BarClock> bars_;  // with a footprint
  ChunkAccumulator acc_;
  BucketBounds buckets_;
  std::shared_ptr<const TickReader> source_;
  std::unique_ptr<TickReader> reader_;
  TickReader::Columns cols_{};
  int need_ = 0;  // fields the fast path reads
  int price_digits_ = 0;
  std::vector<std::string> codes_;  // side codes, lower case
  std::vector<int> code_side_;      // 1 buy, 2 sell
  FastSides fast_sides_;            // the same codes, compared 8 bytes at a time
  // Ticks go straight into their bins (no times, no letter profile, no
  // footprint, no trades kept).
  bool plain_ = false;
  // The bin SumTrade used last and the prices it holds (none when low > high).
  std::int64_t last_low_ = 1, last_high_ = 0;
  std::uint32_t last_pos_ = 0;
  std::vector<Tick> ticks_;
  bool has_quote_ = false, has_nul_ = false;
  ChunkResult* result_ = nullptr;
  ChunkResult given_;              // the chunk of Begin, Take and End
  std::uint32_t given_lines_ = 0;  // ticks taken into it
};

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_BATCH_PARSE_H
