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

namespace vpcli {
namespace {

struct Price {
  std::int32_t value;
};
// A field's value; a Price is written with the view's decimals.
using Value = std::variant<Price, double, long long, std::string>;

template <class Row>
struct Field {
  const char* name;
  Value (*value)(const Row&);
};

struct CellRow {
  const FootprintView& view;
  const FootprintCell& cell;
};
struct BarRow {
  const FootprintView& view;
  const FootprintBar& bar;
};

long long Count(std::uint64_t n) { return static_cast<long long>(n); }

// The zones of a bar in one CSV field: "buy:101.25..101.27:3 sell:...".
std::string ZonesText(const FootprintView& v, const FootprintBar& bar) {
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

const Field<CellRow> kCellFields[] = {
    {"bar_start",
     [](const CellRow& r) { return Value(FormatTime(r.cell.bar_start, *r.view.zone)); }},
    {"price", [](const CellRow& r) { return Value(Price{r.cell.price}); }},
    {"low", [](const CellRow& r) { return Value(Price{r.cell.low}); }},
    {"high", [](const CellRow& r) { return Value(Price{r.cell.high}); }},
    {"volume", [](const CellRow& r) { return Value(r.cell.volume); }},
    {"buy", [](const CellRow& r) { return Value(r.cell.buy); }},
    {"sell", [](const CellRow& r) { return Value(r.cell.sell); }},
    {"delta", [](const CellRow& r) { return Value(r.cell.delta); }},
    {"buy_trades", [](const CellRow& r) { return Value(Count(r.cell.buy_trades)); }},
    {"sell_trades", [](const CellRow& r) { return Value(Count(r.cell.sell_trades)); }},
    {"imbalance",
     [](const CellRow& r) { return Value(std::string(ImbalanceName(r.cell.imbalance))); }},
};

const Field<BarRow> kBarFields[] = {
    {"bar_start", [](const BarRow& r) { return Value(FormatTime(r.bar.start, *r.view.zone)); }},
    {"bar_end", [](const BarRow& r) { return Value(FormatTime(r.bar.end, *r.view.zone)); }},
    {"open", [](const BarRow& r) { return Value(Price{r.bar.open}); }},
    {"high", [](const BarRow& r) { return Value(Price{r.bar.high}); }},
    {"low", [](const BarRow& r) { return Value(Price{r.bar.low}); }},
    {"close", [](const BarRow& r) { return Value(Price{r.bar.close}); }},
    {"volume", [](const BarRow& r) { return Value(r.bar.volume); }},
    {"buy", [](const BarRow& r) { return Value(r.bar.buy); }},
    {"sell", [](const BarRow& r) { return Value(r.bar.sell); }},
    {"delta", [](const BarRow& r) { return Value(r.bar.delta); }},
    {"delta_min", [](const BarRow& r) { return Value(r.bar.delta_min); }},
    {"delta_max", [](const BarRow& r) { return Value(r.bar.delta_max); }},
    {"cvd", [](const BarRow& r) { return Value(r.bar.cvd); }},
    {"trades", [](const BarRow& r) { return Value(Count(r.bar.trades)); }},
    {"poc", [](const BarRow& r) { return Value(Price{r.bar.poc}); }},
    {"rows", [](const BarRow& r) { return Value(static_cast<long long>(r.bar.rows)); }},
};

void AppendValue(std::string& out, const Value& value, int digits, bool json) {
  if (const auto* p = std::get_if<Price>(&value)) {
    AppendPrice(out, p->value, digits);
  } else if (const auto* d = std::get_if<double>(&value)) {
    // JSON cannot hold NaN or the infinities.
    if (json && !std::isfinite(*d)) {
      out += "null";
    } else {
      AppendDouble(out, *d);
    }
  } else if (const auto* n = std::get_if<long long>(&value)) {
    out += std::to_string(*n);
  } else {
    const std::string& t = std::get<std::string>(value);
    out += json ? '"' + t + '"' : t;  // times and fixed words: nothing to escape
  }
}

template <class Row, std::size_t N>
void AppendCsvLine(std::string& out, const Field<Row> (&fields)[N], const Row* row, int digits) {
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) out += ',';
    if (row == nullptr) {
      out += fields[i].name;
    } else {
      AppendValue(out, fields[i].value(*row), digits, false);
    }
  }
  out += '\n';
}

template <class Row, std::size_t N>
void AppendJsonMembers(std::string& out, const Field<Row> (&fields)[N], const Row& row, int digits,
                       std::size_t from = 0) {
  for (std::size_t i = from; i < N; ++i) {
    if (i > from) out += ", ";
    out += '"';
    out += fields[i].name;
    out += "\": ";
    AppendValue(out, fields[i].value(row), digits, true);
  }
}

std::string Number(double value, int precision) {
  return precision > 0 ? FormatSignificant(value, precision) : FormatDouble(value);
}

}  // namespace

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

std::string RenderFootprintCsv(const FootprintView& view) {
  std::string out;
  AppendCsvLine<CellRow>(out, kCellFields, nullptr, view.price_digits);
  for (const FootprintCell& c : view.footprint->cells) {
    const CellRow row{view, c};
    AppendCsvLine(out, kCellFields, &row, view.price_digits);
  }
  return out;
}

std::string RenderFootprintSummaryCsv(const FootprintView& view) {
  std::string out;
  AppendCsvLine<BarRow>(out, kBarFields, nullptr, view.price_digits);
  out.pop_back();
  out += ",stacked\n";
  for (const FootprintBar& b : view.footprint->bars) {
    const BarRow row{view, b};
    AppendCsvLine(out, kBarFields, &row, view.price_digits);
    out.pop_back();
    out += ',' + ZonesText(view, b) + '\n';
  }
  return out;
}

std::string RenderFootprintJson(const FootprintView& view, bool cells) {
  const Footprint& fp = *view.footprint;
  std::string out = "{\"price_scale\": 1" +
                    std::string(static_cast<std::size_t>(view.price_digits), '0') + ", \"bars\": [";
  for (std::size_t b = 0; b < fp.bars.size(); ++b) {
    const FootprintBar& bar = fp.bars[b];
    out += b == 0 ? "\n  {" : ",\n  {";
    if (view.split)
      out += "\"period_start\": \"" + FormatTime(bar.period_start, *view.zone) + "\", ";
    AppendJsonMembers(out, kBarFields, BarRow{view, bar}, view.price_digits);
    if (cells) {
      out += ",\n   \"cells\": [";
      for (std::size_t i = 0; i < bar.cells; ++i) {
        out += i == 0 ? "{" : ", {";
        // bar_start is the bar's, written once above
        AppendJsonMembers(out, kCellFields, CellRow{view, fp.cells[bar.first_cell + i]},
                          view.price_digits, 1);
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
  out += fp.bars.empty() ? "]}\n" : "\n]}\n";
  return out;
}

std::string RenderFootprintTable(const FootprintView& view) {
  const Footprint& fp = *view.footprint;
  const int digits = view.price_digits;
  std::string out;
  TimeNs period = 0;
  for (std::size_t b = 0; b < fp.bars.size(); ++b) {
    const FootprintBar& bar = fp.bars[b];
    if (view.split && (b == 0 || bar.period_start != period)) {
      out += (b == 0 ? "" : "\n") + std::string("period from ") +
             FormatTime(bar.period_start, *view.zone) + "\n";
    }
    period = bar.period_start;
    out += "\nbar " + FormatTime(bar.start, *view.zone) + " to " + FormatTime(bar.end, *view.zone) +
           "\n";
    // The columns are as wide as the bar's widest number.
    std::size_t wp = 5, ws = 4, wb = 3, wd = 5;
    for (std::size_t i = 0; i < bar.cells; ++i) {
      const FootprintCell& c = fp.cells[bar.first_cell + i];
      wp = std::max(wp, FormatPrice(c.price, digits).size());
      ws = std::max(ws, Number(c.sell, view.precision).size() + 1);
      wb = std::max(wb, Number(c.buy, view.precision).size() + 1);
      wd = std::max(wd, Number(c.delta, view.precision).size());
    }
    const auto pad = [](const std::string& s, std::size_t w, bool right) {
      const std::string fill(w > s.size() ? w - s.size() : 0, ' ');
      return right ? fill + s : s + fill;
    };
    out += pad("price", wp, true) + "  " + pad("sell", ws, true) + " x " + pad("buy", wb, false) +
           "  " + pad("delta", wd, true) + "\n";
    for (std::size_t k = bar.cells; k-- > 0;) {
      const FootprintCell& c = fp.cells[bar.first_cell + k];
      std::string sell = Number(c.sell, view.precision);
      std::string buy = Number(c.buy, view.precision);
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
             std::to_string(z.rows) + " rows)\n";
    }
  }
  if (!out.empty() && out[0] == '\n') out.erase(0, 1);
  out += "(sell x buy per row, highest price first; * marks an imbalanced side)\n";
  return out;
}

}  // namespace vpcli
