// SPDX-License-Identifier: MIT
// What no real sweep holds: the phases' floors worked by hand from the
// bounds they rest on, and each kind of implausible file beside its
// plausible neighbour.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "results/history.h"
#include "results/plausibility.h"
#include "tests/support/made_up_history.h"

namespace {

TEST(Plausibility, EachPhasesFloorIsItsWorkAtTheFastestHardware) {
  struct Case {
    uint32_t Limit;
    TimedPhase Phase;
    double FloorMs;
  };
  const Case cases[] = {
      // 10^7 + 1 bytes at 10^9 bytes a ms
      {10000000, TimedPhase::Init, 10000001e-9},
      // 664,579 primes, 664,578 of them odd, 2 ns a call
      {10000000, TimedPhase::Count, 664578 * 2e-6},
      // the limit 100: 28 marks at 4e7 a ms, 24 odd primes, 101 bytes
      {100, TimedPhase::Sieve, 28 / 4e7},
      {100, TimedPhase::Total, 101e-9 + 28 / 4e7 + 24 * 2e-6},
      {1, TimedPhase::Count, 0},
  };
  for (const Case& test : cases) {
    EXPECT_NEAR(PhaseFloorMs(test.Limit, test.Phase), test.FloorMs, test.FloorMs * 1e-12) << test.Limit;
  }
}

TEST(Plausibility, WhatNoRealSweepHoldsIsNamedAndItsNeighbourPasses) {
  const int64_t now = *UtcSeconds("2026-12-13T12:00:00Z");
  const auto sweep = [](const std::string& date, double countMs, std::optional<double> step) {
    SweepResult result = MadeUpSweep("m", date, {{10000000, std::vector<double>(3, countMs)}});
    result.Conditions.TimerResolutionMs = step;
    return result;
  };
  SweepResult noValidRun = sweep("2026-12-13T12:00:00Z", 400, 1);
  for (RunRecord& run : noValidRun.Runs) {
    run.Valid = false;
  }
  struct Case {
    const char* What;
    SweepResult Result;
    std::string Says;  // empty: plausible
  };
  const Case cases[] = {
      {"an ordinary sweep", sweep("2026-12-13T11:00:00Z", 400, 1), ""},
      {"dated 23 hours ahead", sweep("2026-12-14T11:00:00Z", 400, 1), ""},
      {"dated 25 hours ahead", sweep("2026-12-14T13:00:00Z", 400, 1), "more than a day ahead"},
      {"dated 9999", sweep("9999-12-31T00:00:00Z", 400, 1), "more than a day ahead"},
      {"no valid run", noValidRun, "runs: none is valid"},
      {"a Windows tick", sweep("2026-12-13T11:00:00Z", 400, 15.625), ""},
      {"an unknown tick", sweep("2026-12-13T11:00:00Z", 400, std::nullopt), ""},
      {"a 1e-300 ms tick", sweep("2026-12-13T11:00:00Z", 400, 1e-300), "timer_resolution_ms"},
      {"a half-ms tick", sweep("2026-12-13T11:00:00Z", 400, 0.5), "timer_resolution_ms"},
      {"a 150 ms tick", sweep("2026-12-13T11:00:00Z", 400, 150), "timer_resolution_ms"},
      // 1.33 ms is the floor: 1 ms read on a 1 ms tick may have been 1.99.
      {"1 ms to count 10^7", sweep("2026-12-13T11:00:00Z", 1, 1), ""},
      {"0 ms to count 10^7", sweep("2026-12-13T11:00:00Z", 0, 1),
       "count_ms 0 is below the 1.33 ms no machine can beat"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.What);
    const std::vector<std::string> problems = FindImplausible(test.Result, now);
    if (test.Says.empty()) {
      EXPECT_TRUE(problems.empty()) << problems.front();
    } else {
      ASSERT_FALSE(problems.empty());
      EXPECT_NE(problems.front().find(test.Says), std::string::npos) << problems.front();
    }
  }
}

}  // namespace
