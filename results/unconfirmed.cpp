// SPDX-License-Identifier: MIT
// Each processor's machines are grouped once and each limit's log totals
// sorted once: a catalogue's marking costs O(n log n) in its machines.
#include "results/unconfirmed.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>

#include "results/statistics.h"

namespace {

// Whether the entry's previous sweep at `limit` agrees with its latest.
bool Agrees(const CatalogueEntry& entry, uint32_t limit, double latestMs) {
  const auto previous = entry.PreviousTotals.find(limit);
  return previous != entry.PreviousTotals.end() && previous->second > 0 && latestMs > 0 &&
         std::abs(std::log(latestMs / previous->second)) <= std::log(AgreeingRatio);
}

// Flags the members of one processor's group that are far at `limit`.
void MarkFarAt(const std::vector<CatalogueEntry*>& group, uint32_t limit) {
  std::vector<std::pair<CatalogueEntry*, double>> logs;
  for (CatalogueEntry* entry : group) {
    const auto level = entry->Levels.find({limit, TimedPhase::Total});
    if (level != entry->Levels.end() && level->second.LevelMs > 0) {
      logs.emplace_back(entry, std::log(level->second.LevelMs));
    }
  }
  if (logs.size() < FewestForDistance) {
    return;
  }
  std::vector<double> values;
  values.reserve(logs.size());
  for (const auto& one : logs) {
    values.push_back(one.second);
  }
  const double center = Median(values);
  for (double& value : values) {
    value = std::abs(value - center);
  }
  const double scale = std::max(1.4826 * Median(values), LeastRobustScale);
  for (const auto& [entry, log] : logs) {
    if (std::abs(log - center) / scale > FarDistance && !Agrees(*entry, limit, std::exp(log))) {
      entry->Unconfirmed = true;
    }
  }
}

}  // namespace

void MarkUnconfirmed(std::vector<CatalogueEntry>& entries) {
  std::map<std::string, std::vector<CatalogueEntry*>> byCpu;
  for (CatalogueEntry& entry : entries) {
    entry.Unconfirmed = false;
    byCpu[entry.Cpu].push_back(&entry);
  }
  for (auto& [cpu, group] : byCpu) {
    if (group.size() < FewestForDistance) {
      continue;
    }
    std::set<uint32_t> limits;
    for (const CatalogueEntry* entry : group) {
      for (const auto& [at, level] : entry->Levels) {
        if (at.second == TimedPhase::Total) {
          limits.insert(at.first);
        }
      }
    }
    for (const uint32_t limit : limits) {
      MarkFarAt(group, limit);
    }
  }
}
