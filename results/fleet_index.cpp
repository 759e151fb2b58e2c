// SPDX-License-Identifier: MIT
// Keeping the fleet index: each machine's levels go into their cells, its
// own spreads into the typical noise's histogram, and its conditions into
// their counts, and come out again the same way.
#include "results/fleet_index.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "results/conditions.h"
#include "results/fleet_cells.h"
#include "results/sweep_noise.h"

// Keeps, per position, a column of grid cells holding confirmed machines' levels as running sums,
// a per-CPU copy of those columns, a histogram of own spreads, and counts of each recorded
// condition value. Add and Remove run the same Change path with +1 and -1, so removing an entry
// undoes what adding it did, and any count, cell or column that reaches zero is erased. Peers,
// Typical and Differing read these aggregates: how many levels a column holds, the median own
// spread, and the conditions where a machine departs from most of its peers.
size_t FleetIndex::CellHash::operator()(const CellKey& key) const {
  size_t hash = std::hash<int64_t>()(key.Degrees);
  for (const int64_t part : {static_cast<int64_t>(key.OwnNoise), static_cast<int64_t>(key.SpreadBin),
                             static_cast<int64_t>(key.LevelBin)}) {
    hash = hash * 1000003u ^ std::hash<int64_t>()(part);
  }
  return hash;
}

void FleetIndex::Add(const CatalogueEntry& entry) {
  Change(entry, 1);
}

// The entry must match one added before: the same points and counts are subtracted.
void FleetIndex::Remove(const CatalogueEntry& entry) {
  Change(entry, -1);
}

namespace {

// Adds `sign` (1 or -1) to a count, forgetting it at none.
template <typename Map, typename Key>
void Count(Map& counts, const Key& key, int sign) {
  // operator[] creates a missing key at zero before the step, and the erase keeps only nonzero
  // counts.
  auto& count = counts[key];
  count = sign > 0 ? count + 1 : count - 1;
  if (count == 0) {
    counts.erase(key);
  }
}

}  // namespace

// Keeping the count, the sums of offsets from the cell's middle, their squares and their product
// holds the points' first and second moments without storing the points, and a removal subtracts
// exactly the terms its addition added.
void FleetIndex::Cell::Change(const CellPoint& point, int sign) {
  const double s = sign;
  Count = sign > 0 ? Count + 1 : Count - 1;
  Level += s * point.Level;
  LevelSquares += s * point.Level * point.Level;
  Spread += s * point.Spread;
  SpreadSquares += s * point.Spread * point.Spread;
  Product += s * point.Level * point.Spread;
}

FleetIndex::CellKey FleetIndex::KeyOf(const PlacedLevel& level, bool ownNoise, const CellPoint& point) {
  // Levels share a cell only when their rounded degrees, own-noise flag, spread bin and level bin
  // all match.
  return {DegreesClass(level.Degrees), ownNoise, point.SpreadBin, point.LevelBin};
}

void FleetIndex::ChangeCell(Column& column, const CellKey& key, const CellPoint& point, int sign) {
  Cell& cell = column.Cells[key];
  cell.Change(point, sign);
  if (cell.Count == 0) {
    column.Cells.erase(key);
  }
  // Peers counts levels put in the column, one per entry per position, whichever cell they fall
  // in.
  column.Peers = sign > 0 ? column.Peers + 1 : column.Peers - 1;
}

void FleetIndex::Change(const CatalogueEntry& entry, int sign) {
  const auto values = ConditionValues(entry.Conditions, ConditionScope::Machines);
  // Too few sweeps keep the entry out of the own-spread histogram and out of cells shared with
  // entries that have their own noise.
  const bool ownNoise = entry.Sweeps >= FewestSweepsForOwnNoise;
  for (const auto& [at, level] : entry.Levels) {
    Column& column = columns_[at];
    if (ownNoise) {
      Count(column.OwnSpreads, TypicalBin(level.LogSpread), sign);
    }
    // An unconfirmed entry still feeds the own-spread histogram but adds no cell, CPU column or
    // condition count.
    if (!entry.Unconfirmed) {  // else no one's peer
      const CellPoint point = PointOf(level);
      const CellKey key = KeyOf(level, ownNoise, point);
      ChangeCell(column, key, point, sign);
      const auto cpuAt = std::make_pair(entry.Cpu, at);
      ChangeCell(cpuColumns_[cpuAt], key, point, sign);
      if (cpuColumns_[cpuAt].Cells.empty()) {
        cpuColumns_.erase(cpuAt);
      }
      // Each recorded value is counted once per position, alongside the peer it belongs to.
      for (const auto& [condition, value] : values) {
        if (value) {
          Count(column.Conditions[condition], *value, sign);
          if (column.Conditions[condition].empty()) {
            column.Conditions.erase(condition);
          }
        }
      }
    }
    // A column is kept while either cells or own spreads remain.
    if (column.Cells.empty() && column.OwnSpreads.empty()) {
      columns_.erase(at);
    }
  }
}

const FleetIndex::Column* FleetIndex::ColumnAt(const At& at, const std::string* cpu) const {
  // A non-null cpu selects that CPU's column, otherwise the fleet-wide one; either is null when
  // nothing is kept.
  if (cpu != nullptr) {
    const auto column = cpuColumns_.find({*cpu, at});
    return column == cpuColumns_.end() ? nullptr : &column->second;
  }
  const auto column = columns_.find(at);
  return column == columns_.end() ? nullptr : &column->second;
}

size_t FleetIndex::Peers(const At& at, const std::string* cpu) const {
  const Column* column = ColumnAt(at, cpu);
  return column == nullptr ? 0 : column->Peers;
}

std::optional<double> FleetIndex::Typical(const At& at) const {
  const auto column = columns_.find(at);
  if (column == columns_.end() || column->second.OwnSpreads.empty()) {
    return std::nullopt;
  }
  size_t machines = 0;
  for (const auto& [bin, count] : column->second.OwnSpreads) {
    machines += count;
  }
  // The median's two middle places (one where the count is odd), as Median takes them.
  const size_t lower = (machines - 1) / 2, upper = machines / 2;
  std::optional<double> low;
  size_t seen = 0;
  // Bins run in ascending log spread: with bins A:1, B:2, C:1, machines is 4, lower 1 and upper 2;
  // after B seen is 3, so both middle places fall in B and its middle is returned, exact only to
  // the bin width.
  for (const auto& [bin, count] : column->second.OwnSpreads) {
    seen += count;
    if (!low && seen > lower) {
      low = TypicalOfBin(bin);
    }
    if (seen > upper) {
      return (*low + TypicalOfBin(bin)) / 2;
    }
  }
  return low;
}

std::vector<ConditionDiffers> FleetIndex::Differing(const RunConditions& placed, const At& at,
                                                    const CatalogueEntry* self) const {
  std::vector<ConditionDiffers> differs;
  const auto column = columns_.find(at);
  if (column == columns_.end()) {
    return differs;
  }
  // The placed machine's kept entry is no peer of its own: its values are taken off.
  std::map<std::string, std::string> own;
  // Self's values are taken off only where Change counted them: a confirmed entry with a level at
  // this position.
  if (self != nullptr && !self->Unconfirmed && self->Levels.count(at) != 0) {
    for (const auto& [condition, value] : ConditionValues(self->Conditions, ConditionScope::Machines)) {
      if (value) {
        own[condition] = *value;
      }
    }
  }
  for (const auto& [condition, value] : ConditionValues(placed, ConditionScope::Machines)) {
    const auto counts = column->second.Conditions.find(condition);
    // Conditions the placed machine did not record, or no peer recorded here, are passed over.
    if (!value || counts == column->second.Conditions.end()) {
      continue;
    }
    const auto ownValue = own.find(condition);
    const auto peersOf = [&](const std::pair<const std::string, size_t>& counted) {
      // Takes self's one vote off the value it holds: counts ext4:3, tmpfs:1 with self on ext4
      // become 2 and 1.
      return counted.second - (ownValue != own.end() && ownValue->second == counted.first ? 1 : 0);
    };
    size_t known = 0;
    const std::pair<const std::string, size_t>* most = nullptr;
    for (const auto& counted : counts->second) {
      known += peersOf(counted);
      // Strictly greater keeps the first value on a tie, and a tie is never a majority.
      if (most == nullptr || peersOf(counted) > peersOf(*most)) {
        most = &counted;
      }
    }
    // "Most of its peers": more than half of those that record it.
    if (most != nullptr && peersOf(*most) * 2 > known && most->first != *value) {
      // In the example known is 3 and 2*2 > 3, so a placed tmpfs is reported against ext4; when
      // only self recorded the condition, known is 0 and nothing is.
      differs.push_back({condition, *value, most->first});
    }
  }
  return differs;
}
