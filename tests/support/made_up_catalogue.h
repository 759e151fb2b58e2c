// SPDX-License-Identifier: MIT
// Made-up catalogues whose true ranks are known: machines whose true levels
// spread as a fleet's do, each with weekly sweeps drawn as the archive's
// tests draw them (spells within a sweep, offsets between sweeps), so that
// a placement's interval can be held against the share it should hold.
#pragma once

#include <cstdint>
#include <vector>

#include "results/placement.h"

struct CatalogueShape {
  size_t Machines = 40;
  size_t Sweeps = 8;            // per machine
  double MachineSpread = 0.05;  // the true levels' log spread across machines
  double SweepOffset = 0.015;   // uniform +-, between a machine's sweeps
  double LevelMs = 200;
  uint64_t Seed = 1;
};

// A catalogue's levels as a placement reads them (the first machine's
// first, its noise moderated as the catalogue's), and the true share of the
// others whose true level is slower than the first's.
struct MadeUpCatalogue {
  PlacedLevel First;
  std::vector<PlacedLevel> Peers;
  double TruePercent = 0;
  // The same machines as a catalogue keeps them (numbered from 1, the
  // first first), each with its one level at MadeUpAt, its noise its own.
  std::vector<CatalogueEntry> Entries;
};
inline const std::pair<uint32_t, TimedPhase> MadeUpAt{10000000, TimedPhase::Total};
MadeUpCatalogue MakeUpCatalogue(const CatalogueShape& shape);

// One placement of the catalogue's first machine among the others: its
// interval, and the true share of the others whose true level is slower.
struct MadeUpPlacement {
  Standing Placed;
  double TruePercent = 0;
};
MadeUpPlacement PlaceFirstMachine(const CatalogueShape& shape, size_t exactUpTo = ExactPeers);
