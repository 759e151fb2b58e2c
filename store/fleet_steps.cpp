// SPDX-License-Identifier: MIT
// The fleet's steps are a finding over every machine's totals: too costly
// for a page view at a catalogue's scale, and slow to change. So they are
// found by the commands that import (after their import) and by the
// server now and then, and kept: a machine's page reads them beside its
// own sweeps. The finding reads one state of the archive, and its writing
// is a short transaction of its own, so that no upload waits for it.
#include "store/store.h"

#include "results/changes.h"
#include "store/rows.h"
#include "store/transaction.h"

namespace {

std::string Keep(Engine& engine, const History& history, int64_t generation) {
  if (!engine.Prepare("DELETE FROM fleet_step_machines")->Done() || !engine.Prepare("DELETE FROM fleet_steps")->Done()) {
    return engine.Failure();
  }
  std::vector<Field> steps, members;
  for (size_t step = 0; step < history.Fleet.size(); ++step) {
    const FleetChange& change = history.Fleet[step];
    steps.insert(steps.end(), {static_cast<int64_t>(step + 1), change.Date, change.ChangePercent});
    for (size_t position = 0; position < change.Machines.size(); ++position) {
      const ArchivedMachine& member = history.Machines[change.Machines[position]];
      members.insert(members.end(), {static_cast<int64_t>(step + 1), static_cast<int64_t>(position), member.Label,
                                     member.Cpu, static_cast<int64_t>(member.Cores), member.Arch});
    }
  }
  std::string problem = steps.empty() ? "" : engine.InsertRows("fleet_steps", 3, steps);
  if (problem.empty() && !members.empty()) {
    problem = engine.InsertRows("fleet_step_machines", 6, members);
  }
  if (!problem.empty()) {
    return problem;
  }
  const auto found = engine.Prepare("UPDATE generation SET fleet_found = ?");
  found->Bind(1, generation);
  return found->Done() ? "" : engine.Failure();
}

}  // namespace

std::string Archive::FindFleetSteps(bool& found) {
  found = false;
  ArchiveMarks read;
  if (std::string problem = Marks(read); !problem.empty() || read.FleetFound == read.Generation) {
    return problem;
  }
  const int64_t generation = read.Generation;
  // Every machine's totals and its sweeps' dates; no machine named, so no
  // header is read.
  std::vector<ArchivedMachine> machines;
  std::vector<std::vector<ArchivedSweep>> sweeps;
  std::vector<SeriesInput> series;
  const HistoryQuery totals{std::nullopt, std::nullopt, TimedPhase::Total, -1};
  if (std::string problem = HistoryInputs(totals, machines, sweeps, series); !problem.empty()) {
    return problem;
  }
  const History history = BuildHistory(std::move(machines), std::move(sweeps), std::move(series), ChangeAlpha);
  Transaction transaction(*engine_, true);
  if (!transaction.Problem().empty()) {
    return transaction.Problem();
  }
  // Another finder may have kept newer ones meanwhile.
  if (std::string problem = Marks(read); !problem.empty() || read.FleetFound >= generation) {
    return problem;
  }
  if (std::string problem = Keep(*engine_, history, generation); !problem.empty()) {
    return problem;
  }
  found = true;
  return transaction.Commit();
}

std::string Archive::KeptFleetSteps(std::vector<KeptFleetStep>& steps, int64_t& foundAt) {
  Transaction transaction(*engine_, false);
  if (!transaction.Problem().empty()) {
    return transaction.Problem();
  }
  ArchiveMarks marks;
  if (std::string problem = Marks(marks); !problem.empty()) {
    return problem;
  }
  foundAt = marks.FleetFound;
  const auto select = engine_->Prepare("SELECT k.id, k.date, k.change_percent, f.label, f.cpu, f.cores, f.arch "
                                       "FROM fleet_steps k JOIN fleet_step_machines f ON f.step = k.id "
                                       "ORDER BY k.id, f.position");
  int64_t last = -1;
  StepResult step = StepResult::Row;
  while ((step = select->Step()) == StepResult::Row) {
    if (select->Integer(0) != last) {
      last = select->Integer(0);
      steps.push_back({select->Text(1), select->Real(2), {}});
    }
    steps.back().Members.push_back({select->Text(3), select->Text(4), Stored32(select->Integer(5)), select->Text(6)});
  }
  if (step != StepResult::Done) {
    return engine_->Failure();
  }
  return transaction.Commit();
}
