// --developing on the batch path: the ticks of each period are summed into
// bins per step of time (a group of the merged sums for each period and
// step, made in parallel like any other), and the steps are then taken in
// time order: each step's bins go into a profile that holds the correctly
// rounded exact sums of every step so far, which is analysed at the step's
// end. No tick is kept, and none is sorted: within a step the order of the
// ticks does not change a sum, and the first tick of a bin (the bucket's
// reference price) is the one with the earliest time, then the earliest in
// the input.
#ifndef VOLPROFILE_TOOLS_BATCH_DEVELOPING_H
#define VOLPROFILE_TOOLS_BATCH_DEVELOPING_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "analyse.h"
#include "batch_table.h"
#include "batch_totals.h"
#include "developing.h"
#include "periods.h"
#include "time_parse.h"
#include "volprofile/session_array.h"

namespace vpcli {

// A profile the batch path built: one period's, or the one of the run.
struct BatchProfile {
  Period period;
  CSessionArray profile;  // after rows and bucket bounds; before --shrink and --sort-equal
  double vwap = 0.0;      // the traded VWAP of its ticks, in integer price units
  ProfileSums sums;       // its bins' exact sums, for its totals
};

class BatchDeveloping {
 public:
  // step: of --developing; whole_range (no --split): the one period's steps
  // run from anchor, the local midnight before its first tick, instead of
  // from the period's start.
  BatchDeveloping(MergedSums&& sums, TimeNs step, bool whole_range, TimeNs anchor);

  using RowFn = std::function<void(const Period& period, const DevelopingRow& row)>;
  // Each period's rows in time order, the periods in time order (a period's
  // start is the steps' start), under the analysis rules (rows, buckets and
  // the value area's), and each period's final profile (built in price
  // order, as the batch path builds its profiles) with its traded VWAP
  // appended to profiles. Throws AnalysisError when a profile could not
  // take a bin (a NaN volume, or out of memory).
  void Rows(const AnalysisRules& rules, const RowFn& row, std::vector<BatchProfile>& profiles);

 private:
  MergedSums sums_;
  TimeNs step_;
  bool whole_range_;
  TimeNs anchor_;
};

// The developing sums of ticks given one by one, in order (the Python
// module's arrays), as the batch path makes them of what it reads: each
// quantity exact as the shortest decimal that reads back as its double, in
// chunks merged in order.
class DevelopingSums {
 public:
  // The periods of split (none: one, its steps from the local midnight
  // before its first tick) on the clock of zone inside the session window
  // and [from, to), steps of `step`, rows of row_size or buckets.
  DevelopingSums(const Zone& zone, SplitRule split, std::optional<SessionWindow> session,
                 std::optional<TimeNs> from, std::optional<TimeNs> to, TimeNs step,
                 std::int64_t row_size, bool bucket_mode);
  ~DevelopingSums();
  DevelopingSums(const DevelopingSums&) = delete;
  DevelopingSums& operator=(const DevelopingSums&) = delete;
  // Throws TimeRangeError where the tick's period or step would leave the
  // range.
  void Add(TimeNs time, std::int32_t price, double volume, double a, double b);
  std::unique_ptr<BatchDeveloping> Finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_BATCH_DEVELOPING_H
