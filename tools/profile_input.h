// Stored profiles in the command: inputs that are stored profiles (told by
// their magic bytes) and --save, of the whole profile or of each period.
#ifndef VOLPROFILE_TOOLS_PROFILE_INPUT_H
#define VOLPROFILE_TOOLS_PROFILE_INPUT_H

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "input_stream.h"
#include "options.h"
#include "output_files.h"
#include "periods.h"
#include "render.h"
#include "time_parse.h"
#include "volprofile/session_array.h"
#include "volprofile/store.h"

namespace vpcli {

// A stored profile that cannot be read or used in this run, or a --save that
// failed; the message names the file.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The price scale (10^--price-scale digits) and mode of this run's options.
volprofile::profile_info RunInfo(const Options& opt);

// One input of a run as RunInputs hands it out: a stored profile, or a file
// of ticks open at its first byte.
struct RunInput {
  std::unique_ptr<InputFile> file;      // ticks
  std::optional<CSessionArray> stored;  // a stored profile
};

// The inputs of a run, each opened once. The constructor opens every input
// that is a regular file, loads the stored profiles among them and checks
// them before any ticks are read: two whose price scale or mode differ are
// an error naming both, and so is one that differs from the run's
// --price-scale and --mode; with --price-scale auto the run takes their
// scale (SetPriceDigits). The other files stay open at their first byte. A
// stored profile that comes through a pipe is found and checked when Take
// reaches it. With the time options, whose periods stored profiles cannot
// take, any stored input is an error. Errors are StoreError or InputError,
// naming the input.
class RunInputs {
 public:
  explicit RunInputs(Options& opt);
  // The input at `index` of opt.inputs; each is taken once.
  RunInput Take(std::size_t index);
  bool any_stored() const noexcept { return stored_count_ > 0; }

 private:
  // Loads the stored profile `in` holds and checks it against the stored
  // inputs before it (the run's scale and mode once `run_checked`).
  CSessionArray Load(InputFile& in);
  void CheckAgainstRun();

  Options& opt_;
  std::vector<RunInput> ahead_;  // by index: what the constructor opened or loaded
  std::size_t stored_count_ = 0;
  std::string first_;  // the label of the first stored input
  volprofile::profile_info first_info_;
  bool run_checked_ = false;
};

// Writes profile to the claimed output `file` as a stored profile of this
// run's scale and mode.
void SaveProfile(const CSessionArray& profile, const Options& opt, OutputFiles& files,
                 OutputFiles::Id file);

// The file name of a period's profile: for days and weeks the date the
// period belongs to (2024-06-11.vpf: a session window that wraps midnight
// belongs to the day it ends on, a week to its Monday), as the chart labels
// its column; for shorter periods the local start time with its offset
// (2024-06-11T0930-0400.vpf).
std::string PeriodFileName(const Period& period, SplitRule split, const Zone& zone);

// --save DIR with --split: one stored profile per period in the claimed
// output directory `dir`, named by PeriodFileName.
void SavePeriodProfiles(const std::vector<PeriodProfile>& periods, const Options& opt,
                        OutputFiles& files, OutputFiles::Id dir);

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_PROFILE_INPUT_H
