// The batch path's readers of the common line: the separators and line ends
// of a chunk found 64 bytes at a time, short plain decimals read 8 digits at
// a time, side codes compared 8 bytes at a time. Each may read up to
// kFastPadding bytes past the end of what it is given, so a text they read
// must have that much room after it (ChunkParser pads its chunks). Each
// gives up (false) wherever it is not sure, and the careful readers
// (ParsePrice, ParsePlainDecimal, ChunkParser::SideOf) then decide: what
// they accept, these give the same value for.
#ifndef VOLPROFILE_TOOLS_BATCH_FAST_H
#define VOLPROFILE_TOOLS_BATCH_FAST_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "batch_decimal.h"

namespace vpcli {

inline constexpr std::size_t kFastPadding = 64;

// The positions of the structural bytes of [begin, end): the separator, '\n'
// and, when asked (the text has some), '"' and NUL, in order.
class StructuralScan {
 public:
  StructuralScan(const char* begin, const char* end, char sep, bool odd) noexcept
      : base_(begin), end_(end), sep_(sep), odd_(odd) {
    bits_ = begin < end ? Mask(begin) : 0;
  }
  // The next structural byte, or nullptr past the last.
  const char* Next() noexcept {
    while (bits_ == 0) {
      base_ += 64;
      if (base_ >= end_) return nullptr;
      bits_ = Mask(base_);
    }
    const char* at = base_ + __builtin_ctzll(bits_);
    bits_ &= bits_ - 1;
    return at;
  }

 private:
  // Bit i: the byte at at + i is structural (and before end_).
  std::uint64_t Mask(const char* at) const noexcept {
    std::uint64_t m = 0;
#ifdef __SSE2__
    const __m128i sep = _mm_set1_epi8(sep_);
    const __m128i nl = _mm_set1_epi8('\n');
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i zero = _mm_setzero_si128();
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * k));
      __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, sep), _mm_cmpeq_epi8(v, nl));
      if (odd_)
        hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, zero)));
      m |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hit))) << (16 * k);
    }
#else
    for (int i = 0; i < 64; ++i) {
      const char c = at[i];
      if (c == sep_ || c == '\n' || (odd_ && (c == '"' || c == '\0'))) m |= std::uint64_t{1} << i;
    }
#endif
    const auto left = static_cast<std::size_t>(end_ - at);
    if (left < 64) m &= (std::uint64_t{1} << left) - 1;
    return m;
  }

  const char* base_;
  const char* end_;
  std::uint64_t bits_ = 0;
  char sep_;
  bool odd_;
};

// The value of the n (0 to 8) digits at p, which may read 8 bytes.
inline std::uint64_t Digits8(const char* p, std::size_t n) noexcept {
  if (n == 0) return 0;
  std::uint64_t x = 0;
  std::memcpy(&x, p, 8);
  // The first digit in the lowest byte: shifting the digits to the top puts
  // zeros in front of them, and the bytes past them fall out. (Subtracting
  // first: a borrow from the bytes past them only runs upwards.)
  x = (x - 0x3030303030303030ull) << (8 * (8 - n));
  x = (x * 10 + (x >> 8)) & 0x00FF00FF00FF00FFull;
  x = (x * 100 + (x >> 16)) & 0x0000FFFF0000FFFFull;
  return (x * 10000 + (x >> 32)) & 0xFFFFFFFFull;
}

// The value of the n (0 to 16) digits at p.
inline std::uint64_t Digits16(const char* p, std::size_t n) noexcept {
  return n <= 8 ? Digits8(p, n) : Digits8(p, n - 8) * 100000000ull + Digits8(p + n - 8, 8);
}

// digits[.digits] in 1 to 16 bytes, with a digit somewhere: true, and dot
// where the point is (len when there is none).
inline bool SplitPlain(const char* p, std::size_t len, std::size_t& dot) noexcept {
#ifdef __SSE2__
  if (len == 0 || len > 16) return false;
  const __m128i d =
      _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8('0'));
  const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
  const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(digit)) & ((1u << len) - 1);
  if (other == 0) {
    dot = len;
    return true;
  }
  if ((other & (other - 1)) != 0) return false;
  dot = static_cast<std::size_t>(__builtin_ctz(other));
  return p[dot] == '.' && len > 1;
#else
  (void)p;
  (void)len;
  (void)dot;
  return false;
#endif
}

// A price of the common form at `digits` decimals (ParsePrice's value when
// it reads one, trailing zeros past the scale included); false for anything
// else, a sign, a price out of range or with more decimals among them.
inline bool FastPrice(const char* p, std::size_t len, int digits, std::int32_t& out) noexcept {
  std::size_t dot = 0;
  if (!SplitPlain(p, len, dot) || dot > 10) return false;
  const std::uint64_t whole = Digits16(p, dot);
  std::size_t frac_len = dot < len ? len - dot - 1 : 0;
  const char* frac = p + dot + 1;
  const auto scale = static_cast<std::size_t>(digits);
  while (frac_len > scale && frac[frac_len - 1] == '0') --frac_len;
  if (frac_len > scale) return false;
  const std::uint64_t units =
      whole * Pow10U(scale) + Digits16(frac, frac_len) * Pow10U(scale - frac_len);
  if (units >= (std::uint64_t{1} << 31)) return false;
  out = static_cast<std::int32_t>(units);
  return true;
}

// A quantity of the common form as an exact decimal (ParsePlainDecimal's
// value: trailing zeros of the fraction dropped); false for anything else.
inline bool FastQuantity(const char* p, std::size_t len, Decimal& out) noexcept {
  std::size_t dot = 0;
  if (!SplitPlain(p, len, dot)) return false;
  std::size_t frac_len = dot < len ? len - dot - 1 : 0;
  const char* frac = p + dot + 1;
  while (frac_len > 0 && frac[frac_len - 1] == '0') --frac_len;
  // At most 15 digits in all: the units stay below 10^15.
  const std::uint64_t units = Digits16(p, dot) * Pow10U(frac_len) + Digits16(frac, frac_len);
  out.units = static_cast<std::int64_t>(units);
  out.digits = static_cast<int>(frac_len);
  out.negative = false;
  return true;
}

// Side codes of up to 8 bytes, compared without regard to ASCII case as
// words of 8 bytes.
class FastSides {
 public:
  // codes: lower case; side: what each stands for.
  void Set(const std::vector<std::string>& codes, const std::vector<int>& side) {
    words_.clear();
    all_short_ = true;
    for (std::size_t i = 0; i < codes.size(); ++i) {
      if (codes[i].empty() || codes[i].size() > 8) {
        all_short_ = false;
        continue;
      }
      std::uint64_t w = 0;
      std::memcpy(&w, codes[i].data(), codes[i].size());
      words_.push_back({w, codes[i].size(), side[i]});
    }
  }
  // Whether every code is one of these (else a miss says nothing).
  bool all_short() const noexcept { return all_short_; }
  // The side of the len bytes at p (which may read 8 bytes), 0 for none.
  int Find(const char* p, std::size_t len) const noexcept {
    if (len == 0 || len > 8) return 0;
    std::uint64_t x = 0;
    std::memcpy(&x, p, 8);
    if (len < 8) x &= (std::uint64_t{1} << (8 * len)) - 1;
    x = Lower(x);
    for (const Word& w : words_) {
      if (w.len == len && w.word == x) return w.side;
    }
    return 0;
  }

 private:
  // Each byte from A to Z made lower case.
  static std::uint64_t Lower(std::uint64_t x) noexcept {
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    const std::uint64_t low7 = x & ~kHigh;
    const std::uint64_t from_a = low7 + 0x3F3F3F3F3F3F3F3Full;  // high bit: >= 'A'
    const std::uint64_t past_z = low7 + 0x2525252525252525ull;  // high bit: > 'Z'
    const std::uint64_t upper = from_a & ~past_z & ~x & kHigh;
    return x | (upper >> 2);
  }
  struct Word {
    std::uint64_t word;
    std::size_t len;
    int side;
  };
  std::vector<Word> words_;
  bool all_short_ = true;
};

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_BATCH_FAST_H
