// Runs a script of operations on two profiles with the C++ API and prints the
// results, so the Python tests can compare the module with the library on the
// same input.
//
// Script lines: "<target> <op> <args>", target 0 or 1:
//   t|T|r|R price volume a b             fnAddTick / ...VerT / fnReplaceTick / ...VerT
//   g|G|h|H price high low volume a b    fnAddRange / ...VerT / fnReplaceRange / ...VerT
//   a                                    fnAppendArray(the other profile)
//   A                                    fnAppendArray(itself)
//   s n                                  fnShrink(n)
//   o                                    fnSortByVolumeEx()
//   c                                    fnRemoveAll()
// Output: "results r1 r2 ..." (one int per line of the script), then profile 0
// as "price" and "volume" sections (one bin per line: price high low volume a
// b), then its analysis. Doubles are printed with 17 significant digits.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "volprofile/analysis.h"
#include "volprofile/session_array.h"

namespace {

void PrintBin(const CSession& s) {
  std::printf("%d %d %d %.17g %.17g %.17g\n", s.m_lPrice, s.m_lHigh, s.m_lLow, s.m_dVolume,
              s.m_dAccumA, s.m_dAccumB);
}

void PrintValueArea(const char* name, const CSessionArray& p, double fraction,
                    volprofile::expansion rule) {
  const auto va = volprofile::value_area(p, fraction, rule);
  if (!va) {
    std::printf("%s none\n", name);
    return;
  }
  std::printf("%s %d %d %d %d %d %.17g %.17g\n", name, va->poc, va->low, va->high, va->price_low,
              va->price_high, va->volume, va->total);
}

void PrintNodes(int radius, const CSessionArray& p) {
  const auto nodes = volprofile::volume_nodes(p, radius);
  std::printf("nodes%d high", radius);
  for (int i : nodes.high) std::printf(" %d", i);
  std::printf(" low");
  for (int i : nodes.low) std::printf(" %d", i);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SCRIPT\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "%s: cannot open %s\n", argv[0], argv[1]);
    return 1;
  }
  CSessionArray profiles[2];
  std::vector<int> results;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream words(line);
    int target = 0;
    std::string op;
    words >> target >> op;
    if ((target != 0 && target != 1) || op.size() != 1) {
      std::fprintf(stderr, "%s: bad line: %s\n", argv[0], line.c_str());
      return 1;
    }
    CSessionArray& p = profiles[target];
    const auto number = [&words]() {
      std::string w;
      words >> w;
      return std::strtod(w.c_str(), nullptr);  // strtod reads inf and nan too
    };
    int result = 1;
    switch (op[0]) {
      case 't':
      case 'T':
      case 'r':
      case 'R': {
        std::int32_t price = 0;
        words >> price;
        const double v = number(), a = number(), b = number();
        if (op[0] == 't') result = p.fnAddTick(price, v, a, b);
        if (op[0] == 'T') result = p.fnAddTickVerT(price, v, a, b);
        if (op[0] == 'r') result = p.fnReplaceTick(price, v, a, b);
        if (op[0] == 'R') result = p.fnReplaceTickVerT(price, v, a, b);
        break;
      }
      case 'g':
      case 'G':
      case 'h':
      case 'H': {
        std::int32_t price = 0, high = 0, low = 0;
        words >> price >> high >> low;
        const double v = number(), a = number(), b = number();
        const CSession bin(price, high, low, v, a, b);
        if (op[0] == 'g') result = p.fnAddRange(bin);
        if (op[0] == 'G') result = p.fnAddRangeVerT(bin);
        if (op[0] == 'h') result = p.fnReplaceRange(bin);
        if (op[0] == 'H') result = p.fnReplaceRangeVerT(bin);
        break;
      }
      case 'a':
        result = p.fnAppendArray(profiles[1 - target]);
        break;
      case 'A':
        result = p.fnAppendArray(p);
        break;
      case 's': {
        int n = 0;
        words >> n;
        result = p.fnShrink(n);
        break;
      }
      case 'o':
        result = p.fnSortByVolumeEx();
        break;
      case 'c':
        p.fnRemoveAll();
        break;
      default:
        std::fprintf(stderr, "%s: unknown operation: %s\n", argv[0], line.c_str());
        return 1;
    }
    results.push_back(result);
  }
  std::printf("results");
  for (int r : results) std::printf(" %d", r);
  std::printf("\n");
  const CSessionArray& p = profiles[0];
  std::printf("price %d\n", p.fnGetSize());
  for (int i = 0; i < p.fnGetSize(); ++i) PrintBin(p.fnGetSessionByPrice(i));
  std::printf("volume %d\n", p.fnGetSize());
  for (int i = 0; i < p.fnGetSize(); ++i) PrintBin(p.fnGetSessionByVolume(i));
  std::printf("max_volume %.17g\n", p.fnGetMaxVolume());
  const auto poc = volprofile::point_of_control(p);
  if (poc)
    std::printf("poc %d\n", *poc);
  else
    std::printf("poc none\n");
  PrintValueArea("va_two_rows", p, 0.7, volprofile::expansion::two_rows);
  PrintValueArea("va_one_row", p, 0.7, volprofile::expansion::one_row);
  PrintValueArea("va_all", p, 1.0, volprofile::expansion::two_rows);
  PrintNodes(1, p);
  PrintNodes(2, p);
  const auto t = volprofile::totals(p);
  std::printf("totals %.17g %.17g %.17g %.17g %.17g %d\n", t.volume, t.accum_a, t.accum_b, t.delta,
              t.vwap, t.bins);
  return 0;
}
