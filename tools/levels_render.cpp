/*
 * Renders levels as text in three formats from one table of fields. Each render call first builds
 * a Lines, which formats the times and gathers one LevelLine per level, then passes those records
 * on with kLevelFields. The records only point into Lines and the caller's levels, so both must
 * live until the text is made.
 */
#include "levels_render.h"

#include <string>

#include "render_fields.h"

namespace vpcli {
namespace {

using fields::Field;
using fields::kBoth;
using fields::Price;
using fields::Value;

struct LevelLine {
  const Level& level;
  const std::string& period;  // the making period's start
  const std::string* touched_at;
  const std::string* touched_in;
  int digits;
};

// The three renderers share this list, so a changed name or order here alters their output.
// Value() stands for a missing value.
const Field<LevelLine> kLevelFields[] = {
    {"period", kBoth, [](const LevelLine& l) { return Value(l.period); }},
    {"kind", kBoth, [](const LevelLine& l) { return Value(std::string(KindName(l.level.kind))); }},
    {"price", kBoth,
     [](const LevelLine& l) {
       return Value(Price{l.level.price, l.digits});
     }},
    {"low", kBoth,
     [](const LevelLine& l) {
       return Value(Price{l.level.low, l.digits});
     }},
    {"high", kBoth,
     [](const LevelLine& l) {
       return Value(Price{l.level.high, l.digits});
     }},
    {"touched_at", kBoth,
     [](const LevelLine& l) { return l.touched_at ? Value(*l.touched_at) : Value(); }},
    {"touched_in", kBoth,
     [](const LevelLine& l) { return l.touched_in ? Value(*l.touched_in) : Value(); }},
};

// The times as text, once per level, then the lines.
struct Lines {
  // The periods must be the whole list that the levels were found in, as period and touched_in
  // index it; levels itself may be filtered.
  Lines(const std::vector<Level>& levels, const std::vector<Period>& periods, const Zone& zone,
        int digits) {
    starts.reserve(periods.size());
    for (const Period& p : periods) starts.push_back(FormatTime(p.start, zone));
    at.reserve(levels.size());
    // The empty text keeps at[i] in step with levels[i]; the null pointer set below is what marks
    // a naked level.
    for (const Level& l : levels) at.push_back(l.touched_at ? FormatTime(*l.touched_at, zone) : "");
    for (std::size_t i = 0; i < levels.size(); ++i) {
      const Level& l = levels[i];
      // Both starts and at are complete by now; growing them later could leave these pointers
      // dangling.
      lines.push_back(LevelLine{l, starts[l.period], l.touched_at ? &at[i] : nullptr,
                                l.touched_in ? &starts[*l.touched_in] : nullptr, digits});
    }
  }
  std::vector<std::string> starts, at;
  std::vector<LevelLine> lines;
};

}  // namespace

std::string RenderLevelsCsv(const std::vector<Level>& levels, const std::vector<Period>& periods,
                            const Zone& zone, int price_digits) {
  const Lines lines(levels, periods, zone, price_digits);
  std::string out;
  bool started = false;
  fields::AppendCsv<LevelLine>(out, kLevelFields, nullptr, started);
  out += '\n';
  for (const LevelLine& l : lines.lines) {
    // The flag belongs to one row, so the state left by the row before must not carry over.
    started = false;
    fields::AppendCsv<LevelLine>(out, kLevelFields, &l, started);
    out += '\n';
  }
  return out;
}

std::string RenderLevelsJson(const std::vector<Level>& levels, const std::vector<Period>& periods,
                             const Zone& zone, int price_digits) {
  const Lines lines(levels, periods, zone, price_digits);
  // price_digits must not be negative: 2 gives a price_scale of 100, and 0 gives 1.
  std::string out = "{\"price_scale\": 1" +
                    std::string(static_cast<std::size_t>(price_digits), '0') + ", \"levels\": [";
  bool first = true;
  for (const LevelLine& l : lines.lines) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    fields::AppendJsonObject<LevelLine>(out, kLevelFields, l);
  }
  // With no levels the list closes on the same line, as [].
  out += first ? "]}\n" : "\n]}\n";
  return out;
}

std::string RenderLevelsTable(const std::vector<Level>& levels, const std::vector<Period>& periods,
                              const Zone& zone, int price_digits) {
  const Lines lines(levels, periods, zone, price_digits);
  return fields::Table<LevelLine>(kLevelFields, lines.lines, 6);
}

}  // namespace vpcli
