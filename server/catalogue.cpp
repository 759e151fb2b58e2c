// SPDX-License-Identifier: MIT
// Placements read every machine's latest sweep and its noise; both are
// kept, keyed by the marks of the machines' sweeps (their count and newest
// id), which a write by this process or any other changes.
#include "server/catalogue.h"

#include "results/history.h"

namespace {

std::string AllMarks(const std::vector<std::pair<int64_t, std::string>>& marks) {
  std::string all;
  for (const auto& [machine, mark] : marks) {
    all += std::to_string(machine) + "=" + mark + ";";
  }
  return all;
}

PlacedLevel Placed(const SeriesPoint& point, const SeriesNoise& noise) {
  return {point.MedianMs, point.ResolutionMs, noise.LogSpread, noise.Degrees};
}

}  // namespace

Archive* Catalogue::Connection(std::string& problem) {
  thread_local std::map<const Catalogue*, std::unique_ptr<Archive>> connections;
  std::unique_ptr<Archive>& connection = connections[this];
  if (!connection) {
    auto opened = std::make_unique<Archive>();
    if (problem = opened->Open(path_, OpenMode::CreateIfMissing); !problem.empty()) {
      return nullptr;
    }
    connection = std::move(opened);
  }
  return connection.get();
}

std::string Catalogue::MachineNoise(Archive& archive, int64_t machine, const std::string& mark, Noise& noise) {
  {
    const std::lock_guard lock(mutex_);
    if (const auto found = noise_.find(machine); found != noise_.end() && found->second.Mark == mark) {
      noise = found->second.Levels;
      return "";
    }
  }
  std::vector<SeriesInput> series;
  std::string now;
  if (std::string problem = archive.MachineSeries(machine, series, now); !problem.empty()) {
    return problem;
  }
  noise.clear();
  for (const SeriesInput& one : series) {
    noise[{one.Limit, one.Phase}] = FindChanges(one.Points, ChangeAlpha).Noise;
  }
  const std::lock_guard lock(mutex_);
  noise_[machine] = {now, noise};
  return "";
}

std::string Catalogue::Entries(std::vector<CatalogueEntry>& entries) {
  std::string problem;
  Archive* archive = Connection(problem);
  if (archive == nullptr) {
    return problem;
  }
  std::vector<std::pair<int64_t, std::string>> marks;
  if (problem = archive->MachineMarks(marks); !problem.empty()) {
    return problem;
  }
  const std::string all = AllMarks(marks);
  {
    const std::lock_guard lock(mutex_);
    if (all == entriesMark_) {
      entries = entries_;
      return "";
    }
  }
  std::vector<LatestSweep> latest;
  if (problem = archive->LatestSweeps(latest); !problem.empty()) {
    return problem;
  }
  const std::map<int64_t, std::string> markOf(marks.begin(), marks.end());
  entries.clear();
  for (const LatestSweep& sweep : latest) {
    Noise noise;
    const auto mark = markOf.find(sweep.Machine);
    if (problem = MachineNoise(*archive, sweep.Machine, mark == markOf.end() ? "" : mark->second, noise);
        !problem.empty()) {
      return problem;
    }
    CatalogueEntry entry{sweep.Machine, sweep.Cpu, sweep.Conditions, sweep.Sweeps, {}};
    for (const SweepLevel& level : sweep.Levels) {
      entry.Levels[{level.Limit, level.Phase}] = Placed(level.Point, noise[{level.Limit, level.Phase}]);
    }
    entries.push_back(std::move(entry));
  }
  const std::lock_guard lock(mutex_);
  entriesMark_ = all;
  entries_ = entries;
  return "";
}

std::string Catalogue::EntryOf(const SweepResult& sweep, std::optional<int64_t> machine, CatalogueEntry& entry) {
  entry = {machine.value_or(0), sweep.Host.Cpu, sweep.Conditions, 1, {}};
  Noise noise;
  if (machine) {
    std::string problem;
    Archive* archive = Connection(problem);
    if (archive == nullptr) {
      return problem;
    }
    std::vector<std::pair<int64_t, std::string>> marks;
    if (problem = archive->MachineMarks(marks); !problem.empty()) {
      return problem;
    }
    for (const auto& [id, mark] : marks) {
      if (id == *machine) {
        entry.Sweeps = static_cast<size_t>(std::stoull(mark.substr(0, mark.find(':'))));
        if (problem = MachineNoise(*archive, id, mark, noise); !problem.empty()) {
          return problem;
        }
      }
    }
  }
  for (const SweepLevel& level : LevelsOf(sweep)) {
    const auto known = noise.find({level.Limit, level.Phase});
    entry.Levels[{level.Limit, level.Phase}] =
        Placed(level.Point, known != noise.end() ? known->second : NoiseOf({level.Point}));
  }
  return "";
}
