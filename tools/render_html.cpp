/*
 * Turns profiles, footprints and TPO profiles into JSON text and sets that text into a fixed HTML
 * page. HtmlData, HtmlFootprintData and HtmlTpoData each build one object with a title, a subtitle
 * and a "periods" array whose entries share most member names, so the three kinds have a common
 * shape. RenderHtml then puts such a text where the page has its marker. Prices stay integers
 * throughout, with "digits" stating the decimals, and price lists are written as differences to
 * keep them short. The functions append to a string in member order, so separators and closing
 * braces depend on what was written just before.
 */
#include "render_html.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "anchors.h"
#include "levels.h"
#include "number_text.h"
#include "render_svg.h"

namespace vpcli {
namespace {

// The page with its marker for the data (generated from html_page.html).
#include "html_page.inc"

// RenderHtml cuts the page at the first occurrence of this text and drops the marker itself, so
// the page template and this constant must change together.
constexpr std::string_view kDataMarker = "<!--VOLPROFILE-DATA-->";

// A JSON string; <, > and & as \u escapes, so that no "</script>" or "<!--"
// can appear in the page's data, and bytes that are not UTF-8 as U+FFFD
// (through XmlEscape's check, then undoing its entities).
void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char ch : text) {
    // Where char is signed, a byte of 0x80 or more would be negative and pass the test for control
    // characters below. As unsigned it reaches the plain copy, so multi-byte UTF-8 goes through
    // unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        if (c < 0x20 || c == '<' || c == '>' || c == '&') {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// Text made well-formed UTF-8 (malformed bytes as U+FFFD), entities undone.
std::string CleanText(std::string_view text) {
  const std::string xml = XmlEscape(text);
  std::string out;
  out.reserve(xml.size());
  for (std::size_t i = 0; i < xml.size(); ++i) {
    if (xml[i] != '&') {
      out += xml[i];
      continue;
    }
    // Relies on XmlEscape leaving no bare '&', so that each one found starts an entity ending in
    // ';'. For "&lt;" at i = 0, semi is 3, the entity is 4 characters long, and setting i to 3
    // lets the loop go on after it.
    const std::size_t semi = xml.find(';', i);
    const std::string_view entity(xml.data() + i, semi - i + 1);
    // Whatever is not one of the three named entities becomes a double quote, so a further entity
    // from XmlEscape would need its own case here.
    out += entity == "&amp;" ? '&' : entity == "&lt;" ? '<' : entity == "&gt;" ? '>' : '"';
    i = semi;
  }
  return out;
}

// JSON has no NaN or infinity, so an undefined figure, such as a VWAP without volume, must become
// null or the whole text would fail to parse.
void AppendNumber(std::string& out, double v) {
  if (std::isfinite(v)) {
    AppendDouble(out, v);
  } else {
    out += "null";
  }
}

// Writes a leading comma, so the object must already hold a member. Calls value once per position
// in ascending order; the callbacks that write price differences keep the previous price between
// calls and depend on that order.
template <class F>
void AppendArray(std::string& out, const char* name, int n, F value) {
  out += ",\"";
  out += name;
  out += "\":[";
  for (int pos = 0; pos < n; ++pos) {
    if (pos > 0) out += ',';
    value(pos);
  }
  out += ']';
}

// The VWAP bands of a period: vwap + k sd and vwap - k sd for each k.
void AppendBands(std::string& out, const AnchorValue& v, const std::vector<double>& bands) {
  out += ",\"bands\":[";
  bool first = true;
  for (const double k : bands) {
    for (const int sign : {1, -1}) {
      const double price = sign > 0 ? BandUpper(v, k) : BandLower(v, k);
      // A skipped band leaves no gap or null, so the array can hold fewer than two entries per k.
      // That is also why the comma follows a flag and not the loop position.
      if (!std::isfinite(price)) continue;
      if (!first) out += ',';
      first = false;
      std::string name = sign > 0 ? "+" : "\u2212";
      AppendDouble(name, k);
      out += "{\"name\":";
      AppendJsonString(out, name + " sd");
      out += ",\"price\":";
      AppendDouble(out, price);
      out += '}';
    }
  }
  out += ']';
}

// The text must end with the period's own '}', because HtmlData removes that last character to add
// further members. Anything appended after the brace would break that.
void AppendPeriod(std::string& out, const ProfileView& v, const std::string& label) {
  const int n = v.profile->fnGetSize();
  out += "{\"label\":";
  AppendJsonString(out, CleanText(label));
  // Starting from 0 makes the first entry the absolute price and the others steps from the one
  // before: 1000, 1001, 1005 is written as 1000, 1, 4.
  std::int64_t last = 0;
  bool ranges_low = false, ranges_high = false;
  for (int pos = 0; pos < n; ++pos) {
    const CSession& b = BinAt(v, pos);
    // The two bounds are taken with min and max, so a bin whose m_lLow lies above its m_lHigh
    // still gives a proper range. One bin that differs from its reference price is enough to write
    // the list for all bins, keeping positions aligned with "p".
    ranges_low = ranges_low || std::min(b.m_lLow, b.m_lHigh) != b.m_lPrice;
    ranges_high = ranges_high || std::max(b.m_lLow, b.m_lHigh) != b.m_lPrice;
  }
  AppendArray(out, "p", n, [&](int pos) {
    const std::int64_t price = BinAt(v, pos).m_lPrice;
    out += std::to_string(price - last);
    last = price;
  });
  // Each range as offsets from the reference price, left out when every
  // bin is a single price.
  if (ranges_low) {
    AppendArray(out, "lo", n, [&](int pos) {
      const CSession& b = BinAt(v, pos);
      // Widened to 64 bits before the subtraction, so that distant 32-bit values cannot overflow.
      // A bin at 100 reaching down to 98 gives -2.
      out += std::to_string(std::int64_t{std::min(b.m_lLow, b.m_lHigh)} - b.m_lPrice);
    });
  }
  if (ranges_high) {
    AppendArray(out, "hi", n, [&](int pos) {
      const CSession& b = BinAt(v, pos);
      out += std::to_string(std::int64_t{std::max(b.m_lLow, b.m_lHigh)} - b.m_lPrice);
    });
  }
  AppendArray(out, "v", n, [&](int pos) { AppendNumber(out, BinAt(v, pos).m_dVolume); });
  AppendArray(out, "a", n, [&](int pos) { AppendNumber(out, BinAt(v, pos).m_dAccumA); });
  AppendArray(out, "b", n, [&](int pos) { AppendNumber(out, BinAt(v, pos).m_dAccumB); });
  out += ",\"poc\":" + (v.poc ? std::to_string(*v.poc) : std::string("null"));
  if (v.value_area) {
    out += ",\"va_lo\":" + std::to_string(v.value_area->low) +
           ",\"va_hi\":" + std::to_string(v.value_area->high) +
           ",\"va_low\":" + std::to_string(v.value_area->price_low) +
           ",\"va_high\":" + std::to_string(v.value_area->price_high);
  } else {
    out += ",\"va_lo\":null,\"va_hi\":null,\"va_low\":null,\"va_high\":null";
  }
  out += ",\"vwap\":";
  AppendNumber(out, v.vwap);
  out += ",\"volume\":";
  AppendNumber(out, v.totals.volume);
  // The names are the same whether or not a side column was read; the top-level "side" flag tells
  // which meaning the two quantities have.
  out += ",\"buy\":";
  AppendNumber(out, v.totals.accum_a);
  out += ",\"sell\":";
  AppendNumber(out, v.totals.accum_b);
  out += '}';
}

std::string Subtitle(const std::vector<PeriodProfile>& periods, const HtmlInfo& info) {
  long long bins = 0;
  double volume = 0;
  for (const PeriodProfile& p : periods) {
    bins += p.view.totals.bins;
    volume += p.view.totals.volume;
  }
  // A volume given by the caller replaces the sum over the periods, while the row count always
  // comes from the periods.
  volume = info.volume.value_or(volume);
  if (bins == 0) return "no trades";  // a followed file before its first trade
  // With three periods of 40 bins each the text starts "3 periods, 120 rows, volume"; without a
  // split it starts at the row count.
  std::string s = info.split ? std::to_string(periods.size()) +
                                   (periods.size() == 1 ? " period, " : " periods, ")
                             : std::string();
  s += std::to_string(bins) + (bins == 1 ? " row" : " rows") + ", volume " + ShortVolume(volume);
  if (!periods.empty()) {
    const ProfileView& v = periods.front().view;
    // A single profile has one VWAP to quote. With a split each period has its own, so only the
    // anchor's name can stand for them all.
    if (!info.split && std::isfinite(v.vwap)) s += ", VWAP " + VwapText(v);
    if (!info.split && !v.anchored_vwap.empty()) s += ", VWAP " + v.anchored_vwap;
    if (info.split && info.overlay != nullptr && info.overlay->series != nullptr &&
        !info.overlay->anchor.empty())
      s += ", VWAP " + info.overlay->anchor;
    s += ", value area " + FractionText(v.value_area_fraction);
  }
  return s;
}

}  // namespace

std::string HtmlData(const std::vector<PeriodProfile>& periods, const HtmlInfo& info) {
  // One period with a side split sets the flag for the whole page, since the flag is written once
  // and not per period.
  const bool side = std::any_of(periods.begin(), periods.end(),
                                [](const PeriodProfile& p) { return p.view.side_split; });
  const int digits = periods.empty() ? 0 : periods.front().view.price_digits;
  std::string out = "{\"digits\":" + std::to_string(digits) + ",\"title\":";
  AppendJsonString(out, CleanText(info.title));
  out += ",\"subtitle\":";
  AppendJsonString(out, Subtitle(periods, info));
  // Kept at 1 or more, so an unset row size of 0 never reaches the page as a zero height.
  out += ",\"row_size\":" + std::to_string(std::max<std::int64_t>(1, info.row_size));
  out += std::string(",\"side\":") + (side ? "true" : "false");
  out += std::string(",\"live\":") + (info.live ? "true" : "false");
  out += ",\"periods\":[";
  for (std::size_t i = 0; i < periods.size(); ++i) {
    if (i > 0) out += ',';
    const std::string label = info.split && info.zone != nullptr
                                  ? PeriodLabel(periods[i].period, info.split_rule, *info.zone)
                                  : std::string();
    AppendPeriod(out, periods[i].view, label);
    // Each period's own width: with --rows each period has its own.
    out.pop_back();  // the period's closing brace
    // A view without a row size of its own takes the page-wide one: 0 in the view and 25 in info
    // gives 25.
    out += ",\"row_size\":" +
           std::to_string(periods[i].view.row_size > 0 ? periods[i].view.row_size
                                                       : std::max<std::int64_t>(1, info.row_size)) +
           '}';
    const PeriodsOverlay* o = info.overlay;
    // True only if this period has at least one series value; the calls to front() below depend on
    // it, as the overlay may have fewer entries than there are periods.
    const bool series =
        o != nullptr && o->series != nullptr && i < o->series->size() && !(*o->series)[i].empty();
    // With an anchor the member appears on each period, as null where no finite value exists;
    // without an anchor it is absent.
    if (o != nullptr && o->series != nullptr && !o->anchor.empty()) {
      // The line the page draws as the period's VWAP: the anchored series'
      // (none before the first anchor).
      out.pop_back();
      out += ",\"anchored_vwap\":";
      if (series && std::isfinite((*o->series)[i].front().vwap)) {
        AppendDouble(out, (*o->series)[i].front().vwap);
      } else {
        out += "null";
      }
      out += '}';
    }
    // Bands are drawn around the first series only, even if the period holds several.
    if (series && !o->bands.empty()) {
      out.pop_back();  // the period's closing brace
      AppendBands(out, (*o->series)[i].front(), o->bands);
      out += '}';
    }
  }
  out += ']';
  // The member is left out without levels to show, but a present, empty list gives an empty array.
  if (info.overlay != nullptr && info.overlay->levels != nullptr) {
    out += ",\"levels\":[";
    bool first = true;
    for (const Level& l : *info.overlay->levels) {
      if (!first) out += ',';
      first = false;
      out += "{\"kind\":\"" + std::string(KindName(l.kind)) +
             "\",\"price\":" + std::to_string(l.price) + ",\"low\":" + std::to_string(l.low) +
             ",\"high\":" + std::to_string(l.high) + ",\"period\":" + std::to_string(l.period) +
             ",\"touched_in\":" +
             (l.touched_in ? std::to_string(*l.touched_in) : std::string("null")) + "}";
    }
    out += ']';
  }
  out += '}';
  return out;
}

// Wraps the view as the only period and clears split on a copy of info, so the label stays empty
// and the subtitle takes its single-profile form. The caller's info is unchanged.
std::string HtmlData(const ProfileView& view, const HtmlInfo& info) {
  HtmlInfo one = info;
  one.split = false;
  return HtmlData(std::vector<PeriodProfile>{PeriodProfile{Period{}, view}}, one);
}

std::string HtmlFootprintData(const FootprintView& view, const HtmlInfo& info) {
  const Footprint& fp = *view.footprint;
  std::string out =
      "{\"kind\":\"footprint\",\"digits\":" + std::to_string(view.price_digits) + ",\"title\":";
  AppendJsonString(out, CleanText(info.title));
  double volume = 0;
  for (const FootprintBar& b : fp.bars) volume += b.volume;
  out += ",\"subtitle\":";
  AppendJsonString(out, std::to_string(fp.bars.size()) +
                            (fp.bars.size() == 1 ? " bar, " : " bars, ") +
                            Counted(fp.cells.size(), "cell") + ", volume " + ShortVolume(volume));
  out += ",\"row_size\":" + std::to_string(std::max<std::int64_t>(1, info.row_size));
  out += std::string(",\"side\":true,\"live\":") + (info.live ? "true" : "false");
  out += ",\"periods\":[";
  const SplitRule steps{SplitRule::Kind::steps, 0};
  for (std::size_t i = 0; i < fp.bars.size(); ++i) {
    const FootprintBar& bar = fp.bars[i];
    const auto n = static_cast<int>(bar.cells);
    // The cells of all bars lie in one array, and a bar owns a run of it: first_cell 40 with 3
    // cells means entries 40 to 42.
    const auto cell = [&](int k) -> const FootprintCell& {
      return fp.cells[bar.first_cell + static_cast<std::size_t>(k)];
    };
    if (i > 0) out += ',';
    const std::string label =
        view.zone != nullptr ? PeriodLabel(Period{bar.start, bar.end, 0}, steps, *view.zone) : "";
    out += "{\"label\":";
    AppendJsonString(out, label);
    std::int64_t last = 0;
    AppendArray(out, "p", n, [&](int k) {
      out += std::to_string(cell(k).price - last);
      last = cell(k).price;
    });
    // Unlike the profile's periods, both range lists are written even when each cell is a single
    // price.
    AppendArray(out, "lo", n,
                [&](int k) { out += std::to_string(std::int64_t{cell(k).low} - cell(k).price); });
    AppendArray(out, "hi", n,
                [&](int k) { out += std::to_string(std::int64_t{cell(k).high} - cell(k).price); });
    AppendArray(out, "v", n, [&](int k) { AppendNumber(out, cell(k).volume); });
    AppendArray(out, "a", n, [&](int k) { AppendNumber(out, cell(k).buy); });
    AppendArray(out, "b", n, [&](int k) { AppendNumber(out, cell(k).sell); });
    AppendArray(out, "bt", n, [&](int k) { out += std::to_string(cell(k).buy_trades); });
    AppendArray(out, "st", n, [&](int k) { out += std::to_string(cell(k).sell_trades); });
    AppendArray(out, "imb", n, [&](int k) { out += std::to_string(cell(k).imbalance); });
    // The bar stores its POC as a price, but the page gets a position in the cell list: prices
    // 500, 501, 502 with POC 501 give 1. No match, as in a bar without cells, gives null.
    int poc = -1;
    for (int k = 0; k < n; ++k) {
      if (cell(k).price == bar.poc) poc = k;
    }
    out += ",\"poc\":" + (poc >= 0 ? std::to_string(poc) : std::string("null"));
    // Bars carry no value area or VWAP here; the nulls keep the member names the same as in a
    // profile's period.
    out += ",\"va_lo\":null,\"va_hi\":null,\"va_low\":null,\"va_high\":null,\"vwap\":null";
    out += ",\"volume\":";
    AppendNumber(out, bar.volume);
    out += ",\"buy\":";
    AppendNumber(out, bar.buy);
    out += ",\"sell\":";
    AppendNumber(out, bar.sell);
    out += ",\"delta\":";
    AppendNumber(out, bar.delta);
    out += ",\"cvd\":";
    AppendNumber(out, bar.cvd);
    // Zones are a run of a shared array too, starting at first_zone; their bounds are written as
    // absolute prices, not as offsets.
    out += ",\"zones\":[";
    for (std::size_t z = 0; z < bar.zones; ++z) {
      const StackedZone& zone = fp.zones[bar.first_zone + z];
      if (z > 0) out += ',';
      out += "{\"side\":\"" + std::string(zone.side == TradeSide::buy ? "buy" : "sell") +
             "\",\"low\":" + std::to_string(zone.low) + ",\"high\":" + std::to_string(zone.high) +
             "}";
    }
    out += "]}";
  }
  out += "]}";
  return out;
}

std::string HtmlTpoData(const TpoView& view, const HtmlInfo& info) {
  const std::vector<TpoProfile>& profiles = *view.profiles;
  std::string out =
      "{\"kind\":\"tpo\",\"digits\":" + std::to_string(view.price_digits) + ",\"title\":";
  AppendJsonString(out, CleanText(info.title));
  std::int64_t letters = 0;
  for (const TpoProfile& p : profiles) letters += p.tpo;
  out += ",\"subtitle\":";
  AppendJsonString(out, std::to_string(profiles.size()) +
                            (profiles.size() == 1 ? " profile, " : " profiles, ") +
                            Counted(static_cast<unsigned long long>(letters), "letter") +
                            ", value area " + FractionText(view.value_area));
  out += ",\"row_size\":" + std::to_string(std::max<std::int64_t>(1, info.row_size));
  out += std::string(",\"side\":false,\"live\":") + (info.live ? "true" : "false");
  out += ",\"periods\":[";
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    const TpoProfile& tp = profiles[i];
    const auto n = static_cast<int>(tp.rows.size());
    const auto row = [&](int k) -> const TpoRow& { return tp.rows[static_cast<std::size_t>(k)]; };
    if (i > 0) out += ',';
    out += "{\"label\":";
    AppendJsonString(out, view.zone != nullptr && info.split
                              ? PeriodLabel(tp.period, view.split, *view.zone)
                              : std::string());
    std::int64_t last = 0;
    // The reference price of a row is its low edge, so only "hi" is needed for the range. Rows 100
    // to 104 and 105 to 109 give "p" 100, 5 and "hi" 4, 4.
    AppendArray(out, "p", n, [&](int k) {
      out += std::to_string(row(k).low - last);
      last = row(k).low;
    });
    AppendArray(out, "hi", n,
                [&](int k) { out += std::to_string(std::int64_t{row(k).high} - row(k).low); });
    // The bar length is the letter count, not volume. Giving all of it to "a" and none to "b"
    // keeps the two adding up to "v"; the traded volume goes out as "vol".
    AppendArray(out, "v", n, [&](int k) { out += std::to_string(row(k).tpo); });
    AppendArray(out, "a", n, [&](int k) { out += std::to_string(row(k).tpo); });
    AppendArray(out, "b", n, [&](int) { out += '0'; });
    AppendArray(out, "vol", n, [&](int k) { AppendNumber(out, row(k).volume); });
    // One inner array per row, taken from the shared marks list: first_mark 5 and tpo 3 give marks
    // 5, 6 and 7.
    AppendArray(out, "marks", n, [&](int k) {
      out += '[';
      for (std::int64_t m = 0; m < row(k).tpo; ++m) {
        if (m > 0) out += ',';
        out += std::to_string(tp.marks[row(k).first_mark + static_cast<std::size_t>(m)]);
      }
      out += ']';
    });
    // Maps each period's index to its label. The index is quoted because JSON member names must be
    // strings.
    out += ",\"letters\":{";
    for (std::size_t k = 0; k < tp.periods.size(); ++k) {
      if (k > 0) out += ',';
      out += "\"" + std::to_string(tp.periods[k].index) + "\":";
      AppendJsonString(out, TpoLabel(tp.periods[k].index));
    }
    out += '}';
    // Without rows the lookups by va_low and va_high would read past an empty vector. Both are row
    // positions, from which the prices are taken: the low edge of the lowest row and the high edge
    // of the highest.
    if (n > 0) {
      out += ",\"poc\":" + std::to_string(tp.poc) + ",\"va_lo\":" + std::to_string(tp.va_low) +
             ",\"va_hi\":" + std::to_string(tp.va_high) +
             ",\"va_low\":" + std::to_string(tp.rows[tp.va_low].low) +
             ",\"va_high\":" + std::to_string(tp.rows[tp.va_high].high);
    } else {
      out += ",\"poc\":null,\"va_lo\":null,\"va_hi\":null,\"va_low\":null,\"va_high\":null";
    }
    // "volume" is the letter count here, matching "v"; the real volume is "traded".
    out += ",\"vwap\":null,\"volume\":" + std::to_string(tp.tpo) + ",\"traded\":";
    AppendNumber(out, tp.volume);
    out += ",\"ib\":" +
           (tp.has_ib ? "[" + std::to_string(tp.ib_low) + "," + std::to_string(tp.ib_high) + "]"
                      : std::string("null"));
    out += '}';
  }
  out += "]}";
  return out;
}

// The data goes in as it is, so it must not contain "</script>"; the escaping of '<' in
// AppendJsonString sees to that for the texts. The application/json type makes browsers keep the
// block as data and not run it.
std::string RenderHtml(std::string_view data) {
  const std::string_view page(kPage, sizeof kPage);
  const std::size_t at = page.find(kDataMarker);
  std::string out;
  // The two script tags take 54 characters, so the 64 extra let the page be built in one
  // allocation.
  out.reserve(page.size() + data.size() + 64);
  out.append(page.substr(0, at));
  out += "<script type=\"application/json\" id=\"vp-data\">";
  out.append(data);
  out += "</script>";
  out.append(page.substr(at + kDataMarker.size()));
  return out;
}

// A positive option wins; otherwise the widest bin decides, so that no bin spans more than one row
// height. An empty profile gives 1.
std::int64_t HtmlRowSize(const ProfileView& view, std::int64_t row_size_option) {
  if (row_size_option > 0) return row_size_option;
  std::int64_t widest = 1;
  const CSessionArray& p = *view.profile;
  for (int pos = 0; pos < p.fnGetSize(); ++pos) {
    const CSession& b = p.fnGetSessionByPrice(pos);
    // Both bounds belong to the bin, hence the + 1: 100 to 104 is 5 wide and a single price is 1.
    // Widening first avoids 32-bit overflow.
    widest = std::max(widest, std::int64_t{b.m_lHigh} - b.m_lLow + 1);
  }
  return widest;
}

}  // namespace vpcli
