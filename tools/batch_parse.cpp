/*
 * Reads chunks of tick lines, stored bins or single ticks and sums them into bins by group, or
 * collects them as trades, footprints or deferred ticks. Parse splits a chunk into lines and tries
 * FastLine on each; a line it gives up on goes to SlowLine, which uses the full reader. Both end
 * in Emit, which filters by time and picks the destination, except that simple trades go straight
 * to SumTrade. Begin, Take and End do the same for ticks given singly, in that order, and Replay
 * sums ticks that Defer put aside. A parser works on one chunk at a time, because the accumulator,
 * the current result and the last bin are shared by these methods.
 */
#include "batch_parse.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "number_text.h"
#include "volprofile/rows.h"

namespace vpcli {
namespace {

// Leaves out '\r', which FastLine strips from the end of a line by itself.
bool IsBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

char Lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The most fields the fast path looks at; lines whose columns lie further go
// the careful way.
constexpr int kFastFields = 32;

// Every chunk starts at no decimals, so that what it sums does not depend on
// the chunks the worker had before.
constexpr int kNoDigits[kColumns] = {0, 0, 0};

// How often (in lines) a worker looks whether an earlier chunk has failed.
constexpr std::uint32_t kStopCheck = 4096;

}  // namespace

// A low of 100 with a spread of 5 gives 100 to 104. The upper bound is worked out in 64 bits and
// capped, since near the top of the 32-bit range the sum would overflow.
std::pair<std::int32_t, std::int32_t> BucketBounds::Bounds(std::int32_t price) {
  const std::int32_t low = Low(price);
  const std::int32_t spread = fnFindSpreadVerT(price);
  return {low, static_cast<std::int32_t>(std::min<std::int64_t>(
                   std::int64_t{low} + spread - 1, std::numeric_limits<std::int32_t>::max()))};
}

// Fills in the prices only, leaving the quantities to the caller. A row size takes precedence over
// bucket mode; with neither, the bin keeps the range it was summed with.
CSession BinOf(const BinSums& b, std::int64_t row_size, bool bucket_mode, BucketBounds& buckets) {
  CSession bin;
  if (row_size > 0) return volprofile::row_bin(b.first_price, row_size);
  bin.m_lPrice = b.first_price;
  bin.m_lLow = b.low;
  bin.m_lHigh = b.high;
  if (bucket_mode) {
    // The bucket's bounds, widened to a stored bin's own range (a shrunk bin
    // spans several buckets).
    const auto [low, high] = buckets.Bounds(b.first_price);
    bin.m_lLow = std::min(b.low, low);
    bin.m_lHigh = std::max(b.high, high);
  }
  return bin;
}

ChunkParser::ChunkParser(const BatchKeys& keys, const std::atomic<std::uint64_t>& stop)
    : keys_(keys),
      stop_(stop),
      finder_(keys.zone, keys.split, keys.session, keys.developing),
      plain_(!keys.timed && !keys.trades && !keys.tpo && keys.footprint == nullptr) {
  // The squares serve the deviation in developing rows, so other runs do without them.
  acc_.SumSquares(keys.developing > 0);
  if (keys.footprint != nullptr)
    bars_.emplace(keys.zone, keys.footprint->bar, keys.footprint->split, keys.session, keys.from,
                  keys.to);
}

// Does nothing while the chunks come from the same reader. Holding the shared pointer keeps that
// comparison sound: a new reader cannot turn up at the address of a freed one.
void ChunkParser::Use(const std::shared_ptr<const TickReader>& reader) {
  if (source_ == reader) return;
  source_ = reader;
  // A copy of its own, since parsing changes the reader's state (its count of skipped lines) and
  // the shared one is const.
  reader_ = std::make_unique<TickReader>(*reader);
  cols_ = reader_->columns();
  price_digits_ = reader_->config().price_digits;
  // One past the last column in use: time 0, price 1 and volume 2 make 3. Absent columns are
  // negative and do not raise it.
  need_ = 0;
  for (int c : {cols_.price, cols_.volume, cols_.a, cols_.b, cols_.side, cols_.time})
    need_ = std::max(need_, c + 1);
  codes_.clear();
  code_side_.clear();
  for (const SideCode& code : reader_->side_codes()) {
    std::string lower(code.token);
    for (char& ch : lower) ch = Lower(ch);
    codes_.push_back(lower);
    code_side_.push_back(code.buy ? 1 : 2);
  }
  // Takes the codes in lower case, as the loop above leaves them.
  fast_sides_.Set(codes_, code_side_);
}

// Returns 1 for a buy, 2 for a sell and 0 for a text that is no code. Only the text is lowered
// here, as the codes already are.
int ChunkParser::SideOf(std::string_view text) const noexcept {
  for (std::size_t i = 0; i < codes_.size(); ++i) {
    const std::string& code = codes_[i];
    if (code.size() != text.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < code.size() && same; ++k) same = Lower(text[k]) == code[k];
    if (same) return code_side_[i];
  }
  return 0;
}

// A chunk that arrives with an error passes it on unsummed, and stored bins skip the line reading.
// Otherwise the lines are read until the end, a fatal line or a stop; after a fatal line the sums
// cover the lines before it.
ChunkResult ChunkParser::Parse(ChunkJob& job) {
  ChunkResult r;
  r.seq = job.seq;
  r.input = job.input;
  r.first = job.first;
  r.last = job.last;
  r.lines_before = job.lines_before;
  r.bytes_in = job.bytes_in;
  r.reader = job.reader;
  if (job.error) {
    r.error = job.error;
    return r;
  }
  if (job.stored) {
    acc_.Start(kNoDigits);
    // Sum and SumTrade use group 0 without asking when the keys are not timed, so it has to exist
    // before the first bin.
    if (!keys_.timed) acc_.Group(Period{}, 0);  // every bin's group
    AddStored(*job.stored, job.seq, r);
    r.sums = acc_.Finish();
    return r;
  }
  Use(job.reader);
  // FastLine and SumTrade reach the result through this member.
  result_ = &r;
  if (keys_.tpo) r.tpo = std::make_unique<TpoBuilder>(*keys_.tpo);
  acc_.Start(kNoDigits);
  if (keys_.footprint != nullptr)
    r.footprint = std::make_unique<FootprintBuilder>(keys_.footprint->options);
  if (!keys_.timed) acc_.Group(Period{}, 0);  // every tick's group
  // Room for the fast readers to read past the last byte; set, so that
  // what they read there (and mask off) is defined.
  job.bytes.Reserve(kFastPadding);
  std::memset(job.bytes.data() + job.bytes.size(), 0, kFastPadding);
  // Taken after Reserve, which may move the bytes.
  const char* p = job.bytes.data() + job.begin;
  const char* const end = job.bytes.data() + job.bytes.size();
  const auto len = static_cast<std::size_t>(end - p);
  // An empty job has no bytes at all (data() may be null): memchr must not see it.
  has_quote_ = len > 0 && std::memchr(p, '"', len) != nullptr;
  has_nul_ = len > 0 && std::memchr(p, '\0', len) != nullptr;
  // From 1 to 0 is an empty range: every price is below 1 or above 0. So the chunk's first trade
  // looks up its bin instead of reusing a position from the previous chunk's sums.
  last_low_ = 1;
  last_high_ = 0;
  // One pass over the chunk finds the line ends and the separators of the
  // fields the fast path reads; a quote or a NUL in a line sends it the
  // careful way. Where the fast path cannot take any line, the pass looks
  // for line ends only.
  const bool fast = cols_.separator != kBlankRuns && need_ <= kFastFields;
  const char sep = fast ? cols_.separator : '\n';
  StructuralScan scan(p, end, sep, fast && (has_quote_ || has_nul_));
  const char* starts[kFastFields];
  const char* ends[kFastFields];
  std::uint32_t number = 0;
  while (p < end) {
    int n = 0;
    bool odd = false;
    const char* field = p;
    const char* nl = nullptr;
    // Notes each field that a separator closes. The last field of a line has none after it and is
    // left in field: "a,b,c" gives n = 2 with field at c, and FastLine closes it.
    for (const char* at = scan.Next(); at != nullptr; at = scan.Next()) {
      if (*at == '\n') {
        nl = at;
        break;
      }
      if (*at == sep) {
        // Separators past the needed columns store nothing, which also keeps n within the arrays.
        if (n < need_) {
          starts[n] = field;
          ends[n++] = at;
        }
        field = at + 1;
      } else {
        odd = true;
      }
    }
    const char* line_end = nl != nullptr ? nl : end;
    ++number;
    // Only a chunk after the failed one gives up; an earlier one must finish, as its own failure
    // would come first.
    if (number % kStopCheck == 0 && stop_.load(std::memory_order_relaxed) < job.seq) {
      r.abandoned = true;
      return r;
    }
    const std::uint64_t seq = (job.seq << 32) | number;
    // The reader's own number of the line where it is known (a byte order
    // mark counts only on line 1); elsewhere any number but 1 does, since
    // the merge writes the messages.
    const std::uint64_t reader_number = job.first ? job.lines_before + number : number + 1;
    try {
      // The careful reader sees a line only after the fast path declined it, and its false ends
      // the chunk.
      if (!(fast && !odd && FastLine(p, line_end, field, starts, ends, n, seq)) &&
          !SlowLine(std::string_view(p, static_cast<std::size_t>(line_end - p)), number,
                    reader_number, seq, r)) {
        break;
      }
    } catch (const TimeRangeError& e) {
      // A tick whose period would leave the range of times.
      r.failed = true;
      r.fail_line = number;
      r.fail_what = e.what();
      break;
    }
    // The last line may lack a line end, and then the chunk's end closes it.
    p = nl != nullptr ? nl + 1 : end;
  }
  r.lines = job.lines_before + number;
  r.sums = acc_.Finish();
  result_ = nullptr;
  return r;
}

// Returns false to hand the line to SlowLine, so it must do so before anything is summed;
// otherwise the line would count twice. Each false here comes before SumTrade and Emit.
bool ChunkParser::FastLine(const char* s, const char* e, const char* last, const char** starts,
                           const char** ends, int n, std::uint64_t seq) {
  if (e != s && e[-1] == '\r') --e;
  if (s == e) return true;  // a blank line
  const auto size = static_cast<std::size_t>(e - s);
  // Overlong lines, leading blanks and comments are left to the reader's own rules.
  if (size > TickReader::kMaxLine || IsBlank(*s) || *s == '#' || last > e) return false;
  // Closes the line's last field, after the '\r' is gone. A line that is still short then fails in
  // get for the column it lacks.
  if (n < need_) {
    starts[n] = last;
    ends[n++] = e;
  }
  // A field the fast path reads: present, not empty, no blanks around it.
  const auto get = [&](int col, std::string_view& v) {
    if (col >= n) return false;
    const char* a = starts[col];
    const char* b = ends[col];
    if (a == b || IsBlank(*a) || IsBlank(b[-1])) return false;
    v = std::string_view(a, static_cast<std::size_t>(b - a));
    return true;
  };
  std::string_view text;
  if (!get(cols_.price, text)) return false;
  std::int32_t price = 0;
  // ParsePrice gets a second try here because FastPrice turns down valid forms too, such as a
  // price with a sign.
  if (!FastPrice(text.data(), text.size(), price_digits_, price)) {
    const PriceParse parsed = ParsePrice(text, price_digits_);
    if (parsed.status != PriceStatus::ok) return false;
    price = parsed.value;
  }

  // A quantity: exact, or a double read as the per-tick path reads it.
  const auto quantity = [&](int col, Decimal& d, const Decimal*& exact, double& value) {
    std::string_view t;
    if (!get(col, t)) return false;
    if (FastQuantity(t.data(), t.size(), d) || ParsePlainDecimal(t, d)) {
      exact = &d;
      return true;
    }
    const NumberParse np = ParseNumber(t);
    if (np.status != NumberStatus::ok) return false;
    // No exact decimal: the null pointer makes value the one that counts.
    exact = nullptr;
    value = np.value;
    return true;
  };
  Decimal vol, a, b;
  const Decimal* vol_exact = nullptr;
  const Decimal* a_exact = nullptr;
  const Decimal* b_exact = nullptr;
  double vol_value = 0.0, a_value = 0.0, b_value = 0.0;
  if (!quantity(cols_.volume, vol, vol_exact, vol_value)) return false;
  int side = 0;
  if (cols_.side >= 0) {
    if (!get(cols_.side, text)) return false;
    side = fast_sides_.Find(text.data(), text.size());
    // A miss in the word table is final only if the table holds every code; one longer than 8
    // bytes has to be looked for in the full list.
    if (side == 0 && !fast_sides_.all_short()) side = SideOf(text);
    if (side == 0) return false;
    // With no time, no a or b and an exact volume, nothing in Emit could filter or redirect the
    // trade, so it goes straight to the sums.
    if (plain_ && vol_exact != nullptr && cols_.a < 0 && cols_.b < 0 && cols_.time < 0) {
      SumTrade(price, vol, side, seq);
      return true;
    }
  }
  bool a_read = false, b_read = false;
  // An optional column missing at the line's end is not an error; the quantity just stays unread.
  if (cols_.a >= 0 && !(cols_.ab_optional && cols_.a >= n)) {
    if (!quantity(cols_.a, a, a_exact, a_value)) return false;
    a_read = true;
  }
  if (cols_.b >= 0 && !(cols_.ab_optional && cols_.b >= n)) {
    if (!quantity(cols_.b, b, b_exact, b_value)) return false;
    b_read = true;
  }
  TimeNs time = 0;
  if (cols_.time >= 0) {
    if (!get(cols_.time, text)) return false;
    const TimeParse tp = ParseTime(text, reader_->config().time_unit, reader_->config().zone);
    if (tp.status != TimeStatus::ok) return false;
    time = tp.value;
  }
  static const Decimal kZero{};
  // Without a side column an unread quantity counts as an exact zero. With one it can stay null,
  // since the side is known here and Sum then takes the volume instead.
  if (!a_read && cols_.side < 0) {
    a_exact = &kZero;
  }
  if (!b_read && cols_.side < 0) {
    b_exact = &kZero;
  }
  Emit(price, time, vol_exact, vol_value, side, a_exact, a_value, b_exact, b_value, seq, *result_);
  return true;
}

// Does the work of Emit and Sum for an untimed trade with a side, and remembers the range of its
// bin for the next price.
void ChunkParser::SumTrade(std::int32_t price, const Decimal& volume, int side, std::uint64_t seq) {
  ChunkResult& r = *result_;
  ++r.ticks;
  ++r.kept;
  // Ticks on a walk of prices mostly fall into the bin of the tick before.
  if (price < last_low_ || price > last_high_) {
    std::int64_t bin = price;
    std::int64_t high = price;
    if (keys_.row_size > 0) {
      // Rounds down for negative prices too: with rows of 5, a price of 103 falls into 100 to 104
      // and -3 into -5 to -1.
      bin = FloorDiv(price, keys_.row_size) * keys_.row_size;
      high = bin + keys_.row_size - 1;
    } else if (keys_.bucket_mode) {
      bin = buckets_.Low(price);
      high = bin - 1;  // no reuse: the next price may have another spread
    }
    acc_.Bin(0, bin, price, 0, seq, last_pos_);
    last_low_ = bin;
    last_high_ = high;
  }
  acc_.AddTrade(last_pos_, 0, price, volume, side);
}

// Returns false only for a line that must end the run; skipped, blank and comment lines return
// true.
bool ChunkParser::SlowLine(std::string_view line, std::uint32_t number, std::uint64_t reader_number,
                           std::uint64_t seq, ChunkResult& r) {
  // The reader reports a skipped line only through this count, so it is compared before and after.
  const std::uint64_t skipped = reader_->skipped();
  ticks_.clear();
  try {
    reader_->ParseOne(line, reader_number, ticks_);
  } catch (const InputError&) {
    r.failed = true;
    r.fail_line = number;
    // One character over the limit is kept, so that an overlong line still shows as overlong
    // without being stored whole.
    r.fail_text = std::string(line.substr(0, TickReader::kMaxLine + 1));
    return false;
  }
  if (reader_->skipped() != skipped) {
    ++r.skipped;
    r.bad.push_back(number);
    // Each bad line's number is kept, but the text only up to the number of errors the reader
    // itself keeps.
    if (r.bad_lines.size() < TickReader::kKeptErrors) r.bad_lines.emplace_back(line);
    return true;
  }
  if (ticks_.empty()) return true;  // a blank or comment line
  const Tick& t = ticks_.front();
  // The reader has checked every field; the quantities are read again from
  // their text, exactly where they are plain decimals.
  Decimal vol, a, b;
  const auto exact = [&](int col, Decimal& d) -> const Decimal* {
    return ParsePlainDecimal(reader_->field(col), d) ? &d : nullptr;
  };
  const Decimal* vol_exact = exact(cols_.volume, vol);
  int side = 0;
  if (cols_.side >= 0) side = SideOf(reader_->field(cols_.side));
  static const Decimal kZero{};
  const Decimal* a_exact = &kZero;
  const Decimal* b_exact = &kZero;
  // With a side column a and b stay at zero, as the side decides which of them gets the volume.
  // Without one, an empty field counts as zero.
  if (cols_.side < 0) {
    if (cols_.a >= 0 && !reader_->field(cols_.a).empty()) a_exact = exact(cols_.a, a);
    if (cols_.b >= 0 && !reader_->field(cols_.b).empty()) b_exact = exact(cols_.b, b);
  }
  Emit(t.price, t.time, vol_exact, t.volume, side, a_exact, t.a, b_exact, t.b, seq, r);
  return true;
}

// A stored bin goes in as a tick at its reference price would, its range
// kept; its doubles as the shortest decimals that read back as them.
void ChunkParser::AddStored(const CSessionArray& profile, std::uint64_t seq, ChunkResult& r) {
  const auto as_decimal = [](double x, Decimal& d) -> const Decimal* {
    return DoubleAsDecimal(x, d) ? &d : nullptr;
  };
  std::uint32_t line = 0;
  for (const CSession& bin : profile.ByPrice()) {
    Decimal v, a, b;
    const Decimal* ve = as_decimal(bin.m_dVolume, v);
    const Decimal* ae = as_decimal(bin.m_dAccumA, a);
    const Decimal* be = as_decimal(bin.m_dAccumB, b);
    // Side 0 makes Sum take a and b as stored rather than from the volume.
    Emit(bin.m_lPrice, 0, ve, bin.m_dVolume, 0, ae, bin.m_dAccumA, be, bin.m_dAccumB,
         (seq << 32) | ++line, r);
    // Must directly follow its Emit, because it widens the bin that was summed last.
    acc_.Widen(bin.m_lLow, bin.m_lHigh);
  }
  // Stored bins are not lines or ticks of an input, so the count Emit made is taken back.
  r.lines = 0;
  r.ticks = 0;
}

// Sends a tick one way only: to the footprint, the trades, the deferred ticks or the sums. A TPO
// builder gets the summed ticks as well.
void ChunkParser::Emit(std::int32_t price, TimeNs time, const Decimal* volume, double volume_value,
                       int side, const Decimal* a, double a_value, const Decimal* b, double b_value,
                       std::uint64_t seq, ChunkResult& r) {
  ++r.ticks;
  if (r.footprint) {
    if (!r.footprint_error.empty()) return;  // the chunk stopped at an earlier line
    const auto line = static_cast<std::uint32_t>(seq);
    if (side == 0) {
      r.footprint_line = line;
      r.footprint_error_names_line = false;
      r.footprint_error =
          "--footprint needs the side of each trade: a side column (side, is_buyer_maker, "
          "aggressor, taker_side, or --side-col) or --infer-side tick";
      return;
    }
    Period bar;
    TimeNs period_start = 0;
    try {
      if (!bars_->Place(time, bar, period_start)) return;
    } catch (const TimeRangeError& e) {
      r.footprint_line = line;
      r.footprint_error = e.what();
      return;
    }
    const double v = volume != nullptr ? ToDouble(volume->units, volume->digits, volume->negative)
                                       : volume_value;
    // Here and in BatchTrade, -1 digits mark a volume with no exact decimal, for which the double
    // v stands.
    r.footprint->Add(bar, period_start,
                     FootprintTrade{time, price, v, side == 1 ? TradeSide::buy : TradeSide::sell,
                                    volume != nullptr ? *volume : Decimal{0, -1, false}});
    return;
  }
  if (keys_.trades) {
    // The double from_chars reads, which the exact decimal rounds to.
    const double v = volume != nullptr ? ToDouble(volume->units, volume->digits, volume->negative)
                                       : volume_value;
    r.trades.push_back(BatchTrade{time, v, volume != nullptr ? *volume : Decimal{0, -1, false},
                                  price, static_cast<std::uint32_t>(seq),
                                  static_cast<std::int8_t>(side == 1   ? 1
                                                           : side == 2 ? -1
                                                                       : 0)});
    return;
  }
  Period period;
  std::int64_t step = 0;
  if (keys_.timed) {
    // from is included and to is not.
    if ((keys_.from && time < *keys_.from) || (keys_.to && time >= *keys_.to)) return;
    if (!finder_.Find(time, period)) return;
    // The first kept tick sets both times. This works because kept goes up only further down, here
    // or in Defer.
    if (r.kept == 0) {
      r.min_time = r.max_time = time;
    } else {
      r.min_time = std::min(r.min_time, time);
      r.max_time = std::max(r.max_time, time);
    }
    // Comes after the times are noted, since the anchor the deferred ticks wait for is worked out
    // from min_time.
    if (keys_.defer_steps) {
      Defer(price, time, volume, volume_value, side, a, a_value, b, b_value, seq, r);
      return;
    }
    if (keys_.developing > 0) {
      const TimeNs from = keys_.split.kind == SplitRule::Kind::none ? keys_.anchor : period.start;
      // With a start of 1000 and steps of 300, time 1750 is in step 2.
      step = FloorDiv(time - from, keys_.developing);
    }
  }
  ++r.kept;
  if (r.tpo) r.tpo->Add(period, time, price);
  Sum(period, step, price, time, volume, volume_value, side, a, a_value, b, b_value, seq);
}

void ChunkParser::Sum(const Period& period, std::int64_t step, std::int32_t price, TimeNs time,
                      const Decimal* volume, double volume_value, int side, const Decimal* a,
                      double a_value, const Decimal* b, double b_value, std::uint64_t seq) {
  // Found again for each tick, as neighbouring ticks may belong to different periods or steps.
  const std::uint32_t group = keys_.timed ? acc_.Group(period, step) : 0;
  std::int64_t bin = price;
  if (keys_.row_size > 0) {
    bin = FloorDiv(price, keys_.row_size) * keys_.row_size;
  } else if (keys_.bucket_mode) {
    bin = buckets_.Low(price);
  }
  std::uint32_t pos = 0;
  // The time matters only for developing, where the earliest tick sets a bin's first price;
  // elsewhere it is 0 and the place in the input decides.
  acc_.Bin(group, bin, price, keys_.developing > 0 ? time : 0, seq, pos);
  const auto add = [&](int column, const Decimal* d, double value) {
    if (d != nullptr) {
      acc_.Add(pos, column, *d);
    } else {
      acc_.AddInexact(pos, column, value);
    }
  };
  add(0, volume, volume_value);
  if (volume != nullptr) {
    acc_.AddPriceVolume(group, price, *volume);
  } else {
    acc_.AddPriceVolumeInexact(group, price, volume_value);
  }
  // The whole volume goes to the column of the side, and the other column is told of a zero: a buy
  // of 3 adds 3 to columns 0 and 1 and notes a zero in 2.
  if (side == 1) {
    add(1, volume, volume_value);
    acc_.SeeZero(pos, 2);
  } else if (side == 2) {
    add(2, volume, volume_value);
    acc_.SeeZero(pos, 1);
  } else {
    add(1, a, a_value);
    add(2, b, b_value);
  }
}

// Packs the tick so that Replay can call Sum with the same arguments once the anchor is known. The
// chunk's number is not stored; Replay is given it again.
void ChunkParser::Defer(std::int32_t price, TimeNs time, const Decimal* volume, double volume_value,
                        int side, const Decimal* a, double a_value, const Decimal* b,
                        double b_value, std::uint64_t seq, ChunkResult& r) {
  ++r.kept;
  StepTick t{};
  t.time = time;
  t.price = price;
  t.line = static_cast<std::uint32_t>(seq);
  t.side = static_cast<std::int8_t>(side);
  const Decimal* const exact[kColumns] = {volume, a, b};
  const double value[kColumns] = {volume_value, a_value, b_value};
  for (int c = 0; c < kColumns; ++c) {
    if (exact[c] != nullptr) {
      t.q[c] = exact[c]->units;
      t.digits[c] = static_cast<std::int8_t>(exact[c]->digits);
      // One bit per column: a negative a alone sets bit 1, which makes 2.
      if (exact[c]->negative) t.negative = static_cast<std::uint8_t>(t.negative | (1u << c));
    } else {
      // The double's bits are stored in the integer field, and -1 digits tell Replay to copy them
      // back instead of reading units.
      std::memcpy(&t.q[c], &value[c], sizeof(double));
      t.digits[c] = -1;
    }
  }
  r.step_ticks.push_back(t);
}

// Starts a fresh result and fresh sums; each Begin needs its End before the next.
void ChunkParser::Begin(std::uint64_t seq) {
  given_ = ChunkResult();
  given_.seq = seq;
  given_lines_ = 0;
  result_ = &given_;
  acc_.Start(kNoDigits);
  if (!keys_.timed) acc_.Group(Period{}, 0);
}

void ChunkParser::Take(TimeNs time, std::int32_t price, const Decimal* volume, double volume_value,
                       const Decimal* a, double a_value, const Decimal* b, double b_value) {
  // The lines count from 1, as in Parse, and side 0 leaves a and b as given.
  Emit(price, time, volume, volume_value, 0, a, a_value, b, b_value,
       (given_.seq << 32) | ++given_lines_, given_);
}

ChunkResult ChunkParser::End() {
  given_.lines = given_lines_;
  given_.sums = acc_.Finish();
  result_ = nullptr;
  // Leaves given_ moved from, so no Take may follow before another Begin.
  return std::move(given_);
}

// Checks no time limits, because only ticks that passed them were deferred. The keys must hold the
// final anchor.
ChunkSums ChunkParser::Replay(const std::vector<StepTick>& ticks, std::uint64_t seq) {
  acc_.Start(kNoDigits);
  for (const StepTick& t : ticks) {
    Period period;
    finder_.Find(t.time, period);  // found before, when the tick was read
    Decimal d[kColumns];
    double value[kColumns] = {0, 0, 0};
    const Decimal* exact[kColumns] = {nullptr, nullptr, nullptr};
    for (int c = 0; c < kColumns; ++c) {
      if (t.digits[c] >= 0) {
        d[c] = Decimal{t.q[c], t.digits[c], (t.negative & (1u << c)) != 0};
        exact[c] = &d[c];
      } else {
        std::memcpy(&value[c], &t.q[c], sizeof(double));
      }
    }
    // The step counts from the anchor, not from the period's start, and the number is put together
    // as when the line was read, so ties for a bin's first tick fall the same way.
    Sum(period, FloorDiv(t.time - keys_.anchor, keys_.developing), t.price, t.time, exact[0],
        value[0], t.side, exact[1], value[1], exact[2], value[2], (seq << 32) | t.line);
  }
  return acc_.Finish();
}

}  // namespace vpcli
