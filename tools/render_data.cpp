// Every CSV column and JSON member comes from a table of fields: its name, the
// formats that carry it and how to take its value from a row (a bin, a period,
// a developing step). Each format writes a value its own way.
#include "render_data.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "number_text.h"

namespace vpcli {
namespace {

struct Price {
  std::int32_t value;
  int digits;
};
// A double that a table shows with a fixed number of decimals (the VWAP);
// CSV and JSON write it as any double.
struct Fixed {
  double value;
  int decimals;
};
// A field's value; monostate is none, empty in CSV and null in JSON.
using Value = std::variant<std::monostate, Price, double, Fixed, long long, bool, std::string>;

enum Formats : unsigned { kCsv = 1, kJson = 2, kBoth = kCsv | kJson };

// One output field: the CSV column's or JSON member's name, the formats that
// carry it, its value in a row, and the name it takes when the two
// quantities are buy and sell volume (a side column was read), if another.
template <class Row>
struct Field {
  const char* name;
  unsigned formats;  // Formats bits
  Value (*value)(const Row&);
  const char* side_name = nullptr;
  const char* NameFor(bool side) const { return side && side_name != nullptr ? side_name : name; }
};

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

void AppendCsvValue(std::string& out, const Value& value) {
  std::visit(Overloaded{[](std::monostate) {},
                        [&](const Price& p) { AppendPrice(out, p.value, p.digits); },
                        [&](double d) { AppendDouble(out, d); },
                        [&](const Fixed& f) { AppendDouble(out, f.value); },
                        [&](long long n) { out += std::to_string(n); },
                        [&](bool b) { out += b ? "true" : "false"; },
                        [&](const std::string& t) { out += t; }},
             value);
}

// null for what JSON cannot hold (NaN, infinities)
void AppendJsonDouble(std::string& out, double d) {
  if (std::isfinite(d)) {
    AppendDouble(out, d);
  } else {
    out += "null";
  }
}

void AppendJsonValue(std::string& out, const Value& value) {
  std::visit(Overloaded{[&](std::monostate) { out += "null"; },
                        [&](const Price& p) { AppendPrice(out, p.value, p.digits); },
                        [&](double d) { AppendJsonDouble(out, d); },
                        [&](const Fixed& f) { AppendJsonDouble(out, f.value); },
                        [&](long long n) { out += std::to_string(n); },
                        [&](bool b) { out += b ? "true" : "false"; },
                        // the texts are times, with nothing to escape
                        [&](const std::string& t) { out += '"' + t + '"'; }},
             value);
}

// The names (row null) or the values of the fields CSV carries, each after a
// comma but the line's first; side: the quantities are buy and sell volume.
template <class Row>
void AppendCsv(std::string& out, std::span<const Field<Row>> fields, const Row* row,
               bool& line_started, bool side = false) {
  for (const Field<Row>& f : fields) {
    if ((f.formats & kCsv) == 0) continue;
    if (line_started) out += ',';
    line_started = true;
    if (row == nullptr) {
      out += f.NameFor(side);
    } else {
      AppendCsvValue(out, f.value(*row));
    }
  }
}

// {"name": value, ...} of the fields JSON carries.
template <class Row>
void AppendJsonObject(std::string& out, std::span<const Field<Row>> fields, const Row& row,
                      bool side = false) {
  out += '{';
  bool first = true;
  for (const Field<Row>& f : fields) {
    if ((f.formats & kJson) == 0) continue;
    out += first ? "\"" : ", \"";
    first = false;
    out += f.NameFor(side);
    out += "\": ";
    AppendJsonValue(out, f.value(row));
  }
  out += '}';
}

struct BinRow {
  const ProfileView& view;
  int pos;
  const CSession& bin;
};

Value PriceOf(const ProfileView& v, std::int32_t price) { return Price{price, v.price_digits}; }

const Field<BinRow> kBinFields[] = {
    {"price", kBoth, [](const BinRow& r) { return PriceOf(r.view, r.bin.m_lPrice); }},
    {"high", kBoth, [](const BinRow& r) { return PriceOf(r.view, r.bin.m_lHigh); }},
    {"low", kBoth, [](const BinRow& r) { return PriceOf(r.view, r.bin.m_lLow); }},
    {"volume", kBoth, [](const BinRow& r) { return Value(r.bin.m_dVolume); }},
    {"a", kBoth, [](const BinRow& r) { return Value(r.bin.m_dAccumA); }, "buy"},
    {"b", kBoth, [](const BinRow& r) { return Value(r.bin.m_dAccumB); }, "sell"},
    {"poc", kJson, [](const BinRow& r) { return Value(IsPoc(r.view, r.pos)); }},
    {"value_area", kJson, [](const BinRow& r) { return Value(InValueArea(r.view, r.pos)); }},
};

// The profile's analysis, in JSON only: the point of control, the value area
// (each null when the profile is empty) and the totals.
const Field<ProfileView> kPocFields[] = {
    {"position", kJson, [](const ProfileView& v) { return Value(static_cast<long long>(*v.poc)); }},
    {"price", kJson, [](const ProfileView& v) { return PriceOf(v, BinAt(v, *v.poc).m_lPrice); }},
};
const Field<ProfileView> kValueAreaFields[] = {
    {"fraction", kJson, [](const ProfileView& v) { return Value(v.value_area_fraction); }},
    {"low", kJson,
     [](const ProfileView& v) { return Value(static_cast<long long>(v.value_area->low)); }},
    {"high", kJson,
     [](const ProfileView& v) { return Value(static_cast<long long>(v.value_area->high)); }},
    {"price_low", kJson, [](const ProfileView& v) { return PriceOf(v, v.value_area->price_low); }},
    {"price_high", kJson,
     [](const ProfileView& v) { return PriceOf(v, v.value_area->price_high); }},
    {"volume", kJson, [](const ProfileView& v) { return Value(v.value_area->volume); }},
    {"total", kJson, [](const ProfileView& v) { return Value(v.value_area->total); }},
};
const Field<ProfileView> kTotalsFields[] = {
    {"bins", kJson,
     [](const ProfileView& v) { return Value(static_cast<long long>(v.totals.bins)); }},
    {"volume", kJson, [](const ProfileView& v) { return Value(v.totals.volume); }},
    {"a", kJson, [](const ProfileView& v) { return Value(v.totals.accum_a); }, "buy"},
    {"b", kJson, [](const ProfileView& v) { return Value(v.totals.accum_b); }, "sell"},
    {"delta", kJson, [](const ProfileView& v) { return Value(v.totals.delta); }},
    {"vwap", kJson,
     [](const ProfileView& v) { return Value(v.vwap / std::pow(10.0, v.price_digits)); }},
};

// A period's times as text: its start leads each CSV line, and both lead its
// JSON object.
struct PeriodRow {
  std::string start, end;
};

const Field<PeriodRow> kPeriodFields[] = {
    {"period", kCsv, [](const PeriodRow& p) { return Value(p.start); }},
    {"period_start", kJson, [](const PeriodRow& p) { return Value(p.start); }},
    {"period_end", kJson, [](const PeriodRow& p) { return Value(p.end); }},
};

PeriodRow PeriodTimes(const Period& period, const Zone& zone) {
  return {FormatTime(period.start, zone), FormatTime(period.end, zone)};
}

// A line of --summary: one profile's figures, led by its period's start
// (none without --split). A further column is one more entry in
// kSummaryFields; the CSV, the JSON and the table all take it from there.
struct SummaryRow {
  const ProfileView& view;
  const PeriodRow* period;  // null without --split
};

Value SummaryPrice(const SummaryRow& r, bool present, std::int32_t price) {
  return present ? PriceOf(r.view, price) : Value();
}

const Field<SummaryRow> kSummaryFields[] = {
    {"period", kBoth,
     [](const SummaryRow& r) { return r.period ? Value(r.period->start) : Value(); }},
    {"volume", kBoth, [](const SummaryRow& r) { return Value(r.view.totals.volume); }},
    {"a", kBoth, [](const SummaryRow& r) { return Value(r.view.totals.accum_a); }, "buy"},
    {"b", kBoth, [](const SummaryRow& r) { return Value(r.view.totals.accum_b); }, "sell"},
    {"delta", kBoth, [](const SummaryRow& r) { return Value(r.view.totals.delta); }},
    // The traded VWAP in price units; a table shows two decimals more than
    // the prices, as the profile's footer does.
    {"vwap", kBoth,
     [](const SummaryRow& r) {
       const ProfileView& v = r.view;
       if (!std::isfinite(v.vwap)) return Value();
       return Value(Fixed{v.vwap / std::pow(10.0, v.price_digits), v.price_digits + 2});
     }},
    {"poc", kBoth,
     [](const SummaryRow& r) {
       return SummaryPrice(r, r.view.poc.has_value(),
                           r.view.poc ? BinAt(r.view, *r.view.poc).m_lPrice : 0);
     }},
    {"va_low", kBoth,
     [](const SummaryRow& r) {
       return SummaryPrice(r, r.view.value_area.has_value(),
                           r.view.value_area ? r.view.value_area->price_low : 0);
     }},
    {"va_high", kBoth,
     [](const SummaryRow& r) {
       return SummaryPrice(r, r.view.value_area.has_value(),
                           r.view.value_area ? r.view.value_area->price_high : 0);
     }},
    {"bins", kBoth,
     [](const SummaryRow& r) { return Value(static_cast<long long>(r.view.totals.bins)); }},
};

// The text a table shows for a value: prices as decimals, volumes rounded to
// `digits` significant digits as the profile's table does, none as "-".
std::string TableText(const Value& value, int digits) {
  return std::visit(Overloaded{[](std::monostate) { return std::string("-"); },
                               [](const Price& p) { return FormatPrice(p.value, p.digits); },
                               [&](double d) { return FormatSignificant(d, digits); },
                               [](const Fixed& f) {
                                 char buf[64];
                                 std::snprintf(buf, sizeof buf, "%.*f", f.decimals, f.value);
                                 return std::string(buf);
                               },
                               [](long long n) { return std::to_string(n); },
                               [](bool b) { return std::string(b ? "yes" : "no"); },
                               [](const std::string& t) { return t; }},
                    value);
}

struct DevelopingLine {
  const std::string& period_start;
  const DevelopingRow& row;
  const volprofile::value_area_result* va;  // null while the profile is empty
  const Zone& zone;
  int price_digits;
  Value PriceOf(std::int32_t price) const { return Price{price, price_digits}; }
};

// The point of control and the value area are none while the profile is empty.
const Field<DevelopingLine> kDevelopingFields[] = {
    {"period", kCsv, [](const DevelopingLine& d) { return Value(d.period_start); }},
    {"time", kCsv, [](const DevelopingLine& d) { return Value(FormatTime(d.row.time, d.zone)); }},
    {"poc", kCsv,
     [](const DevelopingLine& d) { return d.va ? d.PriceOf(d.row.poc_price) : Value(); }},
    {"va_low", kCsv,
     [](const DevelopingLine& d) { return d.va ? d.PriceOf(d.va->price_low) : Value(); }},
    {"va_high", kCsv,
     [](const DevelopingLine& d) { return d.va ? d.PriceOf(d.va->price_high) : Value(); }},
    {"volume", kCsv, [](const DevelopingLine& d) { return d.va ? Value(d.va->total) : Value(); }},
};

// The header line, with the period's column first when there is a period.
std::string CsvHeader(bool with_period, bool side) {
  std::string out;
  bool started = false;
  if (with_period) AppendCsv<PeriodRow>(out, kPeriodFields, nullptr, started);
  AppendCsv<BinRow>(out, kBinFields, nullptr, started, side);
  return out + '\n';
}

void AppendBinsCsv(std::string& out, const ProfileView& v, const PeriodRow* period) {
  for (int pos : ListedPositions(v)) {
    bool started = false;
    if (period != nullptr) AppendCsv<PeriodRow>(out, kPeriodFields, period, started);
    const BinRow row{v, pos, BinAt(v, pos)};
    AppendCsv<BinRow>(out, kBinFields, &row, started);
    out += '\n';
  }
}

// "name": value of the fields JSON carries, one a line at indent.
template <class Row>
void AppendJsonMembers(std::string& out, std::span<const Field<Row>> fields, const Row& row,
                       const std::string& indent) {
  for (const Field<Row>& f : fields) {
    if ((f.formats & kJson) == 0) continue;
    out += indent + '"' + f.name + "\": ";
    AppendJsonValue(out, f.value(row));
    out += ",\n";
  }
}

// The members of a profile's JSON object, one a line at indent, and its bins
// one a line a level deeper.
void AppendProfileJson(std::string& out, const ProfileView& v, const std::string& indent) {
  out += indent + "\"price_scale\": 1" +
         std::string(static_cast<std::size_t>(v.price_digits), '0') + ",\n";
  out += indent + "\"order\": \"" + (v.by_volume ? "volume" : "price") + "\",\n";
  out += indent + "\"bins\": [";
  bool first = true;
  for (int pos : ListedPositions(v)) {
    out += (first ? "\n" : ",\n") + indent + "  ";
    first = false;
    AppendJsonObject<BinRow>(out, kBinFields, BinRow{v, pos, BinAt(v, pos)}, v.side_split);
  }
  out += first ? "],\n" : "\n" + indent + "],\n";
  const auto object = [&](const char* name, std::span<const Field<ProfileView>> fields,
                          bool present) {
    out += indent + '"' + name + "\": ";
    if (present) {
      AppendJsonObject(out, fields, v, v.side_split);
    } else {
      out += "null";
    }
  };
  object("point_of_control", kPocFields, v.poc.has_value());
  out += ",\n";
  object("value_area", kValueAreaFields, v.value_area.has_value());
  out += ",\n";
  object("totals", kTotalsFields, true);
  out += '\n';
}

std::vector<PeriodRow> SummaryPeriods(const std::vector<SummaryItem>& items, const Zone& zone) {
  std::vector<PeriodRow> out;
  out.reserve(items.size());
  for (const SummaryItem& item : items)
    out.push_back(item.period ? PeriodTimes(*item.period, zone) : PeriodRow{});
  return out;
}

bool SummarySide(const std::vector<SummaryItem>& items) {
  return !items.empty() && items.front().view->side_split;
}

}  // namespace

std::string RenderSummaryCsv(const std::vector<SummaryItem>& items, const Zone& zone) {
  const std::vector<PeriodRow> periods = SummaryPeriods(items, zone);
  std::string out;
  bool started = false;
  AppendCsv<SummaryRow>(out, kSummaryFields, nullptr, started, SummarySide(items));
  out += '\n';
  for (std::size_t i = 0; i < items.size(); ++i) {
    started = false;
    const SummaryRow row{*items[i].view, items[i].period ? &periods[i] : nullptr};
    AppendCsv<SummaryRow>(out, kSummaryFields, &row, started);
    out += '\n';
  }
  return out;
}

std::string RenderSummaryJson(const std::vector<SummaryItem>& items, const Zone& zone) {
  const std::vector<PeriodRow> periods = SummaryPeriods(items, zone);
  const int digits = items.empty() ? 0 : items.front().view->price_digits;
  std::string out = "{\"price_scale\": 1" + std::string(static_cast<std::size_t>(digits), '0') +
                    ", \"summary\": [";
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += i ? ",\n  " : "\n  ";
    const SummaryRow row{*items[i].view, items[i].period ? &periods[i] : nullptr};
    AppendJsonObject<SummaryRow>(out, kSummaryFields, row, SummarySide(items));
  }
  out += items.empty() ? "]}\n" : "\n]}\n";
  return out;
}

std::string RenderSummaryTable(const std::vector<SummaryItem>& items, const Zone& zone) {
  const std::vector<PeriodRow> periods = SummaryPeriods(items, zone);
  int digits = 0;
  for (const SummaryItem& item : items) {
    digits = std::max(
        digits, item.view->precision > 0 ? item.view->precision : DefaultPrecision(*item.view));
  }
  // The cells of each field, the name first; a field that is none on every
  // line (the period without --split) is left out.
  std::vector<std::vector<std::string>> columns;
  for (const Field<SummaryRow>& f : kSummaryFields) {
    std::vector<std::string> cells{f.NameFor(SummarySide(items))};
    bool any = false;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Value value =
          f.value(SummaryRow{*items[i].view, items[i].period ? &periods[i] : nullptr});
      any = any || !std::holds_alternative<std::monostate>(value);
      cells.push_back(TableText(value, digits));
    }
    if (any) columns.push_back(std::move(cells));
  }
  std::string out;
  for (std::size_t line = 0; line <= items.size(); ++line) {
    std::string text;
    for (const std::vector<std::string>& cells : columns) {
      std::size_t width = 0;
      for (const std::string& c : cells) width = std::max(width, DisplayWidth(c));
      text.append(width + 2 - DisplayWidth(cells[line]), ' ');
      text += cells[line];
    }
    out += text + '\n';
  }
  return out;
}

std::string RenderCsv(const ProfileView& v) {
  std::string out = CsvHeader(false, v.side_split);
  AppendBinsCsv(out, v, nullptr);
  return out;
}

std::string RenderJson(const ProfileView& v) {
  std::string out = "{\n";
  AppendProfileJson(out, v, "  ");
  return out + "}\n";
}

std::string RenderPeriodsCsv(const std::vector<PeriodProfile>& periods, const Zone& zone) {
  std::string out = CsvHeader(true, !periods.empty() && periods.front().view.side_split);
  for (const PeriodProfile& p : periods) {
    const PeriodRow times = PeriodTimes(p.period, zone);
    AppendBinsCsv(out, p.view, &times);
  }
  return out;
}

std::string RenderPeriodsJson(const std::vector<PeriodProfile>& periods, const Zone& zone) {
  std::string out = "{\"profiles\": [";
  for (std::size_t i = 0; i < periods.size(); ++i) {
    out += i ? ",\n  {\n" : "\n  {\n";
    AppendJsonMembers<PeriodRow>(out, kPeriodFields, PeriodTimes(periods[i].period, zone), "    ");
    AppendProfileJson(out, periods[i].view, "    ");
    out += "  }";
  }
  out += periods.empty() ? "]}\n" : "\n]}\n";
  return out;
}

std::string DevelopingCsvHeader() {
  std::string out;
  bool started = false;
  AppendCsv<DevelopingLine>(out, kDevelopingFields, nullptr, started);
  return out + '\n';
}

void AppendDevelopingCsv(std::string& out, const Period& period,
                         const std::vector<DevelopingRow>& rows, int price_digits,
                         const Zone& zone) {
  const std::string start = FormatTime(period.start, zone);
  for (const DevelopingRow& r : rows) {
    bool started = false;
    const DevelopingLine line{start, r, r.value_area ? &*r.value_area : nullptr, zone,
                              price_digits};
    AppendCsv<DevelopingLine>(out, kDevelopingFields, &line, started);
    out += '\n';
  }
}

}  // namespace vpcli
