// Stored profiles in the command: inputs that are stored profiles (told by
// their magic bytes) and --save, of the whole profile or of each period.
#ifndef VOLPROFILE_TOOLS_PROFILE_INPUT_H
#define VOLPROFILE_TOOLS_PROFILE_INPUT_H

#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "options.h"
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

// True when the named file begins with the magic bytes of a stored profile.
// Standard input ("-") is always read as ticks.
bool IsStoredProfile(const std::string& path);

// Loads every input that is a stored profile, keyed by its place among the
// inputs. All of them are read and checked before any ticks are: two whose
// price scale or mode differ are an error naming both, and so is one that
// differs from the run's --price-scale and --mode. With --price-scale auto
// the run takes their scale (SetPriceDigits). With the time options, whose
// periods stored profiles cannot take, any stored input is an error.
std::map<std::size_t, CSessionArray> LoadStoredInputs(Options& opt);

// Writes profile to path as a stored profile of this run's scale and mode.
void SaveProfile(const CSessionArray& profile, const Options& opt, const std::string& path);

// The file name of a period's profile: its local start date (2024-06-11.vpf)
// for days and weeks, with the local time and offset for shorter periods
// (2024-06-11T0930-0400.vpf).
std::string PeriodFileName(const Period& period, SplitRule split, const Zone& zone);

// --save DIR with --split: the directory (made when missing), one stored
// profile per period in it, named by PeriodFileName.
void SavePeriodProfiles(const std::vector<PeriodProfile>& periods, const Options& opt,
                        const std::string& dir);

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_PROFILE_INPUT_H
