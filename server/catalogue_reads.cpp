// SPDX-License-Identifier: MIT
// A machine's history is built as the archive's history command builds
// it, and then kept to that machine alone: the page and the API show the
// same steps that sievebench-archive reports.
#include "server/catalogue_reads.h"

#include <algorithm>
#include <map>

#include "results/changes.h"

// Reads the machine's identity, sweeps and series, then the fleet's kept steps, and builds the
// history from them with ChangeAlpha; the first archive problem is returned, and `history` is then
// left as it was.
std::string MachineHistory(Archive& archive, const CatalogueMachine& machine, ::History& history) {
  ArchivedMachine identity;
  std::vector<ArchivedSweep> sweeps;
  std::vector<SeriesInput> series;
  std::vector<KeptFleetStep> fleet;
  bool found = false;
  int64_t foundAt = 0;
  if (std::string problem = archive.MachineHistoryInputs(machine.Id, identity, sweeps, series, found);
      !problem.empty()) {
    return problem;
  }
  if (std::string problem = archive.KeptFleetSteps(fleet, foundAt); !problem.empty()) {
    return problem;
  }
  history = BuildMachineHistory(identity, std::move(sweeps), std::move(series), ChangeAlpha, fleet);
  return "";
}

// A digest that no entry holds gives false, as does one whose entry is not flagged.
bool Unconfirmed(const std::vector<CatalogueEntry>& entries, const std::string& sha256) {
  return std::any_of(entries.begin(), entries.end(),
                     [&](const CatalogueEntry& one) { return one.Sha256 == sha256 && one.Unconfirmed; });
}

std::vector<Distribution> Distributions(const std::vector<CatalogueEntry>& entries, const std::string& cpu,
                                        const CatalogueEntry* marked) {
  // Keyed by limit in a std::map, so the distributions come out in ascending limit order.
  std::map<uint32_t, Distribution> byLimit;
  for (const CatalogueEntry& entry : entries) {
    if (marked != nullptr && entry.Machine == marked->Machine) {
      continue;  // the marked sweep stands for its machine
    }
    for (const auto& [at, level] : entry.Levels) {
      // Only the Total phase becomes dots: an entry with Total levels at limits 10 and 100 adds
      // one dot to each of those two distributions.
      if (at.second == TimedPhase::Total) {
        byLimit[at.first].Limit = at.first;
        byLimit[at.first].Dots.push_back({level.LevelMs, entry.Cpu == cpu, false});
      }
    }
  }
  // The marked entry's dots go in after all others, with false where others carry whether their
  // processor equals `cpu`, and true in the last field.
  if (marked != nullptr) {
    for (const auto& [at, level] : marked->Levels) {
      if (at.second == TimedPhase::Total) {
        byLimit[at.first].Limit = at.first;
        byLimit[at.first].Dots.push_back({level.LevelMs, false, true});
      }
    }
  }
  std::vector<Distribution> distributions;
  distributions.reserve(byLimit.size());
  for (auto& [limit, distribution] : byLimit) {
    distributions.push_back(std::move(distribution));
  }
  return distributions;
}

std::vector<std::pair<std::string, size_t>> MostMachinesCpus(const std::vector<CatalogueEntry>& entries,
                                                             const MachineQuery& query, size_t most) {
  const std::string part = SearchCase(query.Contains);
  std::map<std::string, size_t> counts;
  for (const CatalogueEntry& entry : entries) {
    // A non-empty query.Cpu keeps only that exact processor, and the search text must also appear
    // within its name.
    if ((query.Cpu.empty() || entry.Cpu == query.Cpu) && SearchCase(entry.Cpu).find(part) != std::string::npos) {
      ++counts[entry.Cpu];
    }
  }
  std::vector<std::pair<std::string, size_t>> cpus(counts.begin(), counts.end());
  // stable_sort keeps the map's name order among equal counts: counts A=3, B=5, C=3 give B, A, C.
  std::stable_sort(cpus.begin(), cpus.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  // A `most` of zero leaves the list empty.
  cpus.resize(std::min(cpus.size(), most));
  return cpus;
}
