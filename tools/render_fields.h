// Records as tables of fields: each CSV column, JSON member and table column
// comes from one entry (its name, the formats that carry it, how to take its
// value from a row), and each format writes a value its own way. The
// profile's outputs (render_data.cpp) and the footprint's
// (footprint_render.cpp) are written through these.
#ifndef VOLPROFILE_TOOLS_RENDER_FIELDS_H
#define VOLPROFILE_TOOLS_RENDER_FIELDS_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "number_text.h"
#include "render.h"

namespace vpcli::fields {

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
// A field made at run time (one VWAP band of several) takes its value from
// value_at with its own arg instead; its name must outlive the field.
template <class Row>
struct Field {
  const char* name;
  unsigned formats;  // Formats bits
  Value (*value)(const Row&);
  const char* side_name = nullptr;
  Value (*value_at)(const Row&, int) = nullptr;
  int arg = 0;
  const char* NameFor(bool side) const { return side && side_name != nullptr ? side_name : name; }
  Value Of(const Row& row) const { return value_at != nullptr ? value_at(row, arg) : value(row); }
};

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

inline void AppendCsvValue(std::string& out, const Value& value) {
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
inline void AppendJsonDouble(std::string& out, double d) {
  if (std::isfinite(d)) {
    AppendDouble(out, d);
  } else {
    out += "null";
  }
}

inline void AppendJsonValue(std::string& out, const Value& value) {
  std::visit(Overloaded{[&](std::monostate) { out += "null"; },
                        [&](const Price& p) { AppendPrice(out, p.value, p.digits); },
                        [&](double d) { AppendJsonDouble(out, d); },
                        [&](const Fixed& f) { AppendJsonDouble(out, f.value); },
                        [&](long long n) { out += std::to_string(n); },
                        [&](bool b) { out += b ? "true" : "false"; },
                        // the texts are times and fixed words, with nothing to escape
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
      AppendCsvValue(out, f.Of(*row));
    }
  }
}

// "name": value, ... of the fields JSON carries, without the braces.
template <class Row>
void AppendJsonFields(std::string& out, std::span<const Field<Row>> fields, const Row& row,
                      bool side = false) {
  bool first = true;
  for (const Field<Row>& f : fields) {
    if ((f.formats & kJson) == 0) continue;
    out += first ? "\"" : ", \"";
    first = false;
    out += f.NameFor(side);
    out += "\": ";
    AppendJsonValue(out, f.Of(row));
  }
}

// {"name": value, ...} of the fields JSON carries.
template <class Row>
void AppendJsonObject(std::string& out, std::span<const Field<Row>> fields, const Row& row,
                      bool side = false) {
  out += '{';
  AppendJsonFields(out, fields, row, side);
  out += '}';
}

// The text a table shows for a value: prices as decimals, volumes rounded to
// `digits` significant digits as the profile's table does, none as "-".
inline std::string TableText(const Value& value, int digits) {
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

// The rows as a table: a line of names, then a line per row, each column
// right-aligned to its widest cell; a field that is none on every row is
// left out.
template <class Row>
std::string Table(std::span<const Field<Row>> fields, const std::vector<Row>& rows, int digits,
                  bool side = false) {
  std::vector<std::vector<std::string>> columns;
  for (const Field<Row>& f : fields) {
    std::vector<std::string> cells{f.NameFor(side)};
    bool any = false;
    for (const Row& row : rows) {
      const Value value = f.Of(row);
      any = any || !std::holds_alternative<std::monostate>(value);
      cells.push_back(TableText(value, digits));
    }
    if (any) columns.push_back(std::move(cells));
  }
  std::string out;
  for (std::size_t line = 0; line <= rows.size(); ++line) {
    std::string text;
    for (const std::vector<std::string>& cells : columns) {
      std::size_t width = 0;
      for (const std::string& c : cells) width = std::max(width, DisplayWidth(c));
      text.append(width + 2 - DisplayWidth(cells[line]), ' ');
      text += cells[line];
    }
    // A last column empty on this row leaves no blanks at the line's end.
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out += text + '\n';
  }
  return out;
}

}  // namespace vpcli::fields

#endif  // VOLPROFILE_TOOLS_RENDER_FIELDS_H
