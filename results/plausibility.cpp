// SPDX-License-Identifier: MIT
// Each phase's floor comes from the work the benchmark must do at a limit
// and a bound on hardware far past any machine made, never from a measured
// machine, so that it refuses only the impossible:
//  - the fill stores N+1 bytes: at most 10^12 bytes a second (1 TB/s, past
//    the memory bandwidth a single core can drive);
//  - the marks are one byte store each: at most 4 stores a cycle at 10 GHz;
//  - the count hands each odd prime to the system in a call of its own: a
//    kernel entry and exit takes at least 20 cycles, at most 10 GHz, 2 ns.
// A reported time is whole ticks of the counter, which may read up to one
// step short of the time that passed, so a run is implausible only when its
// time plus one step lies below the floor.
#include "results/plausibility.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>

#include "results/history.h"
#include "results/phases.h"
#include "results/prime_table.h"
#include "results/report.h"

namespace {

constexpr double FillBytesPerMs = 1e12 / 1000;
constexpr double MarksPerMs = 4 * 10e9 / 1000;
constexpr double CallMs = 2e-6;

std::string Ms(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g ms", ms);
  return text;
}

void CheckPhases(const SweepResult& result, std::vector<std::string>& problems) {
  const double step = result.Conditions.TimerResolutionMs.value_or(FinestTimerStepMs);
  // Worked out once a limit (a file has at most MostLimits), not once a run.
  std::map<std::pair<uint32_t, TimedPhase>, double> floors;
  for (const RunRecord& run : result.Runs) {
    if (!run.Valid) {
      continue;
    }
    for (const TimedPhase phase : AllPhases) {
      auto [known, isNew] = floors.try_emplace({run.Limit, phase});
      if (isNew) {
        known->second = PhaseFloorMs(run.Limit, phase);
      }
      const double floor = known->second;
      if (PhaseMs(run.Values, phase) + step < floor) {
        problems.push_back("limit " + std::to_string(run.Limit) + ", run " + std::to_string(run.Run) + ": " +
                           PhaseKey(phase) + " " + std::to_string(PhaseMs(run.Values, phase)) +
                           " is below the " + Ms(floor) + " no machine can beat");
        break;
      }
    }
  }
}

}  // namespace

double PhaseFloorMs(uint32_t limit, TimedPhase phase) {
  const double fill = (static_cast<double>(limit) + 1) / FillBytesPerMs;
  const double marks = static_cast<double>(MarkCountUpTo(limit)) / MarksPerMs;
  const int64_t primes = KnownPrimeCount(limit);
  // Above the table's limits the odd primes are at least those up to 10^7.
  const int64_t oddPrimes = std::max<int64_t>(0, (primes >= 0 ? primes : PrimeCountUpTo(PrimeTableLimit)) - 1);
  const double count = static_cast<double>(oddPrimes) * CallMs;
  switch (phase) {
    case TimedPhase::Init:
      return fill;
    case TimedPhase::Sieve:
      return marks;
    case TimedPhase::Count:
      return count;
    case TimedPhase::Total:
      break;
  }
  return fill + marks + count;
}

std::vector<std::string> FindImplausible(const SweepResult& result, int64_t nowUtcSeconds) {
  std::vector<std::string> problems;
  if (const std::optional<int64_t> date = UtcSeconds(result.Date); date && *date > nowUtcSeconds + MostSecondsAhead) {
    problems.push_back("date: " + result.Date + " is more than a day ahead of this server's clock");
  }
  if (std::none_of(result.Runs.begin(), result.Runs.end(), [](const RunRecord& run) { return run.Valid; })) {
    problems.push_back("runs: none is valid");
  }
  if (const std::optional<double> step = result.Conditions.TimerResolutionMs;
      step && (*step < FinestTimerStepMs || *step > CoarsestTimerStepMs)) {
    problems.push_back("conditions.timer_resolution_ms: " + Ms(*step) + " is no millisecond counter's step (" +
                       Ms(FinestTimerStepMs) + " to " + Ms(CoarsestTimerStepMs) + ")");
  }
  CheckPhases(result, problems);
  return problems;
}
