// SPDX-License-Identifier: MIT
// Placing a machine among the others: the quadrature against the normal's
// moments, the count's distribution by hand, exact placements where nothing
// is noisy, the conditions most peers share, and made-up catalogues whose
// true ranks the intervals must hold.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "results/placement.h"
#include "tests/support/made_up_catalogue.h"

TEST(Placement, QuadratureIntegratesTheNormalsMoments) {
  const Quadrature quadrature = NormalQuadrature(24);
  // E z^k of the standard normal: 1, 0, 1, 0, 3, 0, 15, 0, 105.
  const double moments[] = {1, 0, 1, 0, 3, 0, 15, 0, 105};
  for (int k = 0; k < 9; ++k) {
    double sum = 0;
    for (size_t i = 0; i < quadrature.Nodes.size(); ++i) {
      sum += quadrature.Weights[i] * std::pow(quadrature.Nodes[i], k);
    }
    EXPECT_NEAR(sum, moments[k], 1e-9) << "moment " << k;
  }
}

TEST(Placement, PoissonBinomialCountsEveryWay) {
  const std::vector<double> fair = PoissonBinomial({0.5, 0.5});
  ASSERT_EQ(fair.size(), 3u);
  EXPECT_DOUBLE_EQ(fair[0], 0.25);
  EXPECT_DOUBLE_EQ(fair[1], 0.5);
  EXPECT_DOUBLE_EQ(fair[2], 0.25);
  // 0.2, 0.5, 0.9 by hand: none 0.8 x 0.5 x 0.1 = 0.04; all 0.2 x 0.5 x 0.9 = 0.09;
  // one = 0.2 x .5 x .1 + .8 x .5 x .1 + .8 x .5 x .9 = 0.01 + 0.04 + 0.36 = 0.41.
  const std::vector<double> mixed = PoissonBinomial({0.2, 0.5, 0.9});
  EXPECT_NEAR(mixed[0], 0.04, 1e-12);
  EXPECT_NEAR(mixed[1], 0.41, 1e-12);
  EXPECT_NEAR(mixed[3], 0.09, 1e-12);
  EXPECT_NEAR(mixed[2], 1 - 0.04 - 0.41 - 0.09, 1e-12);
}

// Where nothing strays, the share is the plain count and its interval a point.
// Sure draws are counted apart and the doubtful ones exactly, by hand:
// chances 1, 0, 1/2 and 1/4 give one sure success, then 0.375, 0.5, 0.125.
// Past the exact bound, Binomial(2000, 1/2) by the normal: sigma^2 = 500,
// the bound 0.56 * 2000 * 1/4 * 1/2 / 500^1.5 = 0.012522, and every
// cumulative chance within it of the exact one (counted one draw at a time).
TEST(Placement, TheCountIsExactUpToItsBoundAndApproximatedWithinItsErrorPastIt) {
  double error = 1;
  const std::vector<double> small = SuccessCounts({1, 0, 0.5, 0.25}, ExactPeers, error);
  const std::vector<double> expected = {0, 0.375, 0.5, 0.125, 0};
  ASSERT_EQ(small.size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k) {
    EXPECT_DOUBLE_EQ(small[k], expected[k]) << k;
  }
  EXPECT_EQ(error, 0);

  const std::vector<double> fair(2000, 0.5);
  const std::vector<double> exact = SuccessCounts(fair, SIZE_MAX, error);
  EXPECT_EQ(error, 0);
  const std::vector<double> approximate = SuccessCounts(fair, 1999, error);
  EXPECT_NEAR(error, 0.012522, 1e-6);
  double exactBelow = 0, approximateBelow = 0, worst = 0, total = 0;
  for (size_t k = 0; k < exact.size(); ++k) {
    exactBelow += exact[k];
    approximateBelow += approximate[k];
    total += approximate[k];
    worst = std::max(worst, std::abs(exactBelow - approximateBelow));
  }
  EXPECT_NEAR(total, 1, 1e-12);
  EXPECT_LE(worst, error);
  EXPECT_LT(worst, 1e-3);  // far inside its bound for equal chances
}

TEST(Placement, ExactLevelsGiveThePlainShare) {
  std::vector<PlacedLevel> peers;
  for (const double ms : {100.0, 200.0, 300.0, 400.0, 500.0, 600.0}) {
    peers.push_back({ms, 1, 1e-6});
  }
  const Standing middle = PlaceAmong({350, 1, 1e-6}, peers);
  EXPECT_EQ(middle.Peers, 6u);
  EXPECT_NEAR(*middle.Percent, 50, 1e-6);
  EXPECT_DOUBLE_EQ(*middle.LowPercent, 50);
  EXPECT_DOUBLE_EQ(*middle.HighPercent, 50);
  EXPECT_NEAR(*PlaceAmong({50, 1, 1e-6}, peers).Percent, 100, 1e-6);
  // A peer level with the placed one: half a chance either way, 1 of 2 in
  // the mean and [0, 1] of 6 peers as the interval's ends.
  const Standing tie = PlaceAmong({100, 1, 1e-6}, peers);
  EXPECT_NEAR(*tie.Percent, 100 * 5.5 / 6, 1e-3);
  EXPECT_NEAR(*tie.LowPercent, 100 * 5.0 / 6, 1e-9);
  EXPECT_NEAR(*tie.HighPercent, 100.0, 1e-9);
  peers.pop_back();
  peers.pop_back();
  EXPECT_FALSE(PlaceAmong({350, 1, 1e-6}, peers).Percent);  // 4 peers: no percentile
}

TEST(Placement, ConditionsNameWhatMostPeersHaveOtherwise) {
  RunConditions placed;
  placed.FileSystem = "tmpfs";
  placed.Governor = "performance";
  std::vector<RunConditions> peers(5);
  for (size_t index = 0; index < peers.size(); ++index) {
    peers[index].FileSystem = index < 3 ? "ext4" : "tmpfs";
    peers[index].Governor = index < 2 ? "powersave" : "performance";
  }
  const std::vector<ConditionDiffers> differs = DifferingConditions(placed, peers);
  ASSERT_EQ(differs.size(), 1u);  // 3 of 5 on ext4; the governor is the placed one's for 3 of 5
  EXPECT_EQ(differs[0].Condition, "file system");
  EXPECT_EQ(differs[0].This, "tmpfs");
  EXPECT_EQ(differs[0].MostPeers, "ext4");
}

TEST(Placement, TooFewSweepsTakeTheTypicalNoise) {
  EXPECT_EQ(TypicalSpread({{0.01, 2}, {0.03, 5}, {0.02, 4}, {0.05, 3}}), 0.03);
  EXPECT_FALSE(TypicalSpread({{0.01, 2}}));
  // Too few sweeps: the typical noise (or its own floor, if larger), with
  // the typical's weight in degrees; enough: both, weighed by their degrees.
  const struct {
    double Own, OwnDegrees;
    size_t Sweeps;
    double Spread, Degrees;
  } cases[] = {{0.005, 1, 1, 0.02, 4},
               {0.03, 1, 2, 0.03, 4},
               {0.01, 4, 8, std::sqrt((4 * 0.0001 + 4 * 0.0004) / 8), 8},
               {0.03, 12, 20, std::sqrt((12 * 0.0009 + 4 * 0.0004) / 16), 16}};
  for (const auto& c : cases) {
    PlacedLevel level{100, 1, c.Own, c.OwnDegrees};
    ModerateNoise(level, c.Sweeps, 0.02);
    EXPECT_NEAR(level.LogSpread, c.Spread, 1e-12) << c.Own << " " << c.Sweeps;
    EXPECT_EQ(level.Degrees, c.Degrees) << c.Own << " " << c.Sweeps;
  }
  PlacedLevel alone{100, 1, 0.01, 3};
  ModerateNoise(alone, 1, std::nullopt);
  EXPECT_EQ(alone.LogSpread, 0.01);
}

TEST(Placement, MadeUpCataloguesHoldTheirTrueRanks) {
  struct Case {
    double MachineSpread, SweepOffset;
    size_t Sweeps;
    double WidestMean;  // percentage points, the mean interval width at most
  };
  for (const Case& c : {Case{0.10, 0.015, 8, 20}, Case{0.02, 0.015, 8, 70}, Case{0.05, 0.03, 3, 50},
                        Case{0.05, 0.015, 1, 50}}) {
    size_t covered = 0;
    double width = 0;
    const size_t catalogues = 60;
    for (uint64_t seed = 1; seed <= catalogues; ++seed) {
      CatalogueShape shape;
      shape.MachineSpread = c.MachineSpread;
      shape.SweepOffset = c.SweepOffset;
      shape.Sweeps = c.Sweeps;
      shape.Seed = seed;
      const MadeUpPlacement placement = PlaceFirstMachine(shape);
      ASSERT_TRUE(placement.Placed.Percent);
      covered += *placement.Placed.LowPercent <= placement.TruePercent + 1e-9 &&
                         placement.TruePercent <= *placement.Placed.HighPercent + 1e-9
                     ? 1u
                     : 0u;
      width += *placement.Placed.HighPercent - *placement.Placed.LowPercent;
    }
    EXPECT_GE(covered * 100, catalogues * 88) << c.MachineSpread << " " << c.SweepOffset << " " << c.Sweeps;
    EXPECT_LE(width / catalogues, c.WidestMean) << c.MachineSpread << " " << c.SweepOffset << " " << c.Sweeps;
  }
}
