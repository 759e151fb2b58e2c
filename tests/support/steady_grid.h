// SPDX-License-Identifier: MIT
// The grid of made-up steady machines that the archive's steps must keep
// quiet on, and the known-step histories they must still find, shared by
// the unit tests (a few histories a cell) and the bench's count
// (bench/history_grid.cpp, hundreds a cell).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "results/changes.h"
#include "tests/support/made_up_history.h"

// One cell: how sweeps are offset as a whole, how runs vary within a sweep,
// how many runs a sweep has and how many sweeps a history.
struct SteadyCell {
  double Offset = 0;  // uniform within +-Offset, or normal of that variance
  OffsetShape Shape = OffsetShape::Uniform;
  bool FarSweep = false;  // one sweep of the history 10 % further off
  double RunNoise = 0;    // runs within +-RunNoise of their sweep (or its half), in variance
  bool Spells = false;    // the noise within a sweep comes in spells of half a sweep
  size_t Runs = 20;
  size_t Sweeps = 24;
  std::string Name() const;
};

// 0, 0.5, 1, 1.5, 3 and 5 % offsets, uniform and normal, with and without
// one sweep far off; runs within 0.5, 2 and 5 %, alone and in spells; 5, 8
// and 20 runs a sweep; 8, 24 and 100 sweeps.
std::vector<SteadyCell> SteadyGrid();

// The series of levels of made-up sweeps timed by a 1 ms timer.
std::vector<SeriesPoint> Levels(const std::vector<std::vector<double>>& sweeps);

// The shape of one limit's series of a history of this cell.
HistoryShape ShapeOf(const SteadyCell& cell, double levelMs, uint64_t seed);

// A history is a machine's sweeps at three limits (100, 200 and 400 ms),
// each with its count and total phases; whether any of its series calls a
// step at `alpha`, as the archive's history would.
bool CallsAnyStep(const SteadyCell& cell, uint64_t seed, double alpha);

// Two sweeps of one steady machine of this cell compared as files, each pair
// of its sweeps in turn, with the noise between sweeps from its history (as
// sievebench-compare --archive takes it) or from the files' halves alone:
// how many of the pairs call any cell, of how many.
struct PairCount {
  size_t Called = 0, Pairs = 0;
};
PairCount PairsCalled(const SteadyCell& cell, uint64_t seed, bool fromHistory, double alpha);

// The known steps of the archive guide's table, with sweeps offset within
// +-1.5 % besides the noise within them.
struct KnownSteps {
  const char* Name;
  std::vector<std::pair<size_t, double>> Steps;
  size_t Sweeps;
};
std::vector<KnownSteps> KnownStepHistories();
HistoryShape KnownShape(const KnownSteps& history, uint64_t seed);

// Of `seeds` histories: how many found exactly their steps, how many of the
// steps found lay at their sweep (within one), and how many of their 95 %
// intervals held the true size.
struct Power {
  size_t Histories = 0, AsItIs = 0, Steps = 0, Placed = 0, Covered = 0;
};
Power PowerOf(const KnownSteps& history, uint64_t firstSeed, uint64_t seeds, double alpha);
