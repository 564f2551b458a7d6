// The batch path of the command: its inputs read and cut into chunks by one
// reader thread (which also decompresses), the chunks parsed and summed by
// --threads workers into tables of their own, the tables merged in input
// order, and each profile then built once from the merged bins in price
// order. Nothing the command prints needs the order of any tick but the
// last, so no tick goes through the library on its own.
#ifndef VOLPROFILE_TOOLS_BATCH_RUN_H
#define VOLPROFILE_TOOLS_BATCH_RUN_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "batch_developing.h"
#include "batch_parse.h"
#include "input_stream.h"
#include "options.h"
#include "periods.h"
#include "profile_input.h"
#include "tpo.h"
#include "volprofile/session_array.h"

namespace vpcli {

struct BatchStats {
  std::uint64_t lines = 0, ticks = 0, kept = 0, bytes = 0, skipped = 0;
  std::vector<std::string> first_errors;  // of the skipped lines, the first kKeptErrors
  std::vector<std::string> columns;       // the columns each input was read from
  bool side = false;                      // some input had a side column
  int threads = 1;
  double ingest = 0, build = 0;   // wall seconds: reading, parsing and merging; building
  std::vector<std::string> sums;  // how each quantity was summed (for --stats)
};

struct BatchOutcome {
  std::vector<BatchProfile> profiles;  // one, or one per period in time order
  BatchStats stats;
  std::optional<TpoBuilder> tpo;  // --tpo: the letter profiles' marks of every kept tick
  // --developing: the sums by period and step, whose Rows make the rows and
  // the profiles (none are made before).
  std::unique_ptr<BatchDeveloping> developing;
};

// The threads a run uses by default: the processors this process may run on.
int DefaultThreads();

// The bytes of text in a chunk (the last line of each runs on to its end).
inline constexpr std::size_t kBatchChunk = std::size_t{1} << 21;

// Called with the decimals --price-scale auto found (and set in the options)
// and the input they were found from, before any tick is read.
using FoundScale = std::function<void(int digits, const std::string& label)>;
// Called a few times a second while the inputs are read: the input being
// merged, and the bytes and ticks merged so far.
using BatchProgress =
    std::function<void(const std::string& label, std::uint64_t bytes, std::uint64_t ticks)>;

// Reads the inputs (taken in turn from inputs; a stored profile's bins go in
// as ticks at their reference prices would) into profiles, or with
// --developing into the sums of BatchOutcome::developing. With
// --price-scale auto the scale is found first from the start of the inputs,
// as the per-tick path finds it. Throws InputError for the first bad input in
// input order (the same file and line whatever the thread count), or what
// RunInputs throws for an input, after every worker has stopped;
// std::runtime_error for what it cannot build
// (rows over prices that do not allow them, a NaN bin).
//
// With trades, the ticks are not summed: every tick read goes to it, chunk
// by chunk in input order, with the reader of its input and the number of
// the input's line before the chunk (a trade's line is that plus its own);
// no profile is built. What it throws ends the run like a bad input.
using BatchTradeSink = std::function<void(const std::vector<BatchTrade>& trades,
                                          const TickReader& reader, std::uint64_t line_base)>;
// With footprint, each chunk's ticks go into a footprint of its own by the
// plan (built by the workers), and these go to take in input order; no
// profile is built. A tick without a side or outside the range of bars stops
// the run like a bad line.
struct BatchFootprint {
  // The plan, asked for once the price scale is known (the rows depend on it).
  std::function<FootprintPlan()> plan;
  std::function<void(FootprintBuilder&& chunk)> take;
};
BatchOutcome RunBatch(Options& opt, RunInputs& inputs, int threads, std::size_t chunk_size,
                      const FoundScale& found_scale, const BatchProgress& progress,
                      const BatchTradeSink* trades = nullptr,
                      const BatchFootprint* footprint = nullptr);

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_BATCH_RUN_H
