// SPDX-License-Identifier: MIT
// The archive's histories, as sievebench-archive shows them: the machines
// and sweeps a query names, with their levels, plus every machine's total
// series, which the fleet's steps are found in.
#include "store/store.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "results/result_file.h"
#include "store/rows.h"
#include "store/transaction.h"

namespace {

// Whether the query names this machine (by its label or id), or names none.
bool Named(const HistoryQuery& query, const std::string& label, int64_t id) {
  return (!query.Label || *query.Label == label) && (!query.MachineId || *query.MachineId == id);
}

// Binds a query's machine: its label, then its id, each twice (for
// "? IS NULL OR m.label = ?"), from `first`.
void BindNamed(Query& statement, const HistoryQuery& query, int first) {
  statement.BindOptional(first, query.Label);
  statement.BindOptional(first + 1, query.Label);
  statement.BindOptional(first + 2, query.MachineId);
  statement.BindOptional(first + 3, query.MachineId);
}
constexpr char NamedMachine[] = "(CAST(? AS TEXT) IS NULL OR m.label = ?) AND (CAST(? AS BIGINT) IS NULL OR m.id = ?)";

// A sweep's facts (its machine, conditions and program) from its stored
// header; why the archive is corrupt where the header does not read.
std::string ReadFacts(const std::string& header, int64_t sweep, ArchivedSweep& facts) {
  SweepResult read;
  if (const std::string problem = ReadResultText(header, read); !problem.empty()) {
    return "the archive is corrupt: sweep " + std::to_string(sweep) + ": " + problem;
  }
  facts.Host = read.Host;
  facts.Conditions = read.Conditions;
  facts.ProgramSha256 = read.Program.Sha256;
  return "";
}

// Every machine with sweeps, and each one's sweeps in date order: the facts
// of the machines the query names (their headers are read for them alone),
// the dates alone of the others.
std::string ReadSweeps(Engine& engine, const HistoryQuery& query, std::vector<ArchivedMachine>& machines,
                       std::vector<std::vector<ArchivedSweep>>& sweeps, std::map<int64_t, std::pair<size_t, size_t>>& where,
                       std::vector<int64_t>& ids) {
  const auto select = engine.Prepare(std::string("SELECT m.id, m.label, m.cpu, m.cores, m.arch, s.id, s.date, "
                                                 "s.complete, CASE WHEN ") +
                                     NamedMachine +
                                     " THEN s.header END "
                                     "FROM sweeps s JOIN machines m ON s.machine = m.id "
                                     "ORDER BY m.label, m.id, s.date, s.id");
  BindNamed(*select, query, 1);
  std::map<int64_t, size_t> machineIndex;
  StepResult step = StepResult::Row;
  while ((step = select->Step()) == StepResult::Row) {
    const int64_t machine = select->Integer(0);
    const auto [known, added] = machineIndex.try_emplace(machine, machines.size());
    if (added) {
      machines.push_back({select->Text(1), select->Text(2), Stored32(select->Integer(3)), select->Text(4)});
      sweeps.emplace_back();
      ids.push_back(machine);
    }
    const size_t index = known->second;
    ArchivedSweep sweep;
    sweep.Date = select->Text(6);
    sweep.Complete = select->Integer(7) != 0;
    if (Named(query, machines[index].Label, machine)) {
      if (std::string problem = ReadFacts(select->Text(8), select->Integer(5), sweep); !problem.empty()) {
        return problem;
      }
    }
    where[select->Integer(5)] = {index, sweeps[index].size()};
    sweeps[index].push_back(std::move(sweep));
  }
  return step == StepResult::Done ? "" : engine.Failure();
}

bool Wanted(const HistoryQuery& query, const std::string& label, int64_t id, uint32_t limit, TimedPhase phase) {
  const bool named = Named(query, label, id) && (!query.Phase || *query.Phase == phase);
  return (!query.Limit || *query.Limit == limit) && (named || phase == TimedPhase::Total);
}

// One stored level, with the series and the place in its machine's sweeps it belongs to.
struct StoredLevel {
  size_t Machine = 0;
  uint32_t Limit = 0;
  TimedPhase Phase = TimedPhase::Total;
  size_t Place = 0;
  SeriesPoint Point;

  auto Key() const { return std::tie(Machine, Limit, Phase, Place); }
};

// Stored levels as series: by machine, limit and phase, then each series
// by its sweeps' dates.
void AsSeries(std::vector<StoredLevel>& levels, std::vector<SeriesInput>& series) {
  std::sort(levels.begin(), levels.end(), [](const StoredLevel& a, const StoredLevel& b) { return a.Key() < b.Key(); });
  for (const StoredLevel& level : levels) {
    if (series.empty() || series.back().Machine != level.Machine || series.back().Limit != level.Limit ||
        series.back().Phase != level.Phase) {
      series.push_back({level.Machine, level.Limit, level.Phase, {}, {}});
    }
    series.back().Sweeps.push_back(level.Place);
    series.back().Points.push_back(level.Point);
  }
}

}  // namespace

std::string Archive::HistoryInputs(const HistoryQuery& query, std::vector<ArchivedMachine>& machines,
                                   std::vector<std::vector<ArchivedSweep>>& sweeps, std::vector<SeriesInput>& series) {
  Transaction transaction(*engine_, false);  // the sweeps and their levels as one state
  if (!transaction.Problem().empty()) {
    return transaction.Problem();
  }
  std::map<int64_t, std::pair<size_t, size_t>> where;  // sweep id: (machine, place in its sweeps)
  std::vector<int64_t> ids;                              // each machine's id in the archive
  if (std::string problem = ReadSweeps(*engine_, query, machines, sweeps, where, ids); !problem.empty()) {
    return problem;
  }
  // Every machine's totals, and the named machines' other phases: the rest
  // of the levels stay in the database.
  const auto select = engine_->Prepare(
      std::string("SELECT l.sweep, l.lim, l.phase, l.runs, l.median_ms, l.ci_low_ms, l.ci_high_ms, l.halves, "
                  "l.resolution_ms FROM levels l JOIN sweeps s ON s.id = l.sweep JOIN machines m ON m.id = s.machine "
                  "WHERE (CAST(? AS BIGINT) IS NULL OR l.lim = ?) AND (l.phase = ? OR (") +
      NamedMachine + "))");
  select->BindOptional(1, query.Limit ? std::optional<int64_t>(*query.Limit) : std::nullopt);
  select->BindOptional(2, query.Limit ? std::optional<int64_t>(*query.Limit) : std::nullopt);
  select->Bind(3, static_cast<int64_t>(TimedPhase::Total));
  BindNamed(*select, query, 4);
  std::vector<StoredLevel> levels;
  StepResult step = StepResult::Row;
  while ((step = select->Step()) == StepResult::Row) {
    const auto found = where.find(select->Integer(0));
    const std::optional<TimedPhase> phase = StoredPhase(select->Integer(2));
    if (found == where.end() || !phase) {
      continue;  // a level of no sweep, or of no phase: nothing to show
    }
    const auto [machine, place] = found->second;
    const uint32_t limit = Stored32(select->Integer(1));
    if (Wanted(query, machines[machine].Label, ids[machine], limit, *phase)) {
      levels.push_back({machine, limit, *phase, place, StoredPoint(*select, 3)});
    }
  }
  if (step != StepResult::Done) {
    return engine_->Failure();
  }
  AsSeries(levels, series);
  return transaction.Commit();  // a read: nothing to keep or lose
}

std::string Archive::MachineHistoryInputs(int64_t machine, ArchivedMachine& identity,
                                          std::vector<ArchivedSweep>& sweeps, std::vector<SeriesInput>& series,
                                          bool& found) {
  Transaction transaction(*engine_, false);  // its sweeps and their levels as one state
  if (!transaction.Problem().empty()) {
    return transaction.Problem();
  }
  const auto named = engine_->Prepare("SELECT label, cpu, cores, arch FROM machines WHERE id = ?");
  named->Bind(1, machine);
  StepResult step = named->Step();
  found = step == StepResult::Row;
  if (!found) {
    return step == StepResult::Done ? transaction.Commit() : engine_->Failure();
  }
  identity = {named->Text(0), named->Text(1), Stored32(named->Integer(2)), named->Text(3)};
  named->Reset();
  const auto select =
      engine_->Prepare("SELECT id, date, complete, header FROM sweeps WHERE machine = ? ORDER BY date, id");
  select->Bind(1, machine);
  std::map<int64_t, size_t> place;  // sweep id: its place in the machine's sweeps
  while ((step = select->Step()) == StepResult::Row) {
    ArchivedSweep sweep{select->Text(1), select->Integer(2) != 0, {}, {}, {}};
    if (std::string problem = ReadFacts(select->Text(3), select->Integer(0), sweep); !problem.empty()) {
      return problem;
    }
    place[select->Integer(0)] = sweeps.size();
    sweeps.push_back(std::move(sweep));
  }
  if (step != StepResult::Done) {
    return engine_->Failure();
  }
  const auto levels = engine_->Prepare(
      "SELECT l.sweep, l.lim, l.phase, l.runs, l.median_ms, l.ci_low_ms, l.ci_high_ms, l.halves, l.resolution_ms "
      "FROM sweeps s JOIN levels l ON l.sweep = s.id WHERE s.machine = ?");
  levels->Bind(1, machine);
  std::vector<StoredLevel> read;
  while ((step = levels->Step()) == StepResult::Row) {
    const auto known = place.find(levels->Integer(0));
    const std::optional<TimedPhase> phase = StoredPhase(levels->Integer(2));
    if (known == place.end() || !phase) {
      continue;  // a level of no sweep, or of no phase: nothing to show
    }
    read.push_back({0, Stored32(levels->Integer(1)), *phase, known->second, StoredPoint(*levels, 3)});
  }
  if (step != StepResult::Done) {
    return engine_->Failure();
  }
  AsSeries(read, series);
  return transaction.Commit();
}
