// SPDX-License-Identifier: MIT
// Sweeps that lose nothing, in parts: the plan a resume follows, the checks
// before the first run, and the estimate of the time left.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "results/result_file.h"
#include "host/system.h"
#include "sweep/capacity.h"
#include "sweep/options.h"
#include "sweep/plan.h"
#include "sweep/progress.h"
#include "tests/support/child_process.h"

namespace fs = std::filesystem;

// Only the limit, run number and warm-up flag are set. Round and Variant keep their defaults
// unless a test assigns them.
static RunRecord Made(uint32_t limit, uint32_t run, bool warmup) {
  RunRecord record;
  record.Limit = limit;
  record.Run = run;
  record.Warmup = warmup;
  return record;
}

// Without a seed, the plan goes limit by limit in the given order: one warm-up, then two measured
// runs, numbered 1 to 3 per limit. PlanProblem accepts recorded runs only as an exact prefix of
// that plan. It reports the first record that differs by its position, and it reports more records
// than the 6 planned.
TEST(SweepPlan, ARecordedSweepMustBeThePlansFirstRuns) {
  const SweepSettings settings{{100, 1000}, 2, 1, "lab", "/bin/true", "", std::nullopt, 60, std::nullopt, std::nullopt, 0};
  const std::vector<PlannedRun> plan = PlanRuns(settings);
  const std::vector<PlannedRun> expected = {{100, 1, true},  {100, 2, false},  {100, 3, false},
                                            {1000, 1, true}, {1000, 2, false}, {1000, 3, false}};
  EXPECT_EQ(plan, expected);
  struct Case {
    std::vector<RunRecord> Runs;
    std::string Says;
  };
  const Case cases[] = {
      {{}, ""},
      {{Made(100, 1, true), Made(100, 2, false)}, ""},
      {{Made(100, 1, true), Made(100, 3, false)}, "run 2 is not the one"},
      {{Made(100, 1, false)}, "run 1 is not the one"},
      {{Made(1000, 1, true)}, "run 1 is not the one"},
      {std::vector<RunRecord>(7, Made(100, 1, true)), "more than its options make (6)"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.Runs.size());
    // DefaultVariant is the single variant name that the records carry by default.
    const std::string problem = PlanProblem(plan, test.Runs, {DefaultVariant});
    EXPECT_EQ(problem.empty(), test.Says.empty()) << problem;
    // find("") always returns 0, so this check only matters when a message is expected. The check
    // above covers the empty case.
    EXPECT_NE(problem.find(test.Says), std::string::npos) << problem;
  }
}

// With 6 limits, 12 measured runs and 2 warm-ups per limit, the plan holds 6 × 14 = 84 runs. The
// 12 warm-ups come first, followed by 12 rounds of 6 runs each.
TEST(SweepPlan, RoundsRunEveryLimitOnceInAShuffledOrderAfterTheWarmups) {
  SweepSettings settings{{10, 100, 1000, 10000, 100000, 1000000}, 12, 2, "lab", "/bin/true", "", std::nullopt, 60, 42, std::nullopt, 0};
  const std::vector<PlannedRun> plan = PlanRuns(settings);
  ASSERT_EQ(plan.size(), 6u * 14);
  std::map<uint32_t, uint32_t> runsSoFar;
  std::set<std::vector<uint32_t>> orders;
  for (size_t index = 0; index < plan.size(); ++index) {
    const PlannedRun& run = plan[index];
    EXPECT_EQ(run.Warmup, index < 12) << index;  // every warm-up comes first
    // Run numbers count per limit across warm-ups and rounds: a limit's warm-ups are runs 1 and 2,
    // and its first measured run is run 3.
    EXPECT_EQ(run.Run, ++runsSoFar[run.Limit]) << index;
    // Measured index 12 to 17 is round 1; index 20, for example, gives (20 - 12) / 6 + 1 = 2.
    // Warm-ups are round 0.
    EXPECT_EQ(run.Round, run.Warmup ? 0 : (index - 12) / 6 + 1) << index;
  }
  for (uint32_t round = 1; round <= 12; ++round) {
    std::vector<uint32_t> order;
    for (size_t index = 12 + (round - 1) * 6; index < 12 + round * 6; ++index) {
      order.push_back(plan[index].Limit);
    }
    orders.insert(order);
    std::sort(order.begin(), order.end());
    EXPECT_EQ(order, settings.Limits) << "round " << round << " runs each limit once";
  }
  // 720 orders of six: twelve rounds that all repeated one would be no shuffle.
  EXPECT_GT(orders.size(), 6u);
  // The order comes only from the seed, so planning again with seed 42 must repeat it exactly, and
  // seed 43 must change it.
  EXPECT_EQ(PlanRuns(settings), plan);  // the same seed, the same order
  settings.Seed = 43;
  EXPECT_NE(PlanRuns(settings), plan);
  // A recorded run in another round than its plan's is not its plan's.
  RunRecord moved = Made(plan[12].Limit, plan[12].Run, false);
  moved.Round = 2;
  std::vector<RunRecord> runs;
  for (size_t index = 0; index < 12; ++index) {
    runs.push_back(Made(plan[index].Limit, plan[index].Run, true));
  }
  EXPECT_EQ(PlanProblem(plan, runs, {DefaultVariant}), "");
  runs.push_back(moved);
  EXPECT_NE(PlanProblem(plan, runs, {DefaultVariant}).find("run 13 is not the one"), std::string::npos);
}

// With 3 limits, 1 warm-up, 12 rounds and 3 variants, the plan holds 3 × 3 × 13 = 117 runs. After
// the 9 warm-ups it falls into groups of 3 that share a limit and a round, with variants rotating
// from the group's first. Across 12 rounds each variant takes each place 12 / 3 = 4 times per
// limit.
TEST(SweepPlan, VariantsRunBackToBackAndEachTakesEveryPlaceEquallyOftenAtEveryLimit) {
  const SweepSettings settings{{100, 1000, 10000}, 12, 1, "lab", "/bin/true", "", std::nullopt, 60, 7, std::nullopt, 0};
  const size_t variants = 3;
  const std::vector<PlannedRun> plan = PlanRuns(settings, variants);
  ASSERT_EQ(plan.size(), 3u * variants * 13);
  const size_t warmups = 3 * variants;
  std::map<std::pair<uint32_t, size_t>, std::map<size_t, int>> places;  // (limit, place) -> variant -> times
  for (size_t index = warmups; index < plan.size(); index += variants) {
    const PlannedRun& first = plan[index];
    std::set<size_t> seen;
    for (size_t place = 0; place < variants; ++place) {
      const PlannedRun& run = plan[index + place];
      EXPECT_EQ(run.Limit, first.Limit) << index;  // one limit's variants back to back
      EXPECT_EQ(run.Round, first.Round) << index;
      EXPECT_EQ(run.Variant, (first.Variant + place) % variants) << index;
      seen.insert(run.Variant);
      ++places[{run.Limit, place}][run.Variant];
    }
    EXPECT_EQ(seen.size(), variants);
  }
  for (const auto& [where, counts] : places) {
    for (size_t variant = 0; variant < variants; ++variant) {
      // counts.at would throw for a variant that never took this place, so a missing entry counts
      // as 0.
      EXPECT_EQ(counts.count(variant) ? counts.at(variant) : 0, 4)
          << "limit " << where.first << ", place " << where.second << ", variant " << variant;
    }
  }
  for (size_t index = 0; index < warmups; ++index) {
    EXPECT_TRUE(plan[index].Warmup);
  }
  // A resume checks the variant of each recorded run, by name.
  std::vector<RunRecord> runs;
  // Records the 9 warm-ups and the first measured run. Each variant is named by letter from its
  // index, so a list naming index 1 "b" matches, while the swapped list "a", "c", "b" does not.
  for (size_t index = 0; index <= warmups; ++index) {
    runs.push_back(Made(plan[index].Limit, plan[index].Run, plan[index].Warmup));
    runs.back().Round = plan[index].Round;
    runs.back().Variant = std::string(1, static_cast<char>('a' + plan[index].Variant));
  }
  EXPECT_EQ(PlanProblem(plan, runs, {"a", "b", "c"}), "");
  EXPECT_NE(PlanProblem(plan, runs, {"a", "c", "b"}), "");
}

// ResumeProblem refuses a complete sweep or one without recorded options. It also refuses a
// program whose path, size or SHA-256 differs, including when the SHA-256 is unknown on both
// sides, and a machine with other cores or another CPU. A changed kernel alone is allowed.
TEST(SweepPlan, AResumeNeedsTheSameBuildOnTheSameMachineAndAnUnfinishedSweep) {
  SweepResult file;
  file.Complete = false;
  file.Host = {"AMD EPYC", 2, "x86_64", "Debian", "6.1", 1 << 30, std::nullopt};
  file.Program = {"/usr/bin/sievebench", 23816, std::string(64, 'a')};
  file.Options = SweepSettings{{100}, 1, 0, "lab", "/usr/bin/sievebench", "", std::nullopt, 60, 7, std::nullopt, 0};
  const ProgramInfo same = file.Program;
  struct Case {
    std::string What;
    SweepResult File;
    ProgramInfo Program;
    Machine Here;
    std::string Says;
  };
  SweepResult complete = file;
  complete.Complete = true;
  SweepResult noOptions = file;
  noOptions.Options.reset();
  SweepResult noIdentity = file;
  noIdentity.Program.Sha256.reset();
  Machine moreCores = file.Host;
  moreCores.Cores = 4;
  Machine otherCpu = file.Host;
  otherCpu.Cpu = "Intel Xeon";
  Machine otherKernel = file.Host;
  otherKernel.Kernel = "6.2";
  const Case cases[] = {
      {"the same", file, same, file.Host, ""},
      {"a new kernel", file, same, otherKernel, ""},
      {"complete", complete, same, file.Host, "the sweep is complete"},
      {"no options", noOptions, same, file.Host, "does not record the options"},
      {"rebuilt", file, {same.Path, same.SizeBytes, std::string(64, 'b')}, file.Host, "not the build"},
      {"resized", file, {same.Path, 23817, same.Sha256}, file.Host, "not the build"},
      {"unknown build", noIdentity, {same.Path, same.SizeBytes, std::nullopt}, file.Host, "not the build"},
      {"more cores", file, same, moreCores, "another machine (AMD EPYC, 2 cores)"},
      {"another CPU", file, same, otherCpu, "another machine"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.What);
    const std::string problem = ResumeProblem(test.File, test.Program, test.Here);
    EXPECT_EQ(problem.empty(), test.Says.empty()) << problem;
    EXPECT_NE(problem.find(test.Says), std::string::npos) << problem;
  }
}

// The bound holds against the real files, counted by the tests' own sieve,
// and stays near them.
TEST(SweepCapacity, ThePrimesFileBoundHoldsAndStaysClose) {
  // The small limits and 65536 test the edges. From 1000 up, the bound may exceed the real file by
  // at most 30%.
  for (const uint32_t limit : {1u, 2u, 3u, 16u, 17u, 100u, 1000u, 65536u, 1000000u}) {
    SCOPED_TRACE(limit);
    const uint64_t actual = AllRecordsUpTo(limit).size();
    EXPECT_GE(PrimesFileBytesAtMost(limit), actual);
    if (limit >= 1000) {
      EXPECT_LE(PrimesFileBytesAtMost(limit), actual * 13 / 10);
    }
  }
}

// Memory for the 1e6 array must exceed 1000000 bytes: 1000001 fits, while 1000000 (976.6 KiB) is
// refused. The primes.txt bound for 1e6 is 908444 bytes (887.2 KiB), so 784970 free bytes, the
// real size, is too little. Runs that are kept add up: 3 × 908444 ≈ 2.6 MiB exceeds 2500000 bytes
// (2.4 MiB), while runs that are not kept need only one file's room. The largest limit is named
// whatever the listed order.
TEST(SweepCapacity, WhatDoesNotFitIsRefusedByName) {
  struct Case {
    const char* Limits;
    uint32_t RunsPerLimit;
    bool Kept;
    uint64_t Memory, Disk;  // 0: unknown
    std::string Says;
  };
  const Case cases[] = {
      {"1e6", 5, false, 0, 0, ""},                // nothing known, nothing refused
      {"1e6", 5, false, 1000001, 908444, ""},  // both just fit
      {"1e3,1e6", 5, false, 1000000, 1u << 30,
       "the limit 1000000 needs 976.6 KiB of memory for its array, and 976.6 KiB is available"},
      {"1e6,1e3", 5, false, 1u << 30, 784970,  // the real file's size: the bound is above it
       "the limit 1000000 needs up to 887.2 KiB for primes.txt, and the run folder has 766.6 KiB free"},
      {"1e3,1e6", 3, false, 0, 2500000, ""},  // one run's file at a time
      {"1e3,1e6", 3, true, 0, 2500000,
       "the kept runs up to the limit 1000000 need up to 2.6 MiB for primes.txt, and the run folder has 2.4 MiB free"},
      {"2147483647", 1, false, 1u << 30, 0, "needs 2.0 GiB of memory"},
  };
  // The cases use 0 for an unknown size and pass it as nullopt.
  auto known = [](uint64_t size) { return size == 0 ? std::nullopt : std::optional(size); };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.Says);
    CapacityNeeds needs;
    // ParseLimits returns an empty message when the text parses.
    ASSERT_EQ(ParseLimits(test.Limits, needs.Limits), "");
    needs.RunsPerLimit = test.RunsPerLimit;
    needs.RunsKept = test.Kept;
    const std::string problem = CapacityProblem(needs, known(test.Memory), known(test.Disk));
    EXPECT_EQ(problem.empty(), test.Says.empty()) << problem;
    EXPECT_NE(problem.find(test.Says), std::string::npos) << problem;
  }
}

// No warm-ups and no seed give the order 10, 10, 100, 100, 1000, 1000. The second argument is how
// many of those runs are done.
TEST(SweepProgress, TheEstimateScalesByTheLimitWhereThereIsNoTimeYet) {
  const std::vector<PlannedRun> plan = PlanRuns({{10, 100, 1000}, 2, 0, "", "", "", std::nullopt, 60, std::nullopt, std::nullopt, 0});
  // With no timings at all, nothing can be scaled, so there is no estimate.
  EXPECT_FALSE(EstimateSecondsLeft(plan, 0, {}).has_value());
  // 10 ran in 1 s and 3 s: a mean of 2 s, so 100 takes 20 s and 1000 200 s.
  EXPECT_DOUBLE_EQ(*EstimateSecondsLeft(plan, 2, {{10, 1}, {10, 3}}), 20 + 20 + 200 + 200);
  // 100 took 30 s: its own mean for 100, and 300 s from it for 1000.
  EXPECT_DOUBLE_EQ(*EstimateSecondsLeft(plan, 3, {{10, 1}, {10, 3}, {100, 30}}), 30 + 300 + 300);
  // All 6 planned runs are done, so no time is left.
  EXPECT_DOUBLE_EQ(*EstimateSecondsLeft(plan, 6, {{10, 1}}), 0);
  // Durations under a minute show rounded whole seconds, so 59.6 rounds up to "1m00s". An hour or
  // more shows hours and minutes (7620 s is 2h07m), and negative input shows as "0s".
  const std::pair<double, const char*> durations[] = {
      {0, "0s"}, {59.4, "59s"}, {59.6, "1m00s"}, {185, "3m05s"}, {3599, "59m59s"}, {7620, "2h07m"}, {-3, "0s"}};
  for (const auto& [seconds, text] : durations) {
    EXPECT_EQ(DurationText(seconds), text) << seconds;
  }
}
