// SPDX-License-Identifier: MIT
#include "tests/support/steady_grid.h"

#include <cmath>
#include <cstdio>
#include <numbers>

#include "results/changes.h"
#include "results/comparison.h"

std::string SteadyCell::Name() const {
  char text[160];
  // For example, offset 0.015 uniform with a far sweep, runs 0.02 in spells, 8 runs and 24 sweeps
  // gives "offsets 1.5% uniform + one far, runs 2.0% in spells, 8 runs x 24 sweeps". snprintf cuts
  // anything past 159 characters.
  std::snprintf(text, sizeof text, "offsets %.1f%% %s%s, runs %.1f%% %s, %zu runs x %zu sweeps", Offset * 100,
                Shape == OffsetShape::Uniform ? "uniform" : "normal", FarSweep ? " + one far" : "", RunNoise * 100,
                Spells ? "in spells" : "i.i.d.", Runs, Sweeps);
  return text;
}

std::vector<SteadyCell> SteadyGrid() {
  // The grid has 6 x 2 x 2 x 3 x 2 x 3 x 3 = 1296 cells, with the sweep count varying fastest.
  std::vector<SteadyCell> cells;
  for (const double offset : {0.0, 0.005, 0.01, 0.015, 0.03, 0.05}) {
    for (const OffsetShape shape : {OffsetShape::Uniform, OffsetShape::Normal}) {
      for (const bool far : {false, true}) {
        for (const double runNoise : {0.005, 0.02, 0.05}) {
          for (const bool spells : {false, true}) {
            for (const size_t runs : {5u, 8u, 20u}) {
              for (const size_t sweeps : {8u, 24u, 100u}) {
                cells.push_back({offset, shape, far, runNoise, spells, runs, sweeps});
              }
            }
          }
        }
      }
    }
  }
  return cells;
}

HistoryShape ShapeOf(const SteadyCell& cell, double levelMs, uint64_t seed) {
  HistoryShape shape;
  shape.Sweeps = cell.Sweeps;
  shape.Runs = cell.Runs;
  shape.LevelMs = levelMs;
  // Within +-x in variance: a normal spread of x / sqrt 3; in spells, each
  // half-sweep offset so and its runs by a quarter of that besides.
  const double spread = cell.RunNoise / std::numbers::sqrt3;
  // For example, RunNoise 0.02 gives a spread of 0.02 / 1.732 = 0.01155. In spells, this becomes
  // the spell spread, and runs get 0.00289 besides it.
  shape.SpellSpread = cell.Spells ? spread : 0;
  shape.RunSpread = cell.Spells ? spread / 4 : spread;
  shape.SweepOffset = cell.Offset;
  shape.Offsets = cell.Shape;
  // A log offset of about 0.0953, which makes one sweep 10 % slower.
  shape.FarSweep = cell.FarSweep ? std::log(1.10) : 0;
  shape.Seed = seed;
  return shape;
}

std::vector<SeriesPoint> Levels(const std::vector<std::vector<double>>& sweeps) {
  std::vector<SeriesPoint> points;
  for (const std::vector<double>& times : sweeps) {
    points.push_back(LevelOf(times, 1));
  }
  return points;
}

bool CallsAnyStep(const SteadyCell& cell, uint64_t seed, double alpha) {
  size_t limit = 0;
  // The three limits use seeds seed*3, seed*3+1 and seed*3+2 at 100, 200 and 400 ms, the same
  // seeds and levels PairsCalled uses, so both see the same made-up times for a seed. The loop
  // returns at the first series that finds a change.
  for (const double levelMs : {100.0, 200.0, 400.0}) {
    // The count and the total of a made-up sweep are the same times: their
    // two series call the same steps.
    const HistoryShape shape = ShapeOf(cell, levelMs, seed * 3 + limit++);
    if (!FindChanges(Levels(MadeUpTimes(shape)), alpha).Changes.empty()) {
      return true;
    }
  }
  return false;
}

PairCount PairsCalled(const SteadyCell& cell, uint64_t seed, bool fromHistory, double alpha) {
  const std::vector<uint32_t> limits = {100000, 200000, 400000};
  // One map per sweep, from each limit to that sweep's run times. These become the per-sweep files
  // compared below.
  std::vector<std::map<uint32_t, std::vector<double>>> sweeps(cell.Sweeps);
  std::map<std::pair<uint32_t, TimedPhase>, SeriesNoise> noise;
  for (size_t limit = 0; limit < limits.size(); ++limit) {
    // 1u << limit gives levels of 100, 200 and 400 ms for limits 100000, 200000 and 400000.
    const std::vector<std::vector<double>> times =
        MadeUpTimes(ShapeOf(cell, 100.0 * static_cast<double>(1u << limit), seed * 3 + limit));
    // The noise is found at ChangeAlpha whatever `alpha` is, so `alpha` only affects the
    // comparison. Both phases get the same noise because their made-up times are the same.
    const SeriesNoise series = FindChanges(Levels(times), ChangeAlpha).Noise;
    for (const TimedPhase phase : {TimedPhase::Count, TimedPhase::Total}) {
      noise[{limits[limit], phase}] = series;
    }
    for (size_t sweep = 0; sweep < cell.Sweeps; ++sweep) {
      sweeps[sweep][limits[limit]] = times[sweep];
    }
  }
  PairCount count;
  // Every unordered pair is compared once: Sweeps x (Sweeps - 1) / 2 pairs, which is 276 for 24
  // sweeps.
  for (size_t first = 0; first < cell.Sweeps; ++first) {
    for (size_t second = first + 1; second < cell.Sweeps; ++second) {
      std::vector<ComparedFile> files;
      for (const size_t sweep : {first, second}) {
        ComparedFile file{"sweep" + std::to_string(sweep) + ".json", MadeUpSweep("steady", WeeklyDate(sweep), sweeps[sweep]),
                          "", "", 0, {}};
        // Without the history, ArchiveNoise stays empty and the comparison has only the two files
        // to go on.
        if (fromHistory) {
          file.ArchiveNoise = noise;
        }
        files.push_back(std::move(file));
      }
      NameFiles(files);
      const Comparison comparison = CompareFiles(std::move(files), alpha);
      bool called = false;
      for (const ComparisonRow& row : comparison.Rows) {
        // A row counts as called only when the second file's cell is marked significant. A cell
        // with no verdict counts as not called.
        called = called || row.Cells[1].Significant.value_or(false);
      }
      count.Called += called ? 1u : 0u;
      ++count.Pairs;
    }
  }
  return count;
}

std::vector<KnownSteps> KnownStepHistories() {
  return {
      {"8 % slower at sweep 12 of 20", {{12, 1.08}}, 20},
      {"5 % faster at sweep 10 of 20", {{10, 0.95}}, 20},
      {"8 % slower at 8, 6 % faster at 16, of 24", {{8, 1.08}, {16, 0.94}}, 24},
      {"8 % slower in the last 2 of 12", {{10, 1.08}}, 12},
      {"10 % slower after the first 2 of 12", {{2, 1.10}}, 12},
  };
}

HistoryShape KnownShape(const KnownSteps& history, uint64_t seed) {
  HistoryShape shape;
  shape.Sweeps = history.Sweeps;
  shape.Steps = history.Steps;
  shape.SweepOffset = 0.015;
  shape.Seed = seed;
  return shape;
}

// A history whose number of found changes differs from its number of true steps counts only in
// Histories. Its steps add nothing to Steps, Placed or Covered. Otherwise the found changes are
// matched to the true steps in order.
Power PowerOf(const KnownSteps& history, uint64_t firstSeed, uint64_t seeds, double alpha) {
  Power power;
  for (uint64_t seed = firstSeed; seed < firstSeed + seeds; ++seed) {
    const std::vector<FoundChange> found = FindChanges(Levels(MadeUpTimes(KnownShape(history, seed))), alpha).Changes;
    ++power.Histories;
    if (found.size() != history.Steps.size()) {
      continue;
    }
    bool asItIs = true;
    for (size_t index = 0; index < found.size(); ++index) {
      const auto [at, factor] = history.Steps[index];
      const double percent = (factor - 1) * 100;
      // Written as At + 1 >= at so that nothing is subtracted from the unsigned `at`. For a step
      // at 12, a change found at 11, 12 or 13 is placed, and one at 10 is not.
      const bool placed = found[index].At + 1 >= at && found[index].At <= at + 1;
      asItIs = asItIs && placed && (found[index].ChangePercent > 0) == (percent > 0);
      ++power.Steps;
      power.Placed += placed ? 1u : 0u;
      power.Covered += found[index].LowPercent <= percent && percent <= found[index].HighPercent ? 1u : 0u;
    }
    power.AsItIs += asItIs ? 1u : 0u;
  }
  return power;
}
