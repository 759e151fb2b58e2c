// SPDX-License-Identifier: MIT
// A placement reads every machine's latest sweep and its noise between
// sweeps, which the archive keeps beside its sweeps. Both are kept here as
// one fleet, a generation of the archive's, which no request changes: a
// new one is read beside it and replaces it whole. Each machine's latest
// sweep and noise are read again only once it was written (by this
// process or any other), through the machines' index on when they changed.
#include "server/catalogue.h"

#include <algorithm>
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

void Catalogue::FleetPeriod(std::chrono::steady_clock::duration period) {
  const std::lock_guard lock(mutex_);
  period_ = period;
}

void Catalogue::ReadFleetApart() {
  const std::lock_guard lock(mutex_);
  apart_ = true;
}

std::string Catalogue::CurrentFleet(std::shared_ptr<const Fleet>& fleet) {
  {
    const std::lock_guard lock(mutex_);
    if (fleet_ && (apart_ || std::chrono::steady_clock::now() - checked_ < period_)) {
      fleet = fleet_;
      return "";
    }
  }
  std::unique_lock reading(reading_, std::try_to_lock);
  if (!reading.owns_lock()) {
    {
      const std::lock_guard lock(mutex_);
      if (fleet_) {
        fleet = fleet_;  // another request is reading it: this one takes the fleet there is
        return "";
      }
    }
    reading.lock();  // none read yet: the first one read is this one's too
  }
  return ReadHeld(fleet);
}

std::string Catalogue::ReadFleetNow() {
  const std::lock_guard reading(reading_);
  std::shared_ptr<const Fleet> fleet;
  return ReadHeld(fleet);
}

std::string Catalogue::ReadHeld(std::shared_ptr<const Fleet>& fleet) {
  std::shared_ptr<const Fleet> kept;
  {
    const std::lock_guard lock(mutex_);
    kept = fleet_;
  }
  std::string problem;
  Archive* archive = Connection(problem);
  if (archive == nullptr || !(problem = ReadFleet(*archive, kept, fleet)).empty()) {
    return problem;
  }
  // The fleet before is let go by the next read, not by whichever request
  // drops it last: a whole fleet's freeing is no request's wait.
  std::shared_ptr<const Fleet> before;
  {
    const std::lock_guard lock(mutex_);
    before = std::move(before_);
    before_ = fleet_ != fleet ? fleet_ : nullptr;
    fleet_ = fleet;
    checked_ = std::chrono::steady_clock::now();
  }
  return "";
}

namespace {

// The entries of these machines' latest sweeps, each level with its
// machine's noise between sweeps there; all machines', or (changedAfter)
// those written since that generation.
std::string ReadEntries(Archive& archive, std::optional<int64_t> changedAfter, std::vector<CatalogueEntry>& entries) {
  std::vector<LatestSweep> latest;
  std::map<int64_t, Archive::MachineNoise> noise;
  if (std::string problem = archive.LatestSweeps(latest, changedAfter); !problem.empty()) {
    return problem;
  }
  if (std::string problem = archive.StoredNoise(std::nullopt, noise, changedAfter); !problem.empty()) {
    return problem;
  }
  // Each sweep read is let go as its entry is made: a whole fleet's rows
  // and its entries are not held at once.
  entries.reserve(entries.size() + latest.size());
  for (LatestSweep& sweep : latest) {
    CatalogueEntry entry{sweep.Machine,       std::move(sweep.Cpu), std::move(sweep.Sha256), std::move(sweep.Conditions),
                         sweep.Sweeps,        {},                   std::move(sweep.PreviousTotals),
                         false};
    const auto found = noise.find(sweep.Machine);
    for (const SweepLevel& level : sweep.Levels) {
      const SeriesNoise* known = nullptr;
      if (found != noise.end()) {
        const auto kept = found->second.Series.find({level.Limit, level.Phase});
        known = kept != found->second.Series.end() ? &kept->second : nullptr;
      }
      entry.Levels[{level.Limit, level.Phase}] = Placed(level.Point, known != nullptr ? *known : NoiseOf({level.Point}));
    }
    if (found != noise.end()) {
      noise.erase(found);
    }
    sweep = LatestSweep();
    entries.push_back(std::move(entry));
  }
  return "";
}

std::shared_ptr<const FleetIndex> WholeIndex(const std::vector<CatalogueEntry>& entries) {
  auto index = std::make_shared<FleetIndex>();
  for (const CatalogueEntry& entry : entries) {
    index->Add(entry);
  }
  return index;
}

// The kept fleet's index brought to `entries` (by machine): the machines
// read again (`changed`, sorted) go out as they were and in as they are,
// and so do those whose unconfirmed mark turned.
std::shared_ptr<const FleetIndex> KeptIndex(const Fleet& kept, const std::vector<int64_t>& changed,
                                            const std::vector<CatalogueEntry>& entries) {
  auto index = std::make_shared<FleetIndex>(*kept.Index);
  const auto isChanged = [&](int64_t machine) { return std::binary_search(changed.begin(), changed.end(), machine); };
  for (const CatalogueEntry& entry : kept.Entries) {
    if (isChanged(entry.Machine)) {
      index->Remove(entry);
    }
  }
  const auto byMachine = [](const CatalogueEntry& entry, int64_t machine) { return entry.Machine < machine; };
  for (const CatalogueEntry& entry : entries) {
    if (isChanged(entry.Machine)) {
      index->Add(entry);
      continue;
    }
    const auto was = std::lower_bound(kept.Entries.begin(), kept.Entries.end(), entry.Machine, byMachine);
    if (was != kept.Entries.end() && was->Machine == entry.Machine && was->Unconfirmed != entry.Unconfirmed) {
      index->Remove(*was);
      index->Add(entry);
    }
  }
  return index;
}

}  // namespace

std::string Catalogue::ReadFleet(Archive& archive, const std::shared_ptr<const Fleet>& fleet,
                                 std::shared_ptr<const Fleet>& read) {
  auto next = std::make_shared<Fleet>();
  ArchiveMarks marks;
  if (std::string problem = archive.Marks(marks); !problem.empty()) {
    return problem;
  }
  next->Epoch = marks.Generation;
  next->Removals = marks.Removals;
  next->StepsFound = marks.FleetFound;
  if (fleet && fleet->Epoch == next->Epoch) {
    if (fleet->StepsFound != next->StepsFound) {
      next->Entries = fleet->Entries;  // the fleet's steps were found again; its machines are as they were
      next->Index = fleet->Index;
      next->ByCpu = fleet->ByCpu;
      read = std::move(next);
    } else {
      read = fleet;
    }
    return "";
  }
  // A machine removed whole is among no machine changed: the fleet is then read whole.
  const bool inPart = fleet && fleet->Removals == next->Removals && fleet->Epoch < next->Epoch;
  std::vector<int64_t> changed;
  std::vector<CatalogueEntry> entries;
  if (inPart) {
    if (std::string problem = archive.ChangedMachines(fleet->Epoch, changed); !problem.empty()) {
      return problem;
    }
  }
  if (std::string problem = ReadEntries(archive, inPart ? std::optional(fleet->Epoch) : std::nullopt, entries);
      !problem.empty()) {
    return problem;
  }
  if (inPart) {
    // The entries of the machines not written since, and those read again.
    // A machine written between the two reads is among those read, not
    // among the changed: it is left out of the kept ones too.
    changed.reserve(changed.size() + entries.size());
    for (const CatalogueEntry& entry : entries) {
      changed.push_back(entry.Machine);
    }
    std::sort(changed.begin(), changed.end());
    for (const CatalogueEntry& entry : fleet->Entries) {
      if (!std::binary_search(changed.begin(), changed.end(), entry.Machine)) {
        entries.push_back(entry);
      }
    }
  }
  std::sort(entries.begin(), entries.end(),
            [](const CatalogueEntry& a, const CatalogueEntry& b) { return a.Machine < b.Machine; });
  for (CatalogueEntry& entry : entries) {
    entry.Unconfirmed = false;
  }
  MarkUnconfirmed(entries);
  next->Index = inPart ? KeptIndex(*fleet, changed, entries) : WholeIndex(entries);
  for (size_t place = 0; place < entries.size(); ++place) {
    next->ByCpu[entries[place].Cpu].push_back(place);
  }
  next->Entries = std::move(entries);
  read = std::move(next);
  return "";
}

std::vector<Placement> PlaceInFleet(const CatalogueEntry& placed, const Fleet& fleet) {
  std::vector<const CatalogueEntry*> sameCpu;
  if (const auto machines = fleet.ByCpu.find(placed.Cpu); machines != fleet.ByCpu.end()) {
    sameCpu.reserve(machines->second.size());
    for (const size_t place : machines->second) {
      sameCpu.push_back(&fleet.Entries[place]);
    }
  }
  return PlaceSweep(placed, fleet.Entries, *fleet.Index, sameCpu);
}

std::string Catalogue::EntryOf(const SweepResult& sweep, const std::vector<SweepLevel>& levels,
                               std::optional<int64_t> machine, CatalogueEntry& entry) {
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
  for (const SweepLevel& level : levels) {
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
  std::shared_ptr<const Fleet> fleet;
  if (archive == nullptr ||
      !(problem = archive->MachineOf({sweep.Label, sweep.Host.Cpu, sweep.Host.Cores, sweep.Host.Arch}, machine))
           .empty() ||
      !(problem = EntryOf(sweep, LevelsOf(sweep), machine, entry)).empty() || !(problem = CurrentFleet(fleet)).empty()) {
    return problem;
  }
  placements = PlaceInFleet(entry, *fleet);
  return "";
}
