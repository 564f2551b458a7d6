// The letter profile's options as the command's options give them.
#ifndef VOLPROFILE_TOOLS_TPO_OPTIONS_H
#define VOLPROFILE_TOOLS_TPO_OPTIONS_H

#include "footprint.h"
#include "options.h"
#include "tpo.h"

namespace vpcli {

// Rows of --row-size (the parse made it one unit when none was given), or
// buckets; the letter period, --tpo-fill, --ib, --excess, --value-area and
// the value area's rules on the rows' grid.
// Call once the price scale is known (--row-size is read at it).
inline TpoOptions TpoOptionsOf(const Options& o) {
  TpoOptions t;
  t.rows = o.bucket_mode ? RowRule::Buckets() : RowRule::Uniform(o.row_size);
  t.period = o.tpo;
  t.fill = o.tpo_fill_trades ? TpoFill::trades : TpoFill::range;
  t.ib = o.ib;
  t.excess = o.excess;
  t.value_area = o.value_area;
  t.va = o.va;
  if (t.va.gaps == volprofile::va_gaps::zero) {
    t.va.buckets = o.bucket_mode;
    t.va.row_size = o.bucket_mode ? 0 : o.row_size;
  }
  return t;
}

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_TPO_OPTIONS_H
