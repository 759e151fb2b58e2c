// SPDX-License-Identifier: MIT
#include "results/until.h"

#include <algorithm>

#include "results/comparison.h"
#include "results/statistics.h"
#include "results/variants.h"

namespace {

// Whether a variant's median at this limit and phase spans the fewest ticks.
bool LongEnough(const SweepResult& result, const std::string& variant, uint32_t limit, TimedPhase phase) {
  std::vector<double> times;
  // TimesByRound leaves out runs without a round, so files from before rounds never count as long
  // enough.
  for (const auto& [round, ms] : TimesByRound(result.Runs, variant, limit, phase)) {
    times.push_back(ms);
  }
  // A variant with no timed runs here is never long enough. Otherwise, at a resolution r, its
  // median must reach FewestTicks × r.
  return !times.empty() && Median(times) >= FewestTicks * TimerResolution(result.Conditions);
}

}  // namespace

std::vector<UntilCell> UntilCells(const SweepResult& result) {
  std::vector<UntilCell> cells;
  // Without options, without a percent set for --until, or with a single variant, there is nothing
  // to compare, so no cells are made.
  if (!result.Options || !result.Options->UntilPercent || result.Variants.size() < 2) {
    return cells;
  }
  const std::string& baseline = result.Variants.front().Name;
  for (const uint32_t limit : result.Options->Limits) {
    for (const TimedPhase phase : AllPhases) {
      // A baseline too short at this limit and phase skips every variant there.
      if (!LongEnough(result, baseline, limit, phase)) {
        continue;
      }
      for (size_t index = 1; index < result.Variants.size(); ++index) {
        const std::string& variant = result.Variants[index].Name;
        if (!LongEnough(result, variant, limit, phase)) {
          continue;
        }
        const auto ratios =
            PairedRatios(result.Runs, variant, baseline, limit, phase, TimerResolution(result.Conditions));
        cells.push_back({limit, phase, variant, FollowSequence(ratios, UntilAlpha, *result.Options->UntilPercent)});
      }
    }
  }
  return cells;
}

bool UntilDone(const SweepResult& result, uint32_t rounds, const std::vector<UntilCell>& cells) {
  // With no cells at all, all_of holds, so the sweep is done once it has run Repeat rounds. A
  // result without options is never done.
  return result.Options && rounds >= result.Options->Repeat &&
         std::all_of(cells.begin(), cells.end(), [](const UntilCell& cell) { return cell.Verdict.DecidedRound; });
}
