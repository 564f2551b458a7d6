// The letter profile's CSV, JSON and text. The row and profile columns each
// come from one table of fields that CSV, JSON and the summary table share.
#include "tpo_render.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "number_text.h"
#include "render.h"
#include "render_fields.h"

namespace vpcli {
namespace {

using fields::Field;
using fields::kBoth;
using fields::kCsv;
using fields::Value;

// References only: the view, profile, row and period text must all outlive the line. The renderers
// build one per row and hand it straight to the field table.
struct RowLine {
  const TpoView& view;
  const TpoProfile& profile;
  const TpoRow& row;
  const std::string& period;  // the profile's start
};

// Unlike RowLine this owns its period text, because RenderTpoSummaryTable collects the lines in a
// vector that lives past the loop that formats them. The view and profile are still references.
struct ProfileLine {
  const TpoView& view;
  const TpoProfile& profile;
  std::string period;
};

Value PriceOf(const TpoView& v, std::int32_t p) { return fields::Price{p, v.price_digits}; }
Value Count(std::int64_t n) { return Value(static_cast<long long>(n)); }
// The test is for presence, not for a nonzero index, so period 0 gives "A" and only a missing
// period gives an empty value.
Value LabelOf(const std::optional<std::int64_t>& k) { return k ? Value(TpoLabel(*k)) : Value(); }

// period leads each CSV line; a JSON row sits inside its profile.
const Field<RowLine> kRowFields[] = {
    {"period", kCsv, [](const RowLine& r) { return Value(r.period); }},
    {"price", kBoth, [](const RowLine& r) { return PriceOf(r.view, r.row.low); }},
    {"low", kBoth, [](const RowLine& r) { return PriceOf(r.view, r.row.low); }},
    {"high", kBoth, [](const RowLine& r) { return PriceOf(r.view, r.row.high); }},
    {"letters", kBoth, [](const RowLine& r) { return Value(TpoLetters(r.profile, r.row)); }},
    {"tpo", kBoth, [](const RowLine& r) { return Count(r.row.tpo); }},
    {"volume", kBoth, [](const RowLine& r) { return Value(r.row.volume); }},
};

// The profile record. JSON writes the period's two ends and the single
// prints as objects of their own.
const Field<ProfileLine> kProfileFields[] = {
    {"period", kCsv, [](const ProfileLine& r) { return Value(r.period); }},
    {"tpo_poc", kBoth,
     [](const ProfileLine& r) { return PriceOf(r.view, r.profile.rows[r.profile.poc].low); }},
    {"tpo_va_low", kBoth,
     [](const ProfileLine& r) { return PriceOf(r.view, r.profile.va_price_low); }},
    {"tpo_va_high", kBoth,
     [](const ProfileLine& r) { return PriceOf(r.view, r.profile.va_price_high); }},
    {"ib_low", kBoth,
     [](const ProfileLine& r) {
       // Without an initial balance ib_low keeps its default 0, which would read as a real price,
       // so the field is left empty instead.
       return r.profile.has_ib ? PriceOf(r.view, r.profile.ib_low) : Value();
     }},
    {"ib_high", kBoth,
     [](const ProfileLine& r) {
       return r.profile.has_ib ? PriceOf(r.view, r.profile.ib_high) : Value();
     }},
    {"poor_high", kBoth, [](const ProfileLine& r) { return Value(r.profile.poor_high); }},
    {"poor_low", kBoth, [](const ProfileLine& r) { return Value(r.profile.poor_low); }},
    {"excess_high", kBoth,
     [](const ProfileLine& r) {
       return r.profile.excess_high ? PriceOf(r.view, *r.profile.excess_high) : Value();
     }},
    {"excess_low", kBoth,
     [](const ProfileLine& r) {
       return r.profile.excess_low ? PriceOf(r.view, *r.profile.excess_low) : Value();
     }},
    {"single_prints", kCsv,
     [](const ProfileLine& r) { return Value(SinglePrintsText(r.profile, r.view.price_digits)); }},
    {"open", kBoth, [](const ProfileLine& r) { return PriceOf(r.view, r.profile.open); }},
    {"open_relation", kBoth,
     [](const ProfileLine& r) {
       // An empty Value rather than the empty text OpenRelationName gives for none, so a missing
       // relation is treated like the other absent fields.
       return r.profile.open_relation == OpenRelation::none
                  ? Value()
                  : Value(std::string(OpenRelationName(r.profile.open_relation)));
     }},
    {"ext_up", kBoth,
     [](const ProfileLine& r) { return r.profile.has_ib ? Count(r.profile.ext_up) : Value(); }},
    {"ext_up_by", kBoth, [](const ProfileLine& r) { return LabelOf(r.profile.ext_up_by); }},
    {"ext_down", kBoth,
     [](const ProfileLine& r) { return r.profile.has_ib ? Count(r.profile.ext_down) : Value(); }},
    {"ext_down_by", kBoth, [](const ProfileLine& r) { return LabelOf(r.profile.ext_down_by); }},
    {"tpo", kBoth, [](const ProfileLine& r) { return Count(r.profile.tpo); }},
    {"periods", kBoth,
     [](const ProfileLine& r) {
       return Count(static_cast<std::int64_t>(r.profile.periods.size()));
     }},
    {"volume", kBoth, [](const ProfileLine& r) { return Value(r.profile.volume); }},
};

// AppendProfileTable measures its volume column and prints its cells through this one function
// with the same precision, which keeps the column as wide as its widest entry.
std::string Number(double value, int precision) {
  return precision > 0 ? FormatSignificant(value, precision) : FormatDouble(value);
}

// Text already as wide as w or wider is returned whole, never cut. The comparison guards the
// unsigned subtraction: w = 5 and n = 7 would otherwise wrap to an enormous fill. With right set
// the blanks go in front.
std::string Pad(const std::string& s, std::size_t w, bool right) {
  const std::size_t n = DisplayWidth(s);
  const std::string fill(w > n ? w - n : 0, ' ');
  return right ? fill + s : s + fill;
}

std::string Rows(std::int64_t n) { return std::to_string(n) + (n == 1 ? " row" : " rows"); }

// Hours and minutes of the local clock.
std::string ClockText(TimeNs t, const Zone& zone) {
  // Whole minutes since local midnight, seconds dropped: 09:30 is 570 minutes, so h = 9 and m =
  // 30, written digit by digit as 09:30.
  const std::int64_t minutes = zone.ToLocal(t).time_of_day / kNsPerMinute;
  const auto h = static_cast<int>(minutes / 60), m = static_cast<int>(minutes % 60);
  return std::string{static_cast<char>('0' + h / 10), static_cast<char>('0' + h % 10), ':',
                     static_cast<char>('0' + m / 10), static_cast<char>('0' + m % 10)};
}

// Appends one profile: a heading, the rows from the highest price down, then the lines on the
// open, initial balance, value area and single prints. The profile needs at least one row, since
// poc, va_low and va_high are used as positions in p.rows without a check.
void AppendProfileTable(std::string& out, const TpoView& v, const TpoProfile& p) {
  const int digits = v.price_digits;
  const Zone& zone = *v.zone;
  // The clock time shown for A is the profile's start, because letter k starts at period.start + k
  // x period.
  out += "profile " + FormatTime(p.period.start, zone) + " to " + FormatTime(p.period.end, zone) +
         ": letters of " + FormatLength(v.period) + " from A at " +
         ClockText(p.period.start, zone) + "\n";
  // The starting widths are the lengths of the headings price, letters, tpo and volume. The pass
  // below widens them over all rows before anything is printed, so every line uses the same
  // columns.
  std::size_t wp = 5, wl = 7, wt = 3, wv = 6;
  for (const TpoRow& r : p.rows) {
    wp = std::max(wp, FormatPrice(r.low, digits).size());
    // Labels are plain letters and digits, so the byte count is also the width on screen.
    wl = std::max(wl, TpoLetters(p, r).size());
    wt = std::max(wt, std::to_string(r.tpo).size());
    wv = std::max(wv, Number(r.volume, v.precision).size());
  }
  out += Pad("price", wp, true) + "  IB VA  " + Pad("letters", wl, false) + "  " +
         Pad("tpo", wt, true) + "  " + Pad("volume", wv, true) + "\n";
  // Rows are stored by ascending price, hence the walk from the back. The test compares k before
  // decrementing it, so the body sees size - 1 down to 0 and an empty list never enters it.
  for (std::size_t k = p.rows.size(); k-- > 0;) {
    const TpoRow& r = p.rows[k];
    // Rows of the grid where no period was (with --tpo-fill trades): one
    // line for a few, a count for more.
    if (k + 1 < p.rows.size()) {
      // The number of grid rows strictly between this row and the one printed just above it. Rows
      // 10 and 6 give 3, so 9, 8 and 7 are listed; rows 10 and 5 give 4 and become a single count
      // line. Neighbouring rows give 0 and print nothing.
      const std::int64_t gap = p.rows[k + 1].row - r.row - 1;
      if (gap > 3) {
        out += Pad("", wp, true) + "  ...    (" + Rows(gap) + " without letters)\n";
      } else {
        for (std::int64_t q = p.rows[k + 1].row - 1; q > r.row; --q)
          out += Pad(FormatPrice(v.rows->Bounds(q).first, digits), wp, true) + "\n";
      }
    }
    // A row counts as inside only when both of its bounds lie within the initial balance.
    const bool in_ib = p.has_ib && r.low >= p.ib_low && r.high <= p.ib_high;
    // The point of control is tested first; otherwise its row would show * when it lies in the
    // value area. These are positions in p.rows, not grid row numbers.
    const char va = k == p.poc ? '>' : (k >= p.va_low && k <= p.va_high) ? '*' : ' ';
    std::string line = Pad(FormatPrice(r.low, digits), wp, true) + "   " + (in_ib ? '|' : ' ') +
                       "  " + va + "  " + Pad(TpoLetters(p, r), wl, false) + "  " +
                       Pad(std::to_string(r.tpo), wt, true) + "  " +
                       Pad(Number(r.volume, v.precision), wv, true);
    if (k == p.poc) line += "  POC";
    if (r.tpo == 1) line += "  single";
    out += line + "\n";
  }
  out += "open " + FormatPrice(p.open, digits);
  out += p.open_relation == OpenRelation::none
             ? std::string(" (no profile before it)")
             : std::string(" (") + OpenRelationName(p.open_relation) + " the previous value area)";
  out += "; " + Counted(p.periods.size(), "period") + ", " +
         Counted(static_cast<unsigned long long>(p.tpo), "letter") + ", volume " +
         Number(p.volume, v.precision) + "\n";
  if (p.has_ib) {
    // The initial balance's periods, up to the profile's last one (--ib may
    // ask for more than the profile has).
    const std::int64_t in_profile =
        v.period > 0 ? (p.period.end - p.period.start + v.period - 1) / v.period : v.ib;
    // The division above rounds up, so a shorter last period still counts, and the - 1 turns a
    // count into a letter index. A 45 minute profile with 30 minute letters has 2 periods, so --ib
    // 5 gives index 1 and the text "A to B". A zero period skips the division and leaves v.ib as
    // the limit.
    const std::int64_t ib_last = std::min<std::int64_t>(v.ib, in_profile) - 1;
    // The extension sizes are always printed, even as 0 rows; the letter in brackets follows only
    // when some period reached beyond that side.
    out += "IB " + FormatPrice(p.ib_low, digits) + " to " + FormatPrice(p.ib_high, digits) + " (" +
           (ib_last == 0 ? "A" : "A to " + TpoLabel(ib_last)) + "); extension up " +
           Rows(p.ext_up) + (p.ext_up_by ? " (" + TpoLabel(*p.ext_up_by) + ")" : "") + ", down " +
           Rows(p.ext_down) + (p.ext_down_by ? " (" + TpoLabel(*p.ext_down_by) + ")" : "") + "\n";
  } else {
    out += "IB none: no trade in its periods\n";
  }
  // Both ends are included. The printed bounds may reach past these rows with --va-gaps zero, but
  // the rows out there hold no letters, so the count is unaffected. It is what the area really
  // holds, while the fraction printed after it is the share that was asked for.
  std::int64_t va_letters = 0;
  for (std::size_t k = p.va_low; k <= p.va_high; ++k) va_letters += p.rows[k].tpo;
  out += "TPO POC " + FormatPrice(p.rows[p.poc].low, digits) + "; value area " +
         FormatPrice(p.va_price_low, digits) + " to " + FormatPrice(p.va_price_high, digits) +
         " (" + std::to_string(va_letters) + " of " +
         Counted(static_cast<unsigned long long>(p.tpo), "letter") + ", " +
         FractionText(v.value_area) + ")\n";
  // The single print part always writes something, even when there are none, so each later note
  // can start with "; " without checking whether it is the first.
  std::string notes;
  if (!p.single_prints.empty()) {
    notes += "single prints";
    for (std::size_t i = 0; i < p.single_prints.size(); ++i) {
      const TpoRun& s = p.single_prints[i];
      notes += std::string(i == 0 ? " " : ", ") + FormatPrice(s.low, digits) + " to " +
               FormatPrice(s.high, digits) + " (" + Rows(s.rows) + ")";
    }
  } else {
    notes += "no single prints";
  }
  if (p.excess_high) notes += "; excess high from " + FormatPrice(*p.excess_high, digits);
  if (p.excess_low) notes += "; excess low up to " + FormatPrice(*p.excess_low, digits);
  if (p.poor_high) notes += "; poor high";
  if (p.poor_low) notes += "; poor low";
  out += notes + "\n";
}

}  // namespace

// Each run becomes low..high:rows, with a space between runs, so that the whole list fits in one
// CSV field. No runs give an empty text.
std::string SinglePrintsText(const TpoProfile& p, int price_digits) {
  std::string out;
  for (const TpoRun& s : p.single_prints) {
    if (!out.empty()) out += ' ';
    AppendPrice(out, s.low, price_digits);
    out += "..";
    AppendPrice(out, s.high, price_digits);
    out += ':' + std::to_string(s.rows);
  }
  return out;
}

std::string RenderTpoCsv(const TpoView& view) {
  std::string out;
  bool started = false;
  // The null record asks for the header line, which is written even when there are no profiles.
  fields::AppendCsv<RowLine>(out, kRowFields, nullptr, started);
  out += '\n';
  for (const TpoProfile& p : *view.profiles) {
    // Formatted once for all the profile's rows, and kept in a named string because each RowLine
    // refers to it.
    const std::string period = FormatTime(p.period.start, *view.zone);
    for (const TpoRow& r : p.rows) {
      // AppendCsv takes this flag by reference, so it has to be cleared before every new line.
      started = false;
      const RowLine line{view, p, r, period};
      fields::AppendCsv<RowLine>(out, kRowFields, &line, started);
      out += '\n';
    }
  }
  return out;
}

std::string RenderTpoSummaryCsv(const TpoView& view) {
  std::string out;
  bool started = false;
  fields::AppendCsv<ProfileLine>(out, kProfileFields, nullptr, started);
  out += '\n';
  for (const TpoProfile& p : *view.profiles) {
    started = false;
    const ProfileLine line{view, p, FormatTime(p.period.start, *view.zone)};
    fields::AppendCsv<ProfileLine>(out, kProfileFields, &line, started);
    out += '\n';
  }
  return out;
}

std::string RenderTpoSummaryTable(const TpoView& view) {
  std::vector<ProfileLine> lines;
  lines.reserve(view.profiles->size());
  double largest = 0;
  for (const TpoProfile& p : *view.profiles) {
    lines.push_back(ProfileLine{view, p, FormatTime(p.period.start, *view.zone)});
    // A NaN or infinite volume is left out so that it cannot decide the digits. A largest volume
    // of 1234567.8 has 7 whole digits and gives 7; 250 has 3 and is raised to 6.
    if (std::isfinite(p.volume)) largest = std::max(largest, std::fabs(p.volume));
  }
  // As the profile's table: --precision, else the digits of the largest
  // whole volume, from 6 to 10.
  const int digits =
      view.precision > 0
          ? view.precision
          : std::clamp(static_cast<int>(FormatDouble(std::floor(largest)).size()), 6, 10);
  return fields::Table<ProfileLine>(kProfileFields, lines, digits);
}

// With rows false each profile keeps its summary fields and single prints, but letter_periods and
// rows are left out.
std::string RenderTpoJson(const TpoView& view, bool rows) {
  const Zone& zone = *view.zone;
  // The scale is a 1 followed by one zero per price digit: 2 digits give 100.
  std::string out = "{\"price_scale\": 1" +
                    std::string(static_cast<std::size_t>(view.price_digits), '0') +
                    ", \"letter_period\": \"" + FormatStep(view.period) + "\", \"profiles\": [";
  bool first_profile = true;
  for (const TpoProfile& p : *view.profiles) {
    out += first_profile ? "\n  {" : ",\n  {";
    first_profile = false;
    out += "\"period_start\": \"" + FormatTime(p.period.start, zone) + "\", \"period_end\": \"" +
           FormatTime(p.period.end, zone) + "\", ";
    // The period text can stay empty, as that column is written to CSV only and both ends of the
    // period were written just above.
    fields::AppendJsonFields<ProfileLine>(out, kProfileFields, ProfileLine{view, p, {}});
    out += ",\n   \"single_prints\": [";
    for (std::size_t i = 0; i < p.single_prints.size(); ++i) {
      const TpoRun& s = p.single_prints[i];
      out += i == 0 ? "{\"low\": " : ", {\"low\": ";
      AppendPrice(out, s.low, view.price_digits);
      out += ", \"high\": ";
      AppendPrice(out, s.high, view.price_digits);
      out += ", \"rows\": " + std::to_string(s.rows) + "}";
    }
    out += ']';
    if (rows) {
      out += ",\n   \"letter_periods\": [";
      for (std::size_t i = 0; i < p.periods.size(); ++i) {
        const TpoPeriod& q = p.periods[i];
        out += i == 0 ? "{" : ", {";
        // The letter comes from the period's own index, not from its position i. Periods without
        // trades are absent from the list, so indexes 0 and 2 give A and then C.
        out += "\"letter\": \"" + TpoLabel(q.index) + "\", \"start\": \"" +
               FormatTime(q.start, zone) + "\", \"end\": \"" + FormatTime(q.end, zone) +
               "\", \"low\": ";
        AppendPrice(out, q.low, view.price_digits);
        out += ", \"high\": ";
        AppendPrice(out, q.high, view.price_digits);
        out += '}';
      }
      out += "],\n   \"rows\": [";
      // RowLine must refer to some string, although the JSON rows never write the period column.
      const std::string none;
      for (std::size_t i = 0; i < p.rows.size(); ++i) {
        out += i == 0 ? "{" : ",\n            {";
        fields::AppendJsonFields<RowLine>(out, kRowFields, RowLine{view, p, p.rows[i], none});
        out += '}';
      }
      out += ']';
    }
    out += '}';
  }
  // With no profiles the brackets close directly as []; otherwise the closing bracket goes on its
  // own line.
  out += view.profiles->empty() ? "]}\n" : "\n]}\n";
  return out;
}

std::string RenderTpoTable(const TpoView& view) {
  std::string out;
  for (const TpoProfile& p : *view.profiles) {
    if (!out.empty()) out += '\n';
    AppendProfileTable(out, view, p);
  }
  // The legend comes once, after all profiles, and must match the marks AppendProfileTable puts in
  // the IB and VA columns.
  out += "(highest price first; | initial balance, * value area, > TPO point of control)\n";
  return out;
}

}  // namespace vpcli
