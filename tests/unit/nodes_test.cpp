// Volume nodes with zones: docs/analysis.md's example as a table, the
// defaults against volume_nodes(profile, radius), prominences and zones
// against a brute-force walk on random profiles, and the argument checks.
// The smoothing is checked against a direct convolution in
// tests/python/test_analysis_rules.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/builders.h"
#include "volprofile/analysis.h"

namespace {

using volprofile::node_method;
using volprofile::node_smoothing;
using volprofile::volume_node;
using volprofile::volume_nodes_options;

// Row i sits at price 100 + 10 * i, the mapping ExpectNodes relies on when it turns zone rows into
// prices.
CSessionArray Profile(const std::vector<double>& volumes) {
  return vptest::AtSteps<CSessionArray>(volumes, 100, 10);
}

// One expected node, with centre, low and high given as row indices and both zone ends inclusive.
struct Node {
  int centre, low, high;
  double prominence;  // NaN: not checked
};

// A size mismatch ends this helper before anything is indexed, but the calling test carries on
// with its next step. The tolerance on prominence fits expected values written to four decimals.
void ExpectNodes(const std::vector<volume_node>& got, const std::vector<Node>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].centre, want[i].centre) << i;
    EXPECT_EQ(got[i].low, want[i].low) << i;
    EXPECT_EQ(got[i].high, want[i].high) << i;
    EXPECT_EQ(got[i].price_low, 100 + 10 * want[i].low) << i;
    EXPECT_EQ(got[i].price_high, 100 + 10 * want[i].high) << i;
    if (!std::isnan(want[i].prominence)) {
      EXPECT_NEAR(got[i].prominence, want[i].prominence, 5e-5) << i;
    }
  }
}

TEST(VolumeNodeZones, DocumentationExample) {
  // Row 7 shows the numbers: walking left stops at the 9 in row 2 with a minimum of 2, walking
  // right reaches the end with a minimum of 1. The higher minimum is the base, so the prominence
  // is 7 - 2 = 5. The zone level is 7 - 5 / 2 = 4.5, which keeps the 5s in rows 6 and 8.
  const CSessionArray p = Profile({2, 3, 9, 4, 2, 2, 5, 7, 5, 1, 1, 3});
  const double kAny = std::numeric_limits<double>::quiet_NaN();
  volume_nodes_options o;
  auto r = volprofile::volume_nodes(p, o);
  ExpectNodes(r.high, {{2, 2, 2, 7}, {7, 6, 8, 5}, {11, 11, 11, 2}});
  ExpectNodes(r.low, {{0, 0, 1, 7}});
  EXPECT_EQ(r.high[0].volume, 9);
  o.min_prominence = 3;
  r = volprofile::volume_nodes(p, o);
  ExpectNodes(r.high, {{2, 2, 2, 7}, {7, 6, 8, 5}});
  ExpectNodes(r.low, {{0, 0, 1, 7}});
  // Cleared because o is reused: a threshold of 3 would drop the smoothed peaks, whose prominences
  // are all below it.
  o.min_prominence = 0;
  o.smooth = node_smoothing::gaussian;
  r = volprofile::volume_nodes(p, o);
  ExpectNodes(r.high, {{2, 1, 3, 2.6361}, {7, 6, 8, 2.3377}, {11, 11, 11, 0.3949}});
  ExpectNodes(r.low, {{0, 0, 0, 2.6361}, {4, 4, 5, 2.3377}, {10, 10, 10, 0.3949}});
  const double smoothed[] = {2.8989, 4.3376, 5.5351, 4.56,   3.0508, 3.1482,
                             4.5739, 5.3885, 4.2774, 2.4242, 1.7723, 2.1672};
  ASSERT_EQ(r.volumes.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) EXPECT_NEAR(r.volumes[i], smoothed[i], 5e-5) << i;
  // Row 11 stops being a peak at this radius, since row 9 (2.4242) lies two rows away and is above
  // its 2.1672.
  o.radius = 2;
  r = volprofile::volume_nodes(p, o);
  ExpectNodes(r.high, {{2, 1, 3, kAny}, {7, 6, 8, kAny}});
  ExpectNodes(r.low, {{0, 0, 0, kAny}, {4, 4, 5, kAny}, {10, 10, 10, kAny}});
  o = volume_nodes_options();
  // Tied rows now give nodes: rows 4 and 5 share one low and rows 9 and 10 another, each centred
  // on its first row, while the default method reported neither.
  o.method = node_method::percentile;
  r = volprofile::volume_nodes(p, o);
  ExpectNodes(r.high, {{2, 2, 2, 7}, {7, 6, 8, 5}});
  ExpectNodes(r.low, {{0, 0, 0, 7}, {4, 4, 5, 5}, {9, 9, 10, 2}});
}

// Prominence by walking outwards from the node; the zone by walking while
// within half of it.
double BruteProminence(const std::vector<double>& v, std::size_t c) {
  double base = 0;
  bool any = false;
  for (const int dir : {-1, 1}) {
    double low = std::numeric_limits<double>::infinity();
    bool seen = false;
    // The index is signed so that a step left from row 0 gives -1 and ends the loop. Only a
    // strictly higher row stops the walk; equal rows are passed over.
    for (auto j = static_cast<std::int64_t>(c) + dir;
         j >= 0 && j < static_cast<std::int64_t>(v.size()) &&
         !(v[static_cast<std::size_t>(j)] > v[c]);
         j += dir) {
      low = std::min(low, v[static_cast<std::size_t>(j)]);
      seen = true;
    }
    // A side with no rows walked, at the profile's edge or beside a higher row, must not
    // contribute its infinite minimum to the base.
    if (seen) {
      base = any ? std::max(base, low) : low;
      any = true;
    }
  }
  return any ? v[c] - base : 0;
}

TEST(VolumeNodeZones, AgreeWithAWalkOnRandomProfiles) {
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const int n = std::uniform_int_distribution<int>(0, 60)(rng);
    std::vector<double> v(static_cast<std::size_t>(n));
    // Odd seeds draw 0 to 9, even seeds -5 to 9. The narrow range makes ties common, and whole
    // numbers keep prominences and their halves exact, so the checks below need no tolerance.
    for (double& x : v) x = std::uniform_int_distribution<int>(seed % 2 ? 0 : -5, 9)(rng);
    const CSessionArray p = Profile(v);
    volume_nodes_options o;
    o.radius = std::uniform_int_distribution<int>(1, 4)(rng);
    const volprofile::volume_nodes_result plain = volprofile::volume_nodes(p, o.radius);
    const volprofile::volume_nodes_zones zones = volprofile::volume_nodes(p, o);
    // The defaults find exactly the nodes of the radius-only call.
    std::vector<int> high, low;
    for (const volume_node& z : zones.high) high.push_back(z.centre);
    for (const volume_node& z : zones.low) low.push_back(z.centre);
    EXPECT_EQ(high, plain.high);
    EXPECT_EQ(low, plain.low);
    // Negating the volumes turns each low into a peak, so one walk and one set of zone checks
    // serve both kinds of node.
    std::vector<double> negated(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) negated[i] = -v[i];
    for (const bool is_high : {true, false}) {
      const std::vector<double>& w = is_high ? v : negated;
      for (const volume_node& z : is_high ? zones.high : zones.low) {
        const auto c = static_cast<std::size_t>(z.centre);
        EXPECT_EQ(z.prominence, BruteProminence(w, c)) << z.centre;
        const double level = w[c] - z.prominence / 2;
        for (int j = z.low; j <= z.high; ++j) EXPECT_GE(w[static_cast<std::size_t>(j)], level);
        // The row just outside must fall below the level, which proves the zone is as wide as it
        // can be; a zone that touches the edge has no such row.
        if (z.low > 0) {
          EXPECT_LT(w[static_cast<std::size_t>(z.low - 1)], level);
        }
        if (z.high + 1 < n) {
          EXPECT_LT(w[static_cast<std::size_t>(z.high + 1)], level);
        }
      }
    }
    // A threshold on the prominence keeps exactly the nodes at or above it.
    o.min_prominence = 3;
    const volprofile::volume_nodes_zones kept = volprofile::volume_nodes(p, o);
    std::size_t want = 0;
    for (const volume_node& z : zones.high) want += z.prominence >= 3 ? 1 : 0;
    EXPECT_EQ(kept.high.size(), want);
  }
}

TEST(VolumeNodeZones, ArgumentsAreChecked) {
  const CSessionArray p = Profile({1, 2, 1});
  // Options are taken by value, so a call leaves the caller's copy as it was. The message must
  // contain the given word, which ties the exception to the intended argument.
  const auto fails = [&](volume_nodes_options o, const char* word) {
    try {
      (void)volprofile::volume_nodes(p, o);
      ADD_FAILURE() << "no exception for " << word;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(word), std::string::npos) << e.what();
    }
  };
  volume_nodes_options o;
  o.radius = 0;
  fails(o, "radius");
  // Starting again from the defaults keeps the rejected radius from causing the next failure.
  o = volume_nodes_options();
  o.smooth = node_smoothing::gaussian;
  for (const double sigma : {0.0, -1.0, std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()}) {
    o.sigma_rows = sigma;
    fails(o, "sigma_rows");
  }
  o = volume_nodes_options();
  o.method = node_method::percentile;
  // Equal percentiles are rejected too: the low one has to be strictly below the high one.
  o.low_percentile = 50;
  o.high_percentile = 50;
  fails(o, "percentiles");
  // With the high percentile still 50 the order is now valid, so only the range check can reject
  // this.
  o.low_percentile = -1;
  fails(o, "percentiles");
  o = volume_nodes_options();
  o.min_prominence = -1;
  fails(o, "min_prominence");
  // An empty profile has no nodes, with every option.
  o = volume_nodes_options();
  o.smooth = node_smoothing::gaussian;
  EXPECT_TRUE(volprofile::volume_nodes(CSessionArray(), o).high.empty());
}

}  // namespace
