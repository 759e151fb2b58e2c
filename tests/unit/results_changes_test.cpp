// SPDX-License-Identifier: MIT
// Steps in a history: Student's t against printed tables, the noise between
// sweeps and one step worked by hand, the noise's degrees of freedom against
// its spread, then made-up histories: steps known, and steady machines
// across the grid of noises.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "results/changes.h"
#include "results/history.h"
#include "tests/support/child_process.h"
#include "tests/support/made_up_history.h"
#include "tests/support/steady_grid.h"

namespace {

std::vector<FoundChange> Found(const HistoryShape& shape) {
  return FindChanges(Levels(MadeUpTimes(shape)), ChangeAlpha).Changes;
}

}  // namespace

TEST(StudentT, TwoSidedPValuesMatchPrintedTables) {
  struct Case {
    double T, Degrees, P;
  };
  // Critical values of the usual tables (two-sided 5 % and 1 %).
  const Case cases[] = {{12.706, 1, 0.05}, {4.303, 2, 0.05}, {3.182, 3, 0.05}, {2.571, 5, 0.05},
                        {2.228, 10, 0.05}, {2.042, 30, 0.05}, {63.657, 1, 0.01}, {4.032, 5, 0.01},
                        {2.750, 30, 0.01}, {0, 7, 1}};
  for (const Case& c : cases) {
    EXPECT_NEAR(StudentP(c.T, c.Degrees), c.P, c.P * 0.002 + 1e-12) << "t=" << c.T << " df=" << c.Degrees;
    if (c.T > 0) {
      EXPECT_NEAR(StudentCritical(c.P, c.Degrees), c.T, 0.002) << "df=" << c.Degrees;
    }
  }
  // Two degrees of freedom in closed form: 1 - t / sqrt(t^2 + 2).
  EXPECT_NEAR(StudentP(1.5, 2), 1 - 1.5 / std::sqrt(1.5 * 1.5 + 2), 1e-12);
}

namespace {

SeriesPoint At(double median, std::optional<double> halves = std::nullopt) {
  SeriesPoint point;
  point.MedianMs = median;
  point.HalvesLogShift = halves;
  return point;
}

std::vector<SeriesPoint> AtEach(const std::vector<double>& medians, std::optional<double> halves = std::nullopt) {
  std::vector<SeriesPoint> points;
  for (const double median : medians) {
    points.push_back(At(median, halves));
  }
  return points;
}

}  // namespace

// Each estimate and its degrees of freedom, worked by hand.
TEST(SeriesNoise, SuccessiveLevelsHalvesAndTheTimerStep) {
  const double l2 = std::log(1.02);
  // Differences ln 1.02, -ln 1.02, ln 1.02, 0: one run of 4, a sum of
  // squares 3 (ln 1.02)^2 over 2 x 4, and 2 x 4^2 / (3 x 4 - 1) = 2.9
  // degrees of freedom, whole 2.
  const SeriesNoise sweeps = NoiseOf(AtEach({100, 102, 100, 102, 102}));
  EXPECT_NEAR(sweeps.LogSpread, std::sqrt(3 * l2 * l2 / 8), 1e-12);
  EXPECT_EQ(sweeps.Degrees, 2);
  EXPECT_EQ(sweeps.Source, SeriesNoise::From::Sweeps);
  // A step at 3 breaks the run: runs of 2 and 2, 2 x 4^2 / (5 + 5) = 3.2.
  const SeriesNoise stepped = NoiseOf(AtEach({100, 102, 100, 110, 112.2, 110}), {3});
  EXPECT_NEAR(stepped.LogSpread,
              std::sqrt((2 * l2 * l2 + std::pow(std::log(1.02), 2) + std::pow(std::log(110 / 112.2), 2)) / 8), 1e-12);
  EXPECT_EQ(stepped.Degrees, 3);
  // A sweep in a bad spell: its two differences (+27 %, -26 %) lie further
  // than 4 x 1.4826 x the median difference (ln 1.02) and are left out,
  // leaving runs of 3 and 1: 2 x 4^2 / (8 + 2) = 3.2.
  const SeriesNoise spell = NoiseOf(AtEach({100, 102, 100, 102, 130, 102, 100}));
  EXPECT_NEAR(spell.LogSpread, std::sqrt(4 * l2 * l2 / 8), 1e-12);
  EXPECT_EQ(spell.Degrees, 3);
  // Halves of 0.04 everywhere, over levels that barely move: the halves'
  // floor, sqrt(5 x 0.0016 / 20) = 0.02, with their 5 degrees of freedom.
  const SeriesNoise halves = NoiseOf(AtEach({100, 100.5, 100, 100.5, 100}, 0.04));
  EXPECT_NEAR(halves.LogSpread, 0.02, 1e-12);
  EXPECT_EQ(halves.Degrees, 5);
  EXPECT_EQ(halves.Source, SeriesNoise::From::Halves);
  // All alike: three quarters of a 1 ms step of a 100 ms level.
  const SeriesNoise tick = NoiseOf(AtEach({100, 100, 100}, 0.0));
  EXPECT_NEAR(tick.LogSpread, 0.0075, 1e-12);
  EXPECT_EQ(tick.Source, SeriesNoise::From::Tick);
}

// The degrees of freedom claimed are what the estimate's spread shows:
// for normal levels, a chi-square estimate of nu degrees has a variance of
// 2 / nu times its square. Counted over made-up series, independently of
// the formula, for an unbroken run and for runs broken by steps.
TEST(SeriesNoise, DegreesOfFreedomMatchTheEstimatesSpread) {
  std::mt19937_64 engine(7);
  std::normal_distribution<double> normal(0, 0.01);
  struct Case {
    size_t Sweeps;
    std::vector<size_t> Steps;
  };
  for (const Case& c : {Case{20, {}}, Case{8, {}}, Case{24, {6, 15}}}) {
    std::vector<size_t> runs;
    size_t run = 0;
    for (size_t index = 1; index < c.Sweeps; ++index) {
      if (std::find(c.Steps.begin(), c.Steps.end(), index) != c.Steps.end()) {
        runs.push_back(run);
        run = 0;
      } else {
        ++run;
      }
    }
    runs.push_back(run);
    const double claimed = SuccessiveDegrees(runs);
    double sum = 0;
    double squares = 0;
    const int series = 20000;
    for (int draw = 0; draw < series; ++draw) {
      std::vector<SeriesPoint> points;
      for (size_t sweep = 0; sweep < c.Sweeps; ++sweep) {
        // Levels of 1000 ms, so the timer's step stays far below them.
        SeriesPoint point = At(1000 * std::exp(normal(engine)));
        point.ResolutionMs = 1e-6;
        points.push_back(point);
      }
      const double variance = std::pow(NoiseOf(points, c.Steps).LogSpread / 0.01, 2);
      sum += variance;
      squares += variance * variance;
    }
    const double mean = sum / series;
    const double spread = squares / series - mean * mean;
    EXPECT_NEAR(mean, 1, 0.03) << c.Sweeps << " sweeps";
    // The estimate's own degrees, 2 / its variance, within a tenth.
    EXPECT_NEAR(2 / spread, claimed, claimed * 0.1) << c.Sweeps << " sweeps";
  }
  // Von Neumann's closed form for one unbroken run of n - 1 differences.
  EXPECT_NEAR(SuccessiveDegrees({19}), 2.0 * 19 * 19 / (3 * 20 - 4), 1e-12);
}

TEST(FindChanges, OneStepWorkedByHand) {
  // Halves of 0.02 everywhere: sqrt(8 x 0.0004 / 32) = 0.01 with 8 degrees
  // of freedom, above the tick's 0.75 / 105. The one difference ln 1.1
  // lies beyond 4 x sqrt 2 x 0.01 and the others are 0, so the sweeps add
  // nothing and the halves' floor stands. The held means differ by ln 1.1
  // at 4; error 0.01 sqrt(1/4 + 1/4), t = ln 1.1 / error, p = 5 places x
  // P(|T8| > t).
  const SeriesSteps found = FindChanges(AtEach({100, 100, 100, 100, 110, 110, 110, 110}, 0.02), ChangeAlpha);
  ASSERT_EQ(found.Changes.size(), 1u);
  EXPECT_NEAR(found.Noise.LogSpread, 0.01, 1e-12);
  EXPECT_EQ(found.Noise.Degrees, 8);
  const FoundChange& change = found.Changes[0];
  const double error = 0.01 * std::sqrt(0.5);
  EXPECT_EQ(change.At, 4u);
  EXPECT_NEAR(change.ChangePercent, 10, 1e-9);
  EXPECT_NEAR(change.BeforeMs, 100, 1e-9);
  EXPECT_NEAR(change.AfterMs, 110, 1e-9);
  EXPECT_NEAR(change.LowPercent, std::expm1(std::log(1.1) - 2.306004 * error) * 100, 1e-3);
  EXPECT_NEAR(change.HighPercent, std::expm1(std::log(1.1) + 2.306004 * error) * 100, 1e-3);
  EXPECT_NEAR(change.P, 5 * StudentP(std::log(1.1) / error, 8), change.P * 1e-9);
}

// A sweep far off is no step, not even at an end, where it would fill half
// of a shortest segment; two sweeps that agree there are one.
TEST(FindChanges, ASweepFarOffIsNoStep) {
  const std::vector<double> steady = {200, 202, 199, 201, 200, 198, 201, 200, 199, 202, 200, 201};
  for (const size_t far : {0u, 1u, 5u, 10u, 11u}) {
    std::vector<double> medians = steady;
    medians[far] *= 1.10;
    EXPECT_TRUE(FindChanges(AtEach(medians, 0.005), ChangeAlpha).Changes.empty()) << "far at " << far;
  }
  std::vector<double> ended = steady;
  ended[10] *= 1.10;
  ended[11] *= 1.10;
  const SeriesSteps found = FindChanges(AtEach(ended, 0.005), ChangeAlpha);
  ASSERT_EQ(found.Changes.size(), 1u);
  EXPECT_EQ(found.Changes[0].At, 10u);
}

TEST(FindChanges, TooShortOrTooFewSweepsSayNothing) {
  HistoryShape shape;
  shape.Steps = {{10, 1.5}};
  shape.LevelMs = 6;  // under 10 ticks: one tick is 17 %
  EXPECT_TRUE(Found(shape).empty());
  shape.LevelMs = 200;
  shape.Sweeps = 3;  // fewer than two sweeps a side
  EXPECT_TRUE(Found(shape).empty());
}

// The known steps of the archive guide's table, with sweeps offset within
// +-1.5 %: the done-when's 8 % at 12 of 20 found as it is in at least 90 %
// of histories, the others at rates held below their counted ones (the
// bench's count, 1000 histories each, gives the figures).
TEST(FindChanges, KnownStepsAreFoundWhereTheyAre) {
  const std::vector<KnownSteps> known = KnownStepHistories();
  // Found as it is, of 100 seeds, at least:
  const size_t least[] = {90, 90, 80, 30, 55};
  ASSERT_EQ(known.size(), std::size(least));
  for (size_t index = 0; index < known.size(); ++index) {
    const Power power = PowerOf(known[index], 1, 100, ChangeAlpha);
    EXPECT_GE(power.AsItIs, least[index]) << known[index].Name;
    EXPECT_GE(power.Placed * 10, power.Steps * 9) << known[index].Name;
    EXPECT_GE(power.Covered * 10, power.Steps * 9) << known[index].Name;
  }
}

// The grid of steady machines (tests/support/steady_grid.h), a few
// histories a cell: over each offset and its shape, and over the whole,
// at most 5 % of histories call any step. The bench's count takes 200 a cell.
TEST(FindChanges, SteadyMachinesKeepQuietAcrossTheGrid) {
  // Under the sanitizers, which look for faults of memory and not of
  // statistics, every fourth cell: the same bounds on a quarter of the work.
  const size_t stride = BuiltWithAddressSanitizer() ? 4 : 1;
  const std::vector<SteadyCell> whole = SteadyGrid();
  std::vector<SteadyCell> grid;
  for (size_t index = 0; index < whole.size(); index += stride) {
    grid.push_back(whole[index]);
  }
  std::map<std::string, std::pair<size_t, size_t>> byOffset;  // name: (false, histories)
  size_t calls = 0;
  const uint64_t histories = 3;
  for (const SteadyCell& cell : grid) {
    char name[64];
    std::snprintf(name, sizeof name, "%.1f%% %s%s", cell.Offset * 100,
                  cell.Shape == OffsetShape::Uniform ? "uniform" : "normal", cell.FarSweep ? " + far" : "");
    for (uint64_t seed = 1; seed <= histories; ++seed) {
      const bool called = CallsAnyStep(cell, 5000 + seed, ChangeAlpha);
      calls += called ? 1u : 0u;
      byOffset[name].first += called ? 1u : 0u;
      ++byOffset[name].second;
    }
  }
  for (const auto& [name, counts] : byOffset) {
    EXPECT_LE(counts.first * 20, counts.second) << name << ": " << counts.first << " of " << counts.second;
  }
  EXPECT_LE(calls * 20, grid.size() * histories);
}

// Two sweeps of one steady machine, compared with the noise between sweeps
// that its history shows (sievebench-compare --archive): no cell is called
// in at least 95 % of the pairs, where the files' halves alone call many.
TEST(FindChanges, PairsOfSteadySweepsCompareQuietlyWithTheirHistorysNoise) {
  for (const double offset : {0.015, 0.03}) {
    const SteadyCell cell{offset, OffsetShape::Uniform, false, 0.02, true, 20, 12};
    PairCount history, halves;
    const uint64_t seeds = BuiltWithAddressSanitizer() ? 1 : 2;  // under the sanitizers, half the work
    for (uint64_t seed = 1; seed <= seeds; ++seed) {
      const PairCount withHistory = PairsCalled(cell, seed, true, 0.05);
      const PairCount alone = PairsCalled(cell, seed, false, 0.05);
      history.Called += withHistory.Called, history.Pairs += withHistory.Pairs;
      halves.Called += alone.Called, halves.Pairs += alone.Pairs;
    }
    EXPECT_LE(history.Called * 20, history.Pairs) << cell.Name();
    EXPECT_GT(halves.Called * 20, halves.Pairs) << cell.Name();  // what the history mends
  }
}

TEST(UtcSeconds, ReadsOnlyTheSweepsOwnDates) {
  EXPECT_EQ(UtcSeconds("1970-01-01T00:00:00Z"), 0);
  EXPECT_EQ(UtcSeconds("2000-03-01T00:00:01Z"), 951868801);
  EXPECT_EQ(UtcSeconds("2024-02-29T12:00:00Z"), 1709208000);
  for (const char* bad : {"2023-02-29T12:00:00Z", "2026-13-01T00:00:00Z", "2026-01-01 00:00:00Z",
                          "2026-01-01T00:00:00", "2026-01-01T24:00:00Z", "yesterday", "", "2026-01-01T00:00:00Z "}) {
    EXPECT_FALSE(UtcSeconds(bad)) << bad;
  }
  EXPECT_EQ(WeeklyDate(0), "2026-01-05T03:00:00Z");
  EXPECT_EQ(WeeklyDate(8), "2026-03-02T03:00:00Z");
}
