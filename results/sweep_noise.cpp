// SPDX-License-Identifier: MIT
// The halves and the trend of a sweep's own runs.
#include "results/sweep_noise.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "results/changes.h"
#include "results/shift.h"
#include "results/significance.h"
#include "results/variants.h"

// Any reading below half a tick is raised to it, not only 0: with a 1 ms resolution, both 0 ms and
// 0.2 ms give log 0.5 ≈ -0.69.
double LogTime(double ms, double resolution) {
  return std::log(std::max(ms, resolution / 2));
}

std::vector<double> LogTimes(const std::vector<double>& times, double resolution) {
  std::vector<double> logs;
  logs.reserve(times.size());
  for (const double ms : times) {
    logs.push_back(LogTime(ms, resolution));
  }
  return logs;
}

// Unlike TimesByRound, runs without a round are kept, because only the order in which they stand
// in the file matters here.
std::vector<double> TimesInOrder(const SweepResult& result, const std::string& variant, uint32_t limit,
                                 TimedPhase phase) {
  std::vector<double> times;
  for (const RunRecord& run : result.Runs) {
    if (run.Limit == limit && run.Valid && !run.Warmup && OfVariant(run, variant)) {
      times.push_back(PhaseMs(run.Values, phase));
    }
  }
  return times;
}

namespace {

// The first and the last `size / 2` of the times, the middle one of an odd
// count left out.
std::pair<std::vector<double>, std::vector<double>> Halves(const std::vector<double>& inOrder) {
  // For 5 times, half is 2: the first half is indices 0 and 1, the second is 3 and 4, and index 2
  // is left out.
  const auto half = static_cast<std::ptrdiff_t>(inOrder.size() / 2);
  return {std::vector<double>(inOrder.begin(), inOrder.begin() + half),
          std::vector<double>(inOrder.end() - half, inOrder.end())};
}

}  // namespace

std::optional<double> HalvesShift(const std::vector<double>& inOrder, double resolution) {
  // Below 4 times, each half would hold a single time.
  if (inOrder.size() < 4) {
    return std::nullopt;
  }
  const auto [first, second] = Halves(inOrder);
  // The second half is passed first, so a positive shift means the later runs took longer; a shift
  // of 0.1 is about 10.5 % slower.
  return UnpairedShift(LogTimes(second, resolution), LogTimes(first, resolution))->Estimate;
}

BetweenSweeps BetweenSweepsTest(double change, double halfA, double halfB, double alpha) {
  // With halfA 0.04 and halfB 0.02, s = sqrt((0.0016 + 0.0004) / 4) ≈ 0.0224.
  const double s = std::sqrt((halfA * halfA + halfB * halfB) / 4);
  // The t of two degrees of freedom whose two-sided p is alpha.
  const double critical = std::sqrt(2 * (1 - alpha) * (1 - alpha) / (1 - (1 - alpha) * (1 - alpha)));
  BetweenSweeps test;
  // This is set before the zero check, so a sweep pair with s = 0 reports 0 as the least change;
  // here 4.303 × 0.0224 ≈ 0.096.
  test.SmallestLogChange = critical * s;
  // Both halves agree exactly, so any nonzero change at all is called with P 0.
  if (s == 0) {
    test.P = change == 0 ? 1 : 0;
    return test;
  }
  const double t = std::fabs(change) / s;
  // With change 0.05 and s ≈ 0.0224, t ≈ 2.236, and P = 1 - 2.236 / sqrt(7) ≈ 0.155.
  test.P = 1 - t / std::sqrt(t * t + 2);
  return test;
}

BetweenSweeps BetweenSweepsTest(double change, const LevelNoise& a, const LevelNoise& b, double alpha) {
  const double variance = a.Variance + b.Variance;
  BetweenSweeps test;
  if (variance == 0) {
    test.P = change == 0 ? 1 : 0;
    return test;
  }
  // With both variances 0.0004 and degrees 1 and 4, this is 6.4e-7 / (1.6e-7 + 4e-8) = 3.2, which
  // need not be a whole number.
  const double degrees =
      variance * variance / (a.Variance * a.Variance / a.Degrees + b.Variance * b.Variance / b.Degrees);
  const double s = std::sqrt(variance);
  test.SmallestLogChange = StudentCritical(alpha, degrees) * s;
  test.P = StudentP(std::fabs(change) / s, degrees);
  return test;
}

namespace {

// Every run's limit counts, of any variant and valid or not; a limit with too few runs is dropped
// later by HalvesShift. The set gives the warnings their limits in ascending order.
std::set<uint32_t> LimitsOf(const SweepResult& result) {
  std::set<uint32_t> limits;
  for (const RunRecord& run : result.Runs) {
    limits.insert(run.Limit);
  }
  return limits;
}

}  // namespace

std::vector<std::string> HalvesWarnings(const SweepResult& result, const std::string& variant,
                                        const std::string& name, double alpha) {
  std::string differing;
  for (const uint32_t limit : LimitsOf(result)) {
    const std::vector<double> totals = TimesInOrder(result, variant, limit, TimedPhase::Total);
    const std::optional<double> shift = HalvesShift(totals, TimerResolution(result.Conditions));
    if (!shift) {
      continue;
    }
    const auto [first, second] = Halves(totals);
    // The rank test alone decides; the shift only gives the size shown.
    if (MannWhitneyP(second, first) < alpha) {
      char text[48];
      // A shift of 0.1 prints as " (+10.5%)".
      std::snprintf(text, sizeof text, " (%+.1f%%)", std::expm1(*shift) * 100);
      // Limits are joined as "100 (+10.5%), 200 (-3.0%)".
      differing += (differing.empty() ? "" : ", ") + std::to_string(limit) + text;
    }
  }
  if (differing.empty()) {
    return {};
  }
  return {name + "'s second half of runs measured otherwise than its first at the limits " + differing +
          ": the machine changed state during the sweep, and against another sweep no change is called within what "
          "its halves show"};
}

std::vector<std::string> DriftWarnings(const SweepResult& result, const std::string& variant,
                                       const std::string& name) {
  std::string drifted;
  for (const uint32_t limit : LimitsOf(result)) {
    const std::vector<double> totals = TimesInOrder(result, variant, limit, TimedPhase::Total);
    // The trend is computed at every limit; the count of 6 is checked only in the condition below.
    const Trend trend = KendallTrend(totals);
    if (totals.size() >= 6 && trend.P < DriftAlpha) {
      char text[96];
      std::snprintf(text, sizeof text, " (tau %+.2f, p=%.3f)", trend.Tau, trend.P);
      drifted += (drifted.empty() ? "" : ", ") + std::to_string(limit) + text;
    }
  }
  if (drifted.empty()) {
    return {};
  }
  return {name + "'s totals drifted along its sweep at the limits " + drifted +
          ": the machine changed while it ran (tau > 0: slower as it went on), so its figures mix two states"};
}
