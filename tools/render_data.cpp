// Every CSV column and JSON member comes from a table of fields: its name, the
// formats that carry it and how to take its value from a row (a bin, a period,
// a developing step). Each format writes a value its own way.
#include "render_data.h"

#include <cmath>
#include <cstdint>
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
// A field's value; monostate is none, empty in CSV and null in JSON.
using Value = std::variant<std::monostate, Price, double, long long, bool, std::string>;

enum Formats : unsigned { kCsv = 1, kJson = 2, kBoth = kCsv | kJson };

// One output field: the CSV column's or JSON member's name, the formats that
// carry it, and its value in a row.
template <class Row>
struct Field {
  const char* name;
  unsigned formats;  // Formats bits
  Value (*value)(const Row&);
};

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

void AppendCsvValue(std::string& out, const Value& value) {
  std::visit(
      Overloaded{
          [](std::monostate) {}, [&](const Price& p) { AppendPrice(out, p.value, p.digits); },
          [&](double d) { AppendDouble(out, d); }, [&](long long n) { out += std::to_string(n); },
          [&](bool b) { out += b ? "true" : "false"; }, [&](const std::string& t) { out += t; }},
      value);
}

void AppendJsonValue(std::string& out, const Value& value) {
  std::visit(Overloaded{[&](std::monostate) { out += "null"; },
                        [&](const Price& p) { AppendPrice(out, p.value, p.digits); },
                        // null for what JSON cannot hold (NaN, infinities)
                        [&](double d) {
                          if (std::isfinite(d)) {
                            AppendDouble(out, d);
                          } else {
                            out += "null";
                          }
                        },
                        [&](long long n) { out += std::to_string(n); },
                        [&](bool b) { out += b ? "true" : "false"; },
                        // the texts are times, with nothing to escape
                        [&](const std::string& t) { out += '"' + t + '"'; }},
             value);
}

// The names (row null) or the values of the fields CSV carries, each after a
// comma but the line's first.
template <class Row>
void AppendCsv(std::string& out, std::span<const Field<Row>> fields, const Row* row,
               bool& line_started) {
  for (const Field<Row>& f : fields) {
    if ((f.formats & kCsv) == 0) continue;
    if (line_started) out += ',';
    line_started = true;
    if (row == nullptr) {
      out += f.name;
    } else {
      AppendCsvValue(out, f.value(*row));
    }
  }
}

// {"name": value, ...} of the fields JSON carries.
template <class Row>
void AppendJsonObject(std::string& out, std::span<const Field<Row>> fields, const Row& row) {
  out += '{';
  bool first = true;
  for (const Field<Row>& f : fields) {
    if ((f.formats & kJson) == 0) continue;
    out += first ? "\"" : ", \"";
    first = false;
    out += f.name;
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
    {"a", kBoth, [](const BinRow& r) { return Value(r.bin.m_dAccumA); }},
    {"b", kBoth, [](const BinRow& r) { return Value(r.bin.m_dAccumB); }},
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
    {"a", kJson, [](const ProfileView& v) { return Value(v.totals.accum_a); }},
    {"b", kJson, [](const ProfileView& v) { return Value(v.totals.accum_b); }},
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
std::string CsvHeader(bool with_period) {
  std::string out;
  bool started = false;
  if (with_period) AppendCsv<PeriodRow>(out, kPeriodFields, nullptr, started);
  AppendCsv<BinRow>(out, kBinFields, nullptr, started);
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
    AppendJsonObject<BinRow>(out, kBinFields, BinRow{v, pos, BinAt(v, pos)});
  }
  out += first ? "],\n" : "\n" + indent + "],\n";
  const auto object = [&](const char* name, std::span<const Field<ProfileView>> fields,
                          bool present) {
    out += indent + '"' + name + "\": ";
    if (present) {
      AppendJsonObject(out, fields, v);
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

}  // namespace

std::string RenderCsv(const ProfileView& v) {
  std::string out = CsvHeader(false);
  AppendBinsCsv(out, v, nullptr);
  return out;
}

std::string RenderJson(const ProfileView& v) {
  std::string out = "{\n";
  AppendProfileJson(out, v, "  ");
  return out + "}\n";
}

std::string RenderPeriodsCsv(const std::vector<PeriodProfile>& periods, const Zone& zone) {
  std::string out = CsvHeader(true);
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
