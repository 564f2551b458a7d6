// The footprint as the command writes it: the cells as CSV, the bar records
// as CSV (--summary), everything as JSON, each bar as footprint text, and the
// footprint chart (footprint_svg.cpp).
#ifndef VOLPROFILE_TOOLS_FOOTPRINT_RENDER_H
#define VOLPROFILE_TOOLS_FOOTPRINT_RENDER_H

#include <string>

#include "footprint.h"
#include "time_parse.h"

namespace vpcli {

struct FootprintView {
  const Footprint* footprint = nullptr;
  int price_digits = 0;
  const Zone* zone = nullptr;
  bool split = false;  // a --split period: bars carry period_start
  int precision = 0;   // significant digits of the table's numbers; 0: shortest exact form
  std::string title;   // the chart's title after "Footprint"; may be empty
};

// "buy", "sell", "both" or "" for a cell's flags.
const char* ImbalanceName(std::uint8_t flags) noexcept;

// bar_start,price,low,high,volume,buy,sell,delta,buy_trades,sell_trades,imbalance
std::string RenderFootprintCsv(const FootprintView& view);
// --summary: one line per bar, bar_start,bar_end,open,high,low,close,volume,
// buy,sell,delta,delta_min,delta_max,cvd,trades,poc,rows,stacked, as CSV and
// as a table (volumes in the shortest exact form, or --precision digits).
std::string RenderFootprintSummaryCsv(const FootprintView& view);
std::string RenderFootprintSummaryTable(const FootprintView& view);
// {"price_scale": K, "bars": [{bar fields, "cells": [...], "stacked": [...]}]};
// without cells for --summary.
std::string RenderFootprintJson(const FootprintView& view, bool cells = true);
// Each bar as rows of `sell x buy`, highest price first, then its totals.
std::string RenderFootprintTable(const FootprintView& view);
// The chart: bars left to right on one price axis, delta and cumulative
// delta in a strip underneath.
std::string RenderFootprintSvg(const FootprintView& view);

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_FOOTPRINT_RENDER_H
