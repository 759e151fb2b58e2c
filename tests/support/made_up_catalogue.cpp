// SPDX-License-Identifier: MIT
#include "tests/support/made_up_catalogue.h"

#include <cmath>
#include <numbers>
#include <random>

#include "results/changes.h"
#include "tests/support/made_up_history.h"
#include "tests/support/steady_grid.h"

MadeUpCatalogue MakeUpCatalogue(const CatalogueShape& shape) {
  std::mt19937_64 engine(shape.Seed);
  // Draws a uniform the same way Uniform in draws.h does, open at both ends.
  const auto uniform = [&] { return (static_cast<double>(engine() >> 11) + 0.5) / 9007199254740992.0; };
  std::vector<double> trueLog;
  std::vector<PlacedLevel> levels;
  std::vector<std::pair<double, size_t>> own;
  std::vector<CatalogueEntry> entries;
  for (size_t machine = 0; machine < shape.Machines; ++machine) {
    // A normal draw for the machine's true level (Box-Muller).
    const double offset = shape.MachineSpread * std::sqrt(-2 * std::log(uniform())) * std::cos(2 * std::numbers::pi * uniform());
    HistoryShape history;
    history.Sweeps = shape.Sweeps;
    history.Runs = 20;
    history.LevelMs = shape.LevelMs * std::exp(offset);
    history.SweepOffset = shape.SweepOffset;
    // Each machine gets its own seed; these stay apart from the older machines' Seed * 1000 + 500
    // + n seeds while Machines is below 500.
    history.Seed = shape.Seed * 1000 + machine;
    const std::vector<SeriesPoint> points = Levels(MadeUpTimes(history));
    trueLog.push_back(offset);
    const SeriesNoise noise = FindChanges(points, ChangeAlpha).Noise;
    // The placed level is the last sweep's median, carrying that machine's own noise spread and
    // degrees of freedom.
    levels.push_back({points.back().MedianMs, 1, noise.LogSpread, noise.Degrees});
    entries.push_back({static_cast<int64_t>(machine) + 1, "made-up", "", {}, shape.Sweeps, {{MadeUpAt, levels.back()}}, {},
                       false});
    own.emplace_back(levels.back().LogSpread, points.size());
  }
  // The catalogue's typical noise comes from its machines with sweeps
  // enough; where these have too few, from ten more of 8 sweeps each, drawn
  // alike, as a catalogue's older machines would show it.
  const bool tooFew = !TypicalSpread(own);
  for (size_t older = 0; tooFew && older < 10; ++older) {
    HistoryShape history;
    history.Sweeps = 8;
    history.LevelMs = shape.LevelMs;
    history.SweepOffset = shape.SweepOffset;
    history.Seed = shape.Seed * 1000 + 500 + older;
    own.emplace_back(FindChanges(Levels(MadeUpTimes(history)), ChangeAlpha).Noise.LogSpread, history.Sweeps);
  }
  const std::optional<double> typical = TypicalSpread(own);
  for (PlacedLevel& level : levels) {
    // Each level's noise goes through ModerateNoise with the machine's sweep count and the typical
    // spread, which may still be empty.
    ModerateNoise(level, shape.Sweeps, typical);
  }
  MadeUpCatalogue catalogue{levels.front(), std::vector<PlacedLevel>(levels.begin() + 1, levels.end()), 0,
                            std::move(entries)};
  size_t slower = 0;
  for (size_t machine = 1; machine < shape.Machines; ++machine) {
    // Counts the others whose true log level is above the first's, that is, slower; ties do not
    // count.
    slower += trueLog[machine] > trueLog[0] ? 1u : 0u;
  }
  // With 40 machines and 13 slower others, 100 * 13 / 39 gives about 33.3%.
  catalogue.TruePercent = 100.0 * static_cast<double>(slower) / static_cast<double>(shape.Machines - 1);
  return catalogue;
}

MadeUpPlacement PlaceFirstMachine(const CatalogueShape& shape, size_t exactUpTo) {
  const MadeUpCatalogue catalogue = MakeUpCatalogue(shape);
  return {PlaceAmong(catalogue.First, catalogue.Peers, exactUpTo), catalogue.TruePercent};
}
