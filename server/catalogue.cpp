// SPDX-License-Identifier: MIT
// A placement reads every machine's latest sweep and its noise between
// sweeps, which the archive keeps beside its sweeps; both are kept here
// until the archive's generation moves, which a write by this process or
// any other does.
#include "server/catalogue.h"

#include <atomic>

#include "results/history.h"
#include "results/unconfirmed.h"

namespace {

PlacedLevel Placed(const SeriesPoint& point, const SeriesNoise& noise) {
  return {point.MedianMs, point.ResolutionMs, noise.LogSpread, noise.Degrees};
}

// A machine's sweeps, from its mark ("count:newest id").
size_t SweepsOf(const std::string& mark) {
  return static_cast<size_t>(std::strtoull(mark.c_str(), nullptr, 10));
}

}  // namespace

namespace {

std::unique_ptr<Archive>& ThreadConnection(uint64_t catalogue) {
  thread_local std::map<uint64_t, std::unique_ptr<Archive>> connections;
  return connections[catalogue];
}

std::optional<std::chrono::steady_clock::time_point>& ThreadDeadline() {
  thread_local std::optional<std::chrono::steady_clock::time_point> deadline;
  return deadline;
}

}  // namespace

uint64_t Catalogue::NextId() {
  static std::atomic<uint64_t> next{0};
  return ++next;
}

bool Catalogue::ConnectionLost() {
  const std::unique_ptr<Archive>& connection = ThreadConnection(id_);
  return connection && !connection->Connected();
}

Archive* Catalogue::Connection(std::string& problem) {
  std::unique_ptr<Archive>& connection = ThreadConnection(id_);
  if (!connection || !connection->Connected()) {
    auto opened = std::make_unique<Archive>();
    if (problem = opened->Open(where_, OpenMode::CreateIfMissing); !problem.empty()) {
      connection.reset();
      return nullptr;
    }
    connection = std::move(opened);
  }
  connection->Database().Until(ThreadDeadline());
  return connection.get();
}

void Catalogue::Until(std::optional<std::chrono::steady_clock::time_point> deadline) {
  ThreadDeadline() = deadline;  // every Connection() hands it to the connection
}

std::string Catalogue::Entries(std::vector<CatalogueEntry>& entries) {
  std::string problem;
  Archive* archive = Connection(problem);
  int64_t generation = 0;
  if (archive == nullptr || !(problem = archive->Generation(generation)).empty()) {
    return problem;
  }
  {
    const std::lock_guard lock(mutex_);
    if (generation_ == generation) {
      entries = entries_;
      return "";
    }
  }
  std::vector<LatestSweep> latest;
  std::map<int64_t, Archive::MachineNoise> noise;
  if (!(problem = archive->LatestSweeps(latest)).empty() || !(problem = archive->StoredNoise(std::nullopt, noise)).empty()) {
    return problem;
  }
  entries.clear();
  for (const LatestSweep& sweep : latest) {
    CatalogueEntry entry{sweep.Machine, sweep.Cpu, sweep.Sha256, sweep.Conditions, sweep.Sweeps, {}, sweep.PreviousTotals,
                         false};
    const auto& series = noise[sweep.Machine].Series;
    for (const SweepLevel& level : sweep.Levels) {
      const auto known = series.find({level.Limit, level.Phase});
      entry.Levels[{level.Limit, level.Phase}] =
          Placed(level.Point, known != series.end() ? known->second : NoiseOf({level.Point}));
    }
    entries.push_back(std::move(entry));
  }
  MarkUnconfirmed(entries);
  const std::lock_guard lock(mutex_);
  generation_ = generation;
  entries_ = entries;
  return "";
}

std::string Catalogue::EntryOf(const SweepResult& sweep, std::optional<int64_t> machine, CatalogueEntry& entry) {
  entry = {machine.value_or(0), sweep.Host.Cpu, "", sweep.Conditions, 1, {}, {}, false};
  std::map<int64_t, Archive::MachineNoise> noise;
  if (machine) {
    std::string problem;
    Archive* archive = Connection(problem);
    if (archive == nullptr || !(problem = archive->StoredNoise(machine, noise)).empty()) {
      return problem;
    }
    entry.Sweeps = std::max<size_t>(1, SweepsOf(noise[*machine].Mark));
  }
  const auto& series = noise[machine.value_or(0)].Series;
  for (const SweepLevel& level : LevelsOf(sweep)) {
    const auto known = series.find({level.Limit, level.Phase});
    entry.Levels[{level.Limit, level.Phase}] =
        Placed(level.Point, known != series.end() ? known->second : NoiseOf({level.Point}));
  }
  return "";
}

std::string Catalogue::PlaceFile(const SweepResult& sweep, std::vector<Placement>& placements) {
  std::string problem;
  Archive* archive = Connection(problem);
  std::optional<int64_t> machine;
  CatalogueEntry entry;
  std::vector<CatalogueEntry> entries;
  if (archive == nullptr ||
      !(problem = archive->MachineOf({sweep.Label, sweep.Host.Cpu, sweep.Host.Cores, sweep.Host.Arch}, machine))
           .empty() ||
      !(problem = EntryOf(sweep, machine, entry)).empty() || !(problem = Entries(entries)).empty()) {
    return problem;
  }
  placements = PlaceSweep(entry, entries);
  return "";
}
