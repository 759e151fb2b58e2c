// SPDX-License-Identifier: MIT
// The levels the catalogue reads: every machine's latest complete sweep
// (from its summary, not by grouping sweeps), a machine's series, and the
// noise between sweeps kept for each machine.
#include "store/store.h"

#include <algorithm>
#include <map>

#include "results/result_file.h"
#include "store/read_models.h"
#include "store/rows.h"
#include "store/transaction.h"

namespace {

// The machines a read of latest sweeps takes: all, or those changed since
// a generation, by their index (no "? IS NULL OR" that would defeat it).
std::string ChangedSince(const std::optional<int64_t>& changedAfter, const char* join) {
  return changedAfter ? std::string(join) + " m.changed > ?" : "";
}

void BindChanged(Query& statement, const std::optional<int64_t>& changedAfter, int at) {
  if (changedAfter) {
    statement.Bind(at, *changedAfter);
  }
}

}  // namespace

std::string Archive::LatestSweeps(std::vector<LatestSweep>& latest, std::optional<int64_t> changedAfter) {
  Transaction transaction(*engine_, false);
  if (!transaction.Problem().empty()) {
    return transaction.Problem();
  }
  // Each machine's latest complete sweep as the machine keeps it: no sweep
  // is grouped or counted here.
  const auto select = engine_->Prepare("SELECT s.id, s.machine, m.cpu, s.sha256, s.date, s.header, m.sweeps "
                                       "FROM machines m JOIN sweeps s ON s.id = m.latest" +
                                       ChangedSince(changedAfter, " WHERE") + " ORDER BY s.id");
  BindChanged(*select, changedAfter, 1);
  std::map<int64_t, size_t> bySweep;
  StepResult step = StepResult::Row;
  while ((step = select->Step()) == StepResult::Row) {
    LatestSweep sweep;
    sweep.Machine = select->Integer(1);
    sweep.Cpu = select->Text(2);
    sweep.Sha256 = select->Text(3);
    sweep.Date = select->Text(4);
    SweepResult header;
    if (const std::string problem = ReadResultText(select->Text(5), header); !problem.empty()) {
      return "the archive is corrupt: sweep " + std::to_string(select->Integer(0)) + ": " + problem;
    }
    sweep.Conditions = header.Conditions;
    sweep.Sweeps = static_cast<size_t>(std::max<int64_t>(0, select->Integer(6)));
    bySweep[select->Integer(0)] = latest.size();
    latest.push_back(std::move(sweep));
  }
  if (step != StepResult::Done) {
    return engine_->Failure();
  }
  // Their levels in one read, not one a machine.
  const auto levels = engine_->Prepare("SELECT l.sweep, l.lim, l.phase, l.runs, l.median_ms, l.halves, "
                                       "l.resolution_ms FROM machines m JOIN levels l ON l.sweep = m.latest" +
                                       ChangedSince(changedAfter, " WHERE") + " ORDER BY l.sweep, l.lim, l.phase");
  BindChanged(*levels, changedAfter, 1);
  while ((step = levels->Step()) == StepResult::Row) {
    if (const auto found = bySweep.find(levels->Integer(0)); found != bySweep.end()) {
      latest[found->second].Levels.push_back(StoredSweepLevel(*levels, 1));
    }
  }
  if (step != StepResult::Done) {
    return engine_->Failure();
  }
  std::map<int64_t, size_t> byMachine;
  for (size_t index = 0; index < latest.size(); ++index) {
    byMachine[latest[index].Machine] = index;
  }
  // The sweep before each: a second sweep that bears out a far first one.
  const auto previous = engine_->Prepare(
      "SELECT m.id, l.lim, l.median_ms FROM machines m JOIN levels l ON l.sweep = (SELECT p.id FROM sweeps p "
      "WHERE p.machine = m.id AND p.complete = 1 ORDER BY p.date DESC, p.id DESC LIMIT 1 OFFSET 1) "
      "WHERE m.latest IS NOT NULL AND l.phase = ?" +
      ChangedSince(changedAfter, " AND"));
  previous->Bind(1, static_cast<int64_t>(TimedPhase::Total));
  BindChanged(*previous, changedAfter, 2);
  while ((step = previous->Step()) == StepResult::Row) {
    if (const auto found = byMachine.find(previous->Integer(0)); found != byMachine.end()) {
      latest[found->second].PreviousTotals[Stored32(previous->Integer(1))] = previous->Real(2);
    }
  }
  if (step != StepResult::Done) {
    return engine_->Failure();
  }
  std::sort(latest.begin(), latest.end(),
            [](const LatestSweep& a, const LatestSweep& b) { return a.Machine < b.Machine; });
  return transaction.Commit();
}

std::string Archive::ChangedMachines(int64_t changedAfter, std::vector<int64_t>& machines) {
  // Found by the index on when they changed, then put in order here: an
  // order in the statement would have it walk every machine by id instead.
  const auto select = engine_->Prepare("SELECT id FROM machines WHERE changed > ?");
  select->Bind(1, changedAfter);
  StepResult step = StepResult::Row;
  while ((step = select->Step()) == StepResult::Row) {
    machines.push_back(select->Integer(0));
  }
  std::sort(machines.begin(), machines.end());
  return step == StepResult::Done ? "" : engine_->Failure();
}

std::string Archive::MachineSeries(int64_t machine, std::vector<SeriesInput>& series, std::string& mark) {
  std::map<int64_t, MachineLevels> levels;
  std::string problem = MachinesSeries({machine}, levels);
  series = std::move(levels[machine].Series);
  mark = levels[machine].Mark;
  return problem;
}

std::string Archive::MachinesSeries(const std::vector<int64_t>& machines, std::map<int64_t, MachineLevels>& levels) {
  // Read in one transaction, so each mark is the one of the levels read.
  Transaction transaction(*engine_, false);
  if (!transaction.Problem().empty()) {
    return transaction.Problem();
  }
  for (const int64_t machine : machines) {
    if (std::string problem = ReadMachineLevels(*engine_, machine, levels[machine]); !problem.empty()) {
      return problem;
    }
  }
  return transaction.Commit();  // a read: nothing to keep or lose
}

std::string Archive::StoredNoise(std::optional<int64_t> machine, std::map<int64_t, MachineNoise>& noise,
                                 std::optional<int64_t> changedAfter) {
  Transaction transaction(*engine_, false);
  if (!transaction.Problem().empty()) {
    return transaction.Problem();
  }
  // One machine by its key, or those changed since a generation by their
  // index, or every one.
  const std::string which = machine ? " WHERE m.id = ?" : ChangedSince(changedAfter, " WHERE");
  const auto marks = engine_->Prepare("SELECT m.id, m.noise_mark FROM machines m" + which);
  const auto rows = engine_->Prepare("SELECT n.machine, n.lim, n.phase, n.log_spread, n.degrees, n.source FROM noise n "
                                     "JOIN machines m ON m.id = n.machine" + which +
                                     " ORDER BY n.machine, n.lim, n.phase");
  for (Query* statement : {marks.get(), rows.get()}) {
    if (machine) {
      statement->Bind(1, *machine);
    } else {
      BindChanged(*statement, changedAfter, 1);
    }
  }
  StepResult step = StepResult::Row;
  while ((step = marks->Step()) == StepResult::Row) {
    noise[marks->Integer(0)].Mark = marks->Text(1);
  }
  if (step != StepResult::Done) {
    return engine_->Failure();
  }
  while ((step = rows->Step()) == StepResult::Row) {
    const std::optional<TimedPhase> phase = StoredPhase(rows->Integer(2));
    const int64_t source = rows->Integer(5);
    if (!phase || source < 0 || source > static_cast<int64_t>(SeriesNoise::From::Tick)) {
      continue;  // of no phase, or of no source: a damaged row says nothing
    }
    SeriesNoise& series = noise[rows->Integer(0)].Series[{Stored32(rows->Integer(1)), *phase}];
    series = {std::max(0.0, rows->Real(3)), std::max(0.0, rows->Real(4)), static_cast<SeriesNoise::From>(source)};
  }
  if (step != StepResult::Done) {
    return engine_->Failure();
  }
  return transaction.Commit();
}

std::string Archive::MachineMarks(std::vector<std::pair<int64_t, std::string>>& marks) {
  const auto select =
      engine_->Prepare("SELECT machine, count(*), max(id) FROM sweeps GROUP BY machine ORDER BY machine");
  StepResult step = StepResult::Row;
  while ((step = select->Step()) == StepResult::Row) {
    marks.emplace_back(select->Integer(0),
                       std::to_string(select->Integer(1)) + ":" + std::to_string(select->Integer(2)));
  }
  return step == StepResult::Done ? "" : engine_->Failure();
}
