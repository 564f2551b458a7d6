// The footprint's CSV, JSON and text. The cell and bar columns each come from
// one table of fields that CSV and JSON share, so the two formats cannot
// disagree on a name or a value.
#include "footprint_render.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <variant>

#include "number_text.h"
#include "render.h"
#include "render_fields.h"

namespace vpcli {
namespace {

using fields::Field;
using fields::kBoth;
using fields::kCsv;
using fields::Value;

// One row for the cell table: the fields' functions take it instead of a bare cell because times
// need the zone and prices the digits from the view. It holds references, so view and cell must
// outlive it.
struct CellRow {
  const FootprintView& view;
  const FootprintCell& cell;
  Value PriceOf(std::int32_t p) const { return fields::Price{p, view.price_digits}; }
};
// The same for a bar; the stacked column also reads the zones of the footprint through view.
struct BarRow {
  const FootprintView& view;
  const FootprintBar& bar;
  Value PriceOf(std::int32_t p) const { return fields::Price{p, view.price_digits}; }
};

long long Count(std::uint64_t n) { return static_cast<long long>(n); }

// The zones of a bar in one CSV field: "buy:101.25..101.27:3 sell:...".
std::string ZonesText(const FootprintView& v, const FootprintBar& bar) {
  // bar.first_zone and bar.zones pick the bar's stretch of the array all bars share. Prices are
  // whole steps written with price_digits decimals, so 10125 at two digits reads 101.25. A bar
  // without zones gives an empty field.
  std::string out;
  for (std::size_t i = 0; i < bar.zones; ++i) {
    const StackedZone& z = v.footprint->zones[bar.first_zone + i];
    if (i > 0) out += ' ';
    out += z.side == TradeSide::buy ? "buy:" : "sell:";
    AppendPrice(out, z.low, v.price_digits);
    out += "..";
    AppendPrice(out, z.high, v.price_digits);
    out += ':' + std::to_string(z.rows);
  }
  return out;
}

// bar_start leads each CSV line; a JSON cell sits inside its bar and goes without.
const Field<CellRow> kCellFields[] = {
    {"bar_start", kCsv,
     [](const CellRow& r) { return Value(FormatTime(r.cell.bar_start, *r.view.zone)); }},
    {"price", kBoth, [](const CellRow& r) { return r.PriceOf(r.cell.price); }},
    {"low", kBoth, [](const CellRow& r) { return r.PriceOf(r.cell.low); }},
    {"high", kBoth, [](const CellRow& r) { return r.PriceOf(r.cell.high); }},
    {"volume", kBoth, [](const CellRow& r) { return Value(r.cell.volume); }},
    {"buy", kBoth, [](const CellRow& r) { return Value(r.cell.buy); }},
    {"sell", kBoth, [](const CellRow& r) { return Value(r.cell.sell); }},
    {"delta", kBoth, [](const CellRow& r) { return Value(r.cell.delta); }},
    {"buy_trades", kBoth, [](const CellRow& r) { return Value(Count(r.cell.buy_trades)); }},
    {"sell_trades", kBoth, [](const CellRow& r) { return Value(Count(r.cell.sell_trades)); }},
    {"imbalance", kBoth,
     [](const CellRow& r) { return Value(std::string(ImbalanceName(r.cell.imbalance))); }},
};

// The bar record; JSON writes the zones as objects of their own.
const Field<BarRow> kBarFields[] = {
    {"bar_start", kBoth,
     [](const BarRow& r) { return Value(FormatTime(r.bar.start, *r.view.zone)); }},
    {"bar_end", kBoth, [](const BarRow& r) { return Value(FormatTime(r.bar.end, *r.view.zone)); }},
    {"open", kBoth, [](const BarRow& r) { return r.PriceOf(r.bar.open); }},
    {"high", kBoth, [](const BarRow& r) { return r.PriceOf(r.bar.high); }},
    {"low", kBoth, [](const BarRow& r) { return r.PriceOf(r.bar.low); }},
    {"close", kBoth, [](const BarRow& r) { return r.PriceOf(r.bar.close); }},
    {"volume", kBoth, [](const BarRow& r) { return Value(r.bar.volume); }},
    {"buy", kBoth, [](const BarRow& r) { return Value(r.bar.buy); }},
    {"sell", kBoth, [](const BarRow& r) { return Value(r.bar.sell); }},
    {"delta", kBoth, [](const BarRow& r) { return Value(r.bar.delta); }},
    {"delta_min", kBoth, [](const BarRow& r) { return Value(r.bar.delta_min); }},
    {"delta_max", kBoth, [](const BarRow& r) { return Value(r.bar.delta_max); }},
    {"cvd", kBoth, [](const BarRow& r) { return Value(r.bar.cvd); }},
    {"trades", kBoth, [](const BarRow& r) { return Value(Count(r.bar.trades)); }},
    {"poc", kBoth, [](const BarRow& r) { return r.PriceOf(r.bar.poc); }},
    {"rows", kBoth, [](const BarRow& r) { return Value(static_cast<long long>(r.bar.rows)); }},
    {"stacked", kCsv, [](const BarRow& r) { return Value(ZonesText(r.view, r.bar)); }},
};

// The footprint table's volumes and deltas come through here both when measured and when written,
// so a column's width fits its text.
std::string Number(double value, int precision) {
  return precision > 0 ? FormatSignificant(value, precision) : FormatDouble(value);
}

}  // namespace

// Other bits are masked off, and a cell without a flag gives an empty string, not null. The
// literals live as long as the program, so the pointer can be kept.
const char* ImbalanceName(std::uint8_t flags) noexcept {
  switch (flags & (kBuyImbalance | kSellImbalance)) {
    case kBuyImbalance:
      return "buy";
    case kSellImbalance:
      return "sell";
    case kBuyImbalance | kSellImbalance:
      return "both";
    default:
      return "";
  }
}

// One line per cell, in the order Finish left them: by bar start, then by ascending price. The
// header comes from the same table with a null row, so names and values keep the same order;
// without cells it is the only line.
std::string RenderFootprintCsv(const FootprintView& view) {
  std::string out;
  bool started = false;
  fields::AppendCsv<CellRow>(out, kCellFields, nullptr, started);
  out += '\n';
  for (const FootprintCell& c : view.footprint->cells) {
    started = false;
    const CellRow row{view, c};
    fields::AppendCsv<CellRow>(out, kCellFields, &row, started);
    out += '\n';
  }
  return out;
}

// One line per bar, from the table that JSON uses too. The zones, objects of their own in JSON,
// are squeezed here into the single stacked field.
std::string RenderFootprintSummaryCsv(const FootprintView& view) {
  std::string out;
  bool started = false;
  fields::AppendCsv<BarRow>(out, kBarFields, nullptr, started);
  out += '\n';
  for (const FootprintBar& b : view.footprint->bars) {
    started = false;
    const BarRow row{view, b};
    fields::AppendCsv<BarRow>(out, kBarFields, &row, started);
    out += '\n';
  }
  return out;
}

std::string RenderFootprintSummaryTable(const FootprintView& view) {
  std::vector<BarRow> rows;
  rows.reserve(view.footprint->bars.size());
  for (const FootprintBar& b : view.footprint->bars) rows.push_back(BarRow{view, b});
  // As the profile's table: --precision, else the digits of the largest whole
  // volume, from 6 to 10.
  int digits = view.precision;
  if (digits == 0) {
    double largest = 0;
    // Infinite and NaN volumes are left out, since their text says nothing about digits; if there
    // are no others, largest stays 0 and the lower limit of 6 applies.
    for (const FootprintBar& b : view.footprint->bars)
      if (std::isfinite(b.volume)) largest = std::max(largest, std::fabs(b.volume));
    // A floor written as 1234567 asks for 7 digits, one written as 250 is raised to 6, and one of
    // 12 characters is held at 10.
    digits = std::clamp(static_cast<int>(FormatDouble(std::floor(largest)).size()), 6, 10);
  }
  return fields::Table<BarRow>(kBarFields, rows, digits);
}

// Builds the text by hand around AppendJsonFields, so the comma between items goes before each one
// but the first. At two price digits, price_scale is a 1 followed by two zeros, 100.
std::string RenderFootprintJson(const FootprintView& view, bool cells) {
  const Footprint& fp = *view.footprint;
  std::string out = "{\"price_scale\": 1" +
                    std::string(static_cast<std::size_t>(view.price_digits), '0') + ", \"bars\": [";
  for (std::size_t b = 0; b < fp.bars.size(); ++b) {
    const FootprintBar& bar = fp.bars[b];
    out += b == 0 ? "\n  {" : ",\n  {";
    if (view.split)
      out += "\"period_start\": \"" + FormatTime(bar.period_start, *view.zone) + "\", ";
    fields::AppendJsonFields<BarRow>(out, kBarFields, BarRow{view, bar});
    if (cells) {
      out += ",\n   \"cells\": [";
      for (std::size_t i = 0; i < bar.cells; ++i) {
        out += i == 0 ? "{" : ", {";
        fields::AppendJsonFields<CellRow>(out, kCellFields,
                                          CellRow{view, fp.cells[bar.first_cell + i]});
        out += '}';
      }
      out += ']';
    }
    out += ",\n   \"stacked\": [";
    for (std::size_t i = 0; i < bar.zones; ++i) {
      const StackedZone& z = fp.zones[bar.first_zone + i];
      out += i == 0 ? "{" : ", {";
      out += z.side == TradeSide::buy ? "\"side\": \"buy\", \"low\": "
                                      : "\"side\": \"sell\", \"low\": ";
      AppendPrice(out, z.low, view.price_digits);
      out += ", \"high\": ";
      AppendPrice(out, z.high, view.price_digits);
      out += ", \"rows\": " + std::to_string(z.rows) + "}";
    }
    out += "]}";
  }
  // Without bars the array closes on the same line, as "bars": [].
  out += fp.bars.empty() ? "]}\n" : "\n]}\n";
  return out;
}

// Goes over a bar's cells twice, once to find the column widths and once to write the rows, then
// adds the bar's figures and its zones.
std::string RenderFootprintTable(const FootprintView& view) {
  const Footprint& fp = *view.footprint;
  const int digits = view.price_digits;
  std::string out;
  TimeNs period = 0;
  for (std::size_t b = 0; b < fp.bars.size(); ++b) {
    const FootprintBar& bar = fp.bars[b];
    // b == 0 is tested apart because period starts as 0, which may be a true period start, and the
    // first heading would then be lost.
    if (view.split && (b == 0 || bar.period_start != period)) {
      out += (b == 0 ? "" : "\n") + std::string("period from ") +
             FormatTime(bar.period_start, *view.zone) + "\n";
    }
    period = bar.period_start;
    out += "\nbar " + FormatTime(bar.start, *view.zone) + " to " + FormatTime(bar.end, *view.zone) +
           "\n";
    // The columns are as wide as the bar's widest number.
    std::size_t wp = 5, ws = 4, wb = 3, wd = 5;
    // The starting widths are the lengths of the headings price, sell, buy and delta, so a heading
    // fits over short numbers. Sell and buy count one more character for the mark.
    for (std::size_t i = 0; i < bar.cells; ++i) {
      const FootprintCell& c = fp.cells[bar.first_cell + i];
      wp = std::max(wp, FormatPrice(c.price, digits).size());
      ws = std::max(ws, Number(c.sell, view.precision).size() + 1);
      wb = std::max(wb, Number(c.buy, view.precision).size() + 1);
      wd = std::max(wd, Number(c.delta, view.precision).size());
    }
    // Text wider than the column is returned whole; w - s.size() would wrap round in unsigned
    // arithmetic, hence the test.
    const auto pad = [](const std::string& s, std::size_t w, bool right) {
      const std::string fill(w > s.size() ? w - s.size() : 0, ' ');
      return right ? fill + s : s + fill;
    };
    out += pad("price", wp, true) + "  " + pad("sell", ws, true) + " x " + pad("buy", wb, false) +
           "  " + pad("delta", wd, true) + "\n";
    // The test comes before the step down, so k runs from bar.cells - 1 to 0 without passing below
    // zero, and a bar with no cells writes no rows.
    for (std::size_t k = bar.cells; k-- > 0;) {
      const FootprintCell& c = fp.cells[bar.first_cell + k];
      std::string sell = Number(c.sell, view.precision);
      std::string buy = Number(c.buy, view.precision);
      // The mark goes on the outer side of each number, before the sell and after the buy, and a
      // blank takes its place otherwise: a flagged sell of 12 against a plain buy of 7 reads "*12
      // x 7".
      sell = ((c.imbalance & kSellImbalance) != 0 ? "*" : " ") + sell;
      buy += (c.imbalance & kBuyImbalance) != 0 ? "*" : " ";
      std::string line = pad(FormatPrice(c.price, digits), wp, true) + "  " + pad(sell, ws, true) +
                         " x " + pad(buy, wb, false) + "  " +
                         pad(Number(c.delta, view.precision), wd, true);
      if (c.price == bar.poc) line += "  POC";
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out += line + "\n";
    }
    out += "open " + FormatPrice(bar.open, digits) + "  high " + FormatPrice(bar.high, digits) +
           "  low " + FormatPrice(bar.low, digits) + "  close " + FormatPrice(bar.close, digits) +
           "  POC " + FormatPrice(bar.poc, digits) + "\n";
    out += "volume " + Number(bar.volume, view.precision) + "  buy " +
           Number(bar.buy, view.precision) + "  sell " + Number(bar.sell, view.precision) +
           "  trades " + std::to_string(bar.trades) + "  rows " + std::to_string(bar.rows) + "\n";
    out += "delta " + Number(bar.delta, view.precision) + "  min " +
           Number(bar.delta_min, view.precision) + "  max " +
           Number(bar.delta_max, view.precision) + "  cvd " + Number(bar.cvd, view.precision) +
           "\n";
    for (std::size_t i = 0; i < bar.zones; ++i) {
      const StackedZone& z = fp.zones[bar.first_zone + i];
      out += std::string("stacked ") + (z.side == TradeSide::buy ? "buy" : "sell") + " " +
             FormatPrice(z.low, digits) + " to " + FormatPrice(z.high, digits) + " (" +
             Counted(static_cast<unsigned long long>(z.rows), "row") + ")\n";
    }
  }
  // Each bar opens with a blank line. Without --split the first one would start the text, so it is
  // dropped; with it, the period heading comes first and the blank line stays.
  if (!out.empty() && out[0] == '\n') out.erase(0, 1);
  out += "(sell x buy per row, highest price first; * marks an imbalanced side)\n";
  return out;
}

}  // namespace vpcli
