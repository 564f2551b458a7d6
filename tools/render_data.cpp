// Every CSV column and JSON member comes from a table of fields: its name, the
// formats that carry it and how to take its value from a row (a bin, a period,
// a developing step). Each format writes a value its own way.
#include "render_data.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "number_text.h"
#include "render_fields.h"

namespace vpcli {
namespace {

using fields::AppendCsv;
using fields::AppendJsonObject;
using fields::AppendJsonValue;
using fields::Field;
using fields::Fixed;
using fields::kBoth;
using fields::kCsv;
using fields::kJson;
using fields::Price;
using fields::TableText;
using fields::Value;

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
// The columns of the VWAP series are placed among them by SummaryFields.
struct SummaryRow {
  const ProfileView& view;
  const PeriodRow* period;    // null without --split
  const AnchorValue* series;  // null: the profile's own traded VWAP, no series
  const std::string* anchor;  // the series' start as text; null without --anchor
  const char* relation;       // va_relation; null for none
  const std::vector<double>* bands;
};

Value SummaryPrice(const SummaryRow& r, bool present, std::int32_t price) {
  return present ? PriceOf(r.view, price) : Value();
}

// A price of the series (integer units) in price units; a table shows two
// decimals more than the prices, as the profile's footer does.
Value SeriesPrice(double units, int digits) {
  if (!std::isfinite(units)) return Value();
  return Value(Fixed{units / std::pow(10.0, digits), digits + 2});
}

const Field<SummaryRow> kSummaryFields[] = {
    {"period", kBoth,
     [](const SummaryRow& r) { return r.period ? Value(r.period->start) : Value(); }},
    {"volume", kBoth, [](const SummaryRow& r) { return Value(r.view.totals.volume); }},
    {"a", kBoth, [](const SummaryRow& r) { return Value(r.view.totals.accum_a); }, "buy"},
    {"b", kBoth, [](const SummaryRow& r) { return Value(r.view.totals.accum_b); }, "sell"},
    {"delta", kBoth, [](const SummaryRow& r) { return Value(r.view.totals.delta); }},
    // The traded VWAP, or the series' with --anchor.
    {"vwap", kBoth,
     [](const SummaryRow& r) {
       return SeriesPrice(r.series ? r.series->vwap : r.view.vwap, r.view.price_digits);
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
    {"va_relation", kBoth,
     [](const SummaryRow& r) { return r.relation ? Value(std::string(r.relation)) : Value(); }},
    {"bins", kBoth,
     [](const SummaryRow& r) { return Value(static_cast<long long>(r.view.totals.bins)); }},
};

const Field<SummaryRow> kSummaryAnchorField{
    "anchor", kBoth, [](const SummaryRow& r) { return r.anchor ? Value(*r.anchor) : Value(); }};
const Field<SummaryRow> kSummarySdField{
    "vwap_sd", kBoth, [](const SummaryRow& r) {
      return r.series ? SeriesPrice(r.series->sd, r.view.price_digits) : Value();
    }};

// Band k (an index into the bands) of a row: upper for arg 2k, lower for 2k + 1.
Value SummaryBand(const SummaryRow& r, int arg) {
  if (r.series == nullptr) return Value();
  const double k = (*r.bands)[static_cast<std::size_t>(arg / 2)];
  return SeriesPrice(arg % 2 == 0 ? BandUpper(*r.series, k) : BandLower(*r.series, k),
                     r.view.price_digits);
}

// The summary's fields: the anchor after the period, the standard deviation
// and the bands after the VWAP.
std::vector<Field<SummaryRow>> SummaryFields(const SeriesColumns& columns) {
  std::vector<Field<SummaryRow>> out;
  for (const Field<SummaryRow>& f : kSummaryFields) {
    out.push_back(f);
    const std::string_view name = f.name;
    if (name == "period" && columns.anchor) out.push_back(kSummaryAnchorField);
    if (name == "vwap" && columns.sd) {
      out.push_back(kSummarySdField);
      for (std::size_t i = 0; i < columns.band_names.size(); ++i) {
        Field<SummaryRow> band{columns.band_names[i].c_str(), kBoth, nullptr};
        band.value_at = SummaryBand;
        band.arg = static_cast<int>(i);
        out.push_back(band);
      }
    }
  }
  return out;
}

struct DevelopingLine {
  const std::string& period_start;
  const DevelopingRow& row;
  const volprofile::value_area_result* va;  // null while the profile is empty
  const AnchorValue* series;                // null before the first --anchor instant
  const std::string* anchor;                // the series' start as text, with --anchor
  const std::vector<double>* bands;
  const Zone& zone;
  int price_digits;
  Value PriceOf(std::int32_t price) const { return Price{price, price_digits}; }
  Value SeriesPriceOf(double units) const {
    return std::isfinite(units) ? Value(units / std::pow(10.0, price_digits)) : Value();
  }
};

// The point of control and the value area are none while the profile is
// empty; the series' columns while no series has begun.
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
    {"delta", kCsv, [](const DevelopingLine& d) { return Value(d.row.delta); }},
    {"cvd", kCsv,
     [](const DevelopingLine& d) { return d.series ? Value(d.series->cvd) : Value(); }},
    {"vwap", kCsv,
     [](const DevelopingLine& d) { return d.series ? d.SeriesPriceOf(d.series->vwap) : Value(); }},
    {"vwap_sd", kCsv,
     [](const DevelopingLine& d) { return d.series ? d.SeriesPriceOf(d.series->sd) : Value(); }},
};

const Field<DevelopingLine> kDevelopingAnchorField{
    "anchor", kCsv, [](const DevelopingLine& d) { return d.anchor ? Value(*d.anchor) : Value(); }};

Value DevelopingBand(const DevelopingLine& d, int arg) {
  if (d.series == nullptr) return Value();
  const double k = (*d.bands)[static_cast<std::size_t>(arg / 2)];
  return d.SeriesPriceOf(arg % 2 == 0 ? BandUpper(*d.series, k) : BandLower(*d.series, k));
}

// The developing fields: the anchor after the period, the bands last.
std::vector<Field<DevelopingLine>> DevelopingFields(const SeriesColumns& columns) {
  std::vector<Field<DevelopingLine>> out;
  for (const Field<DevelopingLine>& f : kDevelopingFields) {
    out.push_back(f);
    if (std::string_view(f.name) == "period" && columns.anchor)
      out.push_back(kDevelopingAnchorField);
  }
  for (std::size_t i = 0; i < columns.band_names.size(); ++i) {
    Field<DevelopingLine> band{columns.band_names[i].c_str(), kCsv, nullptr};
    band.value_at = DevelopingBand;
    band.arg = static_cast<int>(i);
    out.push_back(band);
  }
  return out;
}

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
    AppendJsonValue(out, f.Of(row));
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

// The summary's lines: one per item and series (one with no series where
// none has begun), each with the relation of its value area to the value area
// of the item before.
class SummaryLines {
 public:
  SummaryLines(const std::vector<SummaryItem>& items, const Zone& zone,
               const SeriesColumns& columns)
      : periods_(SummaryPeriods(items, zone)) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      const SummaryItem& item = items[i];
      const char* relation = nullptr;
      if (i > 0 && item.period != nullptr && item.view->value_area &&
          items[i - 1].view->value_area) {
        relation = ValueAreaRelation(*items[i - 1].view->value_area, *item.view->value_area);
      }
      const PeriodRow* period = item.period ? &periods_[i] : nullptr;
      const std::vector<AnchorValue>* series = item.series;
      if (series == nullptr || series->empty()) {
        rows_.push_back(SummaryRow{*item.view, period, nullptr, nullptr, relation, &columns.bands});
        continue;
      }
      for (const AnchorValue& v : *series) {
        const std::string* anchor = nullptr;
        if (columns.anchor)
          anchors_.push_back(FormatTime(v.start, zone)), anchor = &anchors_.back();
        rows_.push_back(SummaryRow{*item.view, period, &v, anchor, relation, &columns.bands});
      }
    }
  }
  const std::vector<SummaryRow>& rows() const { return rows_; }

 private:
  std::vector<PeriodRow> periods_;
  std::deque<std::string> anchors_;  // stable addresses
  std::vector<SummaryRow> rows_;
};

}  // namespace

SeriesColumns::SeriesColumns(std::vector<double> bands_, bool anchor_, bool sd_)
    : bands(std::move(bands_)), anchor(anchor_), sd(sd_) {
  for (const double k : bands) {
    std::string text;
    AppendDouble(text, k);
    band_names.push_back("vwap_upper_" + text);
    band_names.push_back("vwap_lower_" + text);
  }
}

std::string RenderSummaryCsv(const std::vector<SummaryItem>& items, const Zone& zone,
                             const SeriesColumns& columns) {
  const std::vector<Field<SummaryRow>> fields = SummaryFields(columns);
  const SummaryLines lines(items, zone, columns);
  std::string out;
  bool started = false;
  AppendCsv<SummaryRow>(out, fields, nullptr, started, SummarySide(items));
  out += '\n';
  for (const SummaryRow& row : lines.rows()) {
    started = false;
    AppendCsv<SummaryRow>(out, fields, &row, started);
    out += '\n';
  }
  return out;
}

std::string RenderSummaryJson(const std::vector<SummaryItem>& items, const Zone& zone,
                              const SeriesColumns& columns) {
  const std::vector<Field<SummaryRow>> fields = SummaryFields(columns);
  const SummaryLines lines(items, zone, columns);
  const int digits = items.empty() ? 0 : items.front().view->price_digits;
  std::string out = "{\"price_scale\": 1" + std::string(static_cast<std::size_t>(digits), '0') +
                    ", \"summary\": [";
  bool first = true;
  for (const SummaryRow& row : lines.rows()) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    AppendJsonObject<SummaryRow>(out, fields, row, SummarySide(items));
  }
  out += first ? "]}\n" : "\n]}\n";
  return out;
}

std::string RenderSummaryTable(const std::vector<SummaryItem>& items, const Zone& zone,
                               const SeriesColumns& columns) {
  const std::vector<Field<SummaryRow>> fields = SummaryFields(columns);
  const SummaryLines lines(items, zone, columns);
  int digits = 0;
  for (const SummaryItem& item : items) {
    digits = std::max(
        digits, item.view->precision > 0 ? item.view->precision : DefaultPrecision(*item.view));
  }
  // The period is none on every line without --split, and left out.
  return fields::Table<SummaryRow>(fields, lines.rows(), digits, SummarySide(items));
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

std::string RenderPeriodsCsv(const std::vector<PeriodProfile>& periods, const Zone& zone,
                             const TextPiece& piece) {
  std::string out = CsvHeader(true, !periods.empty() && periods.front().view.side_split);
  for (const PeriodProfile& p : periods) {
    const PeriodRow times = PeriodTimes(p.period, zone);
    AppendBinsCsv(out, p.view, &times);
    if (piece) piece(out);
  }
  return out;
}

std::string RenderPeriodsJson(const std::vector<PeriodProfile>& periods, const Zone& zone,
                              const TextPiece& piece) {
  std::string out = "{\"profiles\": [";
  for (std::size_t i = 0; i < periods.size(); ++i) {
    out += i ? ",\n  {\n" : "\n  {\n";
    AppendJsonMembers<PeriodRow>(out, kPeriodFields, PeriodTimes(periods[i].period, zone), "    ");
    AppendProfileJson(out, periods[i].view, "    ");
    out += "  }";
    if (piece) piece(out);
  }
  out += periods.empty() ? "]}\n" : "\n]}\n";
  return out;
}

struct DevelopingCsv::Fields {
  std::vector<Field<DevelopingLine>> list;
};

DevelopingCsv::DevelopingCsv(const SeriesColumns& columns, const Zone& zone, int price_digits)
    : columns_(columns),
      zone_(zone),
      price_digits_(price_digits),
      fields_(std::make_unique<Fields>(Fields{DevelopingFields(columns_)})) {}

DevelopingCsv::~DevelopingCsv() = default;

std::string DevelopingCsv::Header() const {
  std::string out;
  bool started = false;
  AppendCsv<DevelopingLine>(out, fields_->list, nullptr, started);
  return out + '\n';
}

void DevelopingCsv::Append(std::string& out, const std::string& period_start,
                           const DevelopingRow& row) const {
  const volprofile::value_area_result* va = row.value_area ? &*row.value_area : nullptr;
  const auto line = [&](const AnchorValue* series) {
    std::string anchor;
    if (series != nullptr && columns_.anchor) anchor = FormatTime(series->start, zone_);
    const DevelopingLine d{
        period_start,    row,   va,           series, series && columns_.anchor ? &anchor : nullptr,
        &columns_.bands, zone_, price_digits_};
    bool started = false;
    AppendCsv<DevelopingLine>(out, fields_->list, &d, started);
    out += '\n';
  };
  if (row.anchors.empty()) line(nullptr);
  for (const AnchorValue& v : row.anchors) line(&v);
}

}  // namespace vpcli
