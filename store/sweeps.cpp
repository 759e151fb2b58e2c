// SPDX-License-Identifier: MIT
// The archive's sweeps: imported and uploaded (a file is known by its
// SHA-256, so sending it again adds nothing, and a checkpoint gives way to
// the whole sweep it became), read back whole as a result file, and
// deleted by the token that wrote them.
#include "store/store.h"

#include <set>
#include <utility>
#include <vector>

#include "results/result_file.h"
#include "store/machines.h"
#include "store/read_models.h"
#include "store/rows.h"
#include "store/transaction.h"

std::string Archive::Holds(const std::string& sha256, bool& held, std::optional<std::string>* runsPruned) {
  const auto select = engine_->Prepare("SELECT runs_pruned FROM sweeps WHERE sha256 = ?");
  select->Bind(1, sha256);
  const StepResult step = select->Step();
  held = step == StepResult::Row;
  if (held && runsPruned != nullptr) {
    *runsPruned = select->IsNull(0) ? std::nullopt : std::optional(select->Text(0));
  }
  select->Reset();
  return step == StepResult::Failed ? engine_->Failure() : "";
}

namespace {

// The sweep of this machine at this date already archived, if any, and whether it is complete.
std::string EarlierSweep(Engine& engine, int64_t machine, const std::string& date, std::optional<int64_t>& id,
                         bool& complete) {
  const auto select = engine.Prepare("SELECT id, complete FROM sweeps WHERE machine = ? AND date = ?");
  select->Bind(1, machine);
  select->Bind(2, date);
  const StepResult step = select->Step();
  if (step == StepResult::Row) {
    id = select->Integer(0);
    complete = select->Integer(1) != 0;
  }
  return step == StepResult::Failed ? engine.Failure() : "";
}

UploadOutcome AsUpload(Imported imported) {
  switch (imported) {
    case Imported::Added:
      return UploadOutcome::Added;
    case Imported::Completed:
      return UploadOutcome::Completed;
    case Imported::AlreadyThere:
      return UploadOutcome::AlreadyThere;
    case Imported::Superseded:
      return UploadOutcome::Superseded;
  }
  return UploadOutcome::Added;
}

Imported AsImport(UploadOutcome upload) {
  const Imported outcomes[] = {Imported::Added,      Imported::Completed, Imported::AlreadyThere,
                               Imported::Superseded, Imported::Added,     Imported::Added};
  return outcomes[static_cast<size_t>(upload)];
}

}  // namespace

std::string Archive::Add(const SweepResult& result, const std::string& sha256, const std::vector<SweepLevel>& levels,
                         Imported& outcome) {
  std::vector<ImportItem> items{{&result, sha256, levels, Imported::Added}};
  std::string problem = AddAll(items);
  outcome = items.front().Outcome;
  return problem;
}

std::string Archive::AddAll(std::vector<ImportItem>& items, std::optional<int64_t> owner) {
  Transaction transaction(*engine_, true);
  if (!transaction.Problem().empty()) {
    return transaction.Problem();
  }
  Pending pending;
  std::set<int64_t> written;  // the machines whose sweeps changed
  bool inserted = false;
  if (std::string problem = InsertNew(items, owner, pending, written, inserted); !problem.empty()) {
    return problem;
  }
  // One by one where the batch's sweeps meet earlier ones (a checkpoint's
  // whole sweep, a file twice): each sees what the ones before it did.
  for (ImportItem& item : items) {
    if (inserted) {
      break;
    }
    UploadOutcome outcome = UploadOutcome::Added;
    int64_t machine = 0;
    if (std::string problem = InsertOne(*item.Result, item.Sha256, item.Levels, owner, false, pending, outcome,
                                        machine);
        !problem.empty()) {
      return problem;
    }
    item.Outcome = AsImport(outcome);
    if (outcome == UploadOutcome::Added || outcome == UploadOutcome::Completed) {
      written.insert(machine);
    }
  }
  if (std::string problem = Written(pending, written); !problem.empty()) {
    return problem;
  }
  return transaction.Commit();
}

std::string Archive::Upload(const SweepResult& result, const std::string& sha256, const std::vector<SweepLevel>& levels,
                            std::optional<int64_t> token, UploadOutcome& outcome, int64_t& machine) {
  Transaction transaction(*engine_, true);
  if (!transaction.Problem().empty()) {
    return transaction.Problem();
  }
  Pending pending;
  if (std::string problem = InsertOne(result, sha256, levels, token, true, pending, outcome, machine);
      !problem.empty() || (outcome != UploadOutcome::Added && outcome != UploadOutcome::Completed)) {
    return problem;  // nothing to keep: the transaction rolls back, a machine made for it too
  }
  if (std::string problem = Written(pending, {machine}); !problem.empty()) {
    return problem;
  }
  return transaction.Commit();
}

std::string Archive::InsertOne(const SweepResult& result, const std::string& sha256,
                               const std::vector<SweepLevel>& levels, std::optional<int64_t> token, bool owned,
                               Pending& pending, UploadOutcome& outcome, int64_t& machine) {
  // A machine this sweep makes is its writer's: the token of an upload,
  // the owner an import names, or unclaimed.
  if (std::string problem = MachineId(*engine_, result, token, machine); !problem.empty()) {
    return problem;
  }
  // Another import may have taken this file while this one waited.
  bool held = false;
  if (std::string problem = Holds(sha256, held); !problem.empty() || held) {
    outcome = UploadOutcome::AlreadyThere;
    return problem;
  }
  if (owned) {
    if (std::string problem = MayWrite(*engine_, machine, token, outcome);
        !problem.empty() || outcome != UploadOutcome::Added) {
      return problem;
    }
  }
  std::optional<int64_t> earlier;
  bool earlierComplete = false;
  if (std::string problem = EarlierSweep(*engine_, machine, result.Date, earlier, earlierComplete); !problem.empty()) {
    return problem;
  }
  Imported imported = Imported::Added;
  if (earlier) {
    // A checkpoint gives way to the sweep it became; a whole sweep stays.
    if (earlierComplete) {
      outcome = UploadOutcome::Superseded;
      return "";
    }
    // The checkpoint's own rows may still wait to be written: they go
    // first, and then with it.
    if (std::string problem = pending.Flush(*engine_); !problem.empty()) {
      return problem;
    }
    const auto remove = engine_->Prepare("DELETE FROM sweeps WHERE id = ?");
    remove->Bind(1, *earlier);
    if (!remove->Done()) {
      return engine_->Failure();
    }
    imported = Imported::Completed;
  }
  outcome = AsUpload(imported);
  const auto insert = engine_->Prepare(
      "INSERT INTO sweeps(machine, sha256, date, complete, header, token) VALUES (?, ?, ?, ?, ?, ?) RETURNING id");
  insert->Bind(1, machine);
  insert->Bind(2, sha256);
  insert->Bind(3, result.Date);
  insert->Bind(4, static_cast<int64_t>(result.Complete));
  insert->Bind(5, HeaderOf(result));
  insert->BindOptional(6, token);
  if (insert->Step() != StepResult::Row) {
    return engine_->Failure();
  }
  const int64_t sweep = insert->Integer(0);
  insert->Reset();
  RunRows(sweep, result.Runs, pending.Runs);
  LevelRows(sweep, levels, pending.Levels);
  return "";
}

std::string Archive::DeleteSweep(const std::string& sha256, int64_t token, Deleted& outcome) {
  Transaction transaction(*engine_, true);
  if (!transaction.Problem().empty()) {
    return transaction.Problem();
  }
  const auto select = engine_->Prepare("SELECT id, token, machine FROM sweeps WHERE sha256 = ?");
  select->Bind(1, sha256);
  const StepResult step = select->Step();
  if (step == StepResult::Done) {
    outcome = Deleted::NotFound;
    return "";
  }
  if (step != StepResult::Row) {
    return engine_->Failure();
  }
  if (select->IsNull(1) || select->Integer(1) != token) {
    outcome = Deleted::Forbidden;
    return "";
  }
  const int64_t machine = select->Integer(2);
  const auto remove = engine_->Prepare("DELETE FROM sweeps WHERE id = ?");  // its runs and levels cascade
  remove->Bind(1, select->Integer(0));
  if (!remove->Done()) {
    return engine_->Failure();
  }
  outcome = Deleted::Done;
  Pending nothing;
  if (std::string problem = Written(nothing, {machine}); !problem.empty()) {
    return problem;
  }
  return transaction.Commit();
}

std::string Archive::SweepOf(const std::string& sha256, StoredSweep& sweep, bool& found) {
  const auto select = engine_->Prepare("SELECT id, machine, header, runs_pruned FROM sweeps WHERE sha256 = ?");
  select->Bind(1, sha256);
  const StepResult step = select->Step();
  found = step == StepResult::Row;
  if (step != StepResult::Row) {
    return step == StepResult::Done ? "" : engine_->Failure();
  }
  const int64_t id = select->Integer(0);
  sweep.Machine = select->Integer(1);
  sweep.RunsPruned = select->IsNull(3) ? std::nullopt : std::optional(select->Text(3));
  if (const std::string problem = ReadResultText(select->Text(2), sweep.Result); !problem.empty()) {
    return "the archive is corrupt: sweep " + std::to_string(id) + ": " + problem;
  }
  select->Reset();
  const auto levels = engine_->Prepare("SELECT lim, phase, runs, median_ms, ci_low_ms, ci_high_ms, halves, "
                                       "resolution_ms FROM levels WHERE sweep = ? ORDER BY lim, phase");
  levels->Bind(1, id);
  StepResult read = StepResult::Row;
  while ((read = levels->Step()) == StepResult::Row) {
    sweep.Levels.push_back({Stored32(levels->Integer(0)), StoredPhase(levels->Integer(1)).value_or(TimedPhase::Total),
                            StoredPoint(*levels, 2)});
  }
  if (read != StepResult::Done) {
    return engine_->Failure();
  }
  return sweep.RunsPruned ? "" : ReadRuns(*engine_, id, sweep.Result.Runs);
}

// Each batch is its own transaction: a prune of years of sweeps holds the
// writers' turn for one batch at a time. The batches walk the sweeps by
// id, each from where the last one stopped, so the whole prune reads each
// sweep once; a prune killed midway leaves every sweep whole or pruned.
std::string Archive::PruneRuns(const std::string& before, const std::string& when, size_t& pruned) {
  constexpr int64_t Batch = 500;
  pruned = 0;
  int64_t after = 0;
  for (;;) {
    Transaction transaction(*engine_, true);
    if (!transaction.Problem().empty()) {
      return transaction.Problem();
    }
    const auto select = engine_->Prepare("SELECT id, machine FROM sweeps WHERE id > ? AND date < ? AND "
                                         "runs_pruned IS NULL ORDER BY id LIMIT " + std::to_string(Batch));
    select->Bind(1, after);
    select->Bind(2, before);
    std::vector<std::pair<int64_t, int64_t>> sweeps;
    StepResult step = StepResult::Row;
    while ((step = select->Step()) == StepResult::Row) {
      sweeps.emplace_back(select->Integer(0), select->Integer(1));
    }
    if (step != StepResult::Done) {
      return engine_->Failure();
    }
    if (sweeps.empty()) {
      return "";
    }
    after = sweeps.back().first;
    const auto mark = engine_->Prepare("UPDATE sweeps SET runs_pruned = ? WHERE id = ?");
    const auto drop = engine_->Prepare("DELETE FROM runs WHERE sweep = ?");
    std::set<int64_t> machines;
    for (const auto& [sweep, machine] : sweeps) {
      mark->Bind(1, when);
      mark->Bind(2, sweep);
      drop->Bind(1, sweep);
      if (!mark->Done() || !drop->Done()) {
        return engine_->Failure();
      }
      machines.insert(machine);
    }
    // Their levels are as they were: only the pages that say "pruned" change.
    if (std::string problem = AdvanceGeneration(*engine_); !problem.empty()) {
      return problem;
    }
    for (const int64_t machine : machines) {
      if (std::string problem = MarkChanged(*engine_, machine); !problem.empty()) {
        return problem;
      }
    }
    if (std::string problem = transaction.Commit(); !problem.empty()) {
      return problem;
    }
    pruned += sweeps.size();
  }
}

std::string Archive::Export(const std::string& label, const std::string& date, SweepResult& result) {
  const auto select = engine_->Prepare("SELECT s.id, s.header, s.runs_pruned FROM sweeps s "
                                       "JOIN machines m ON s.machine = m.id "
                                       "WHERE m.label = ? AND (s.date = ? OR substr(s.date, 1, 10) = ?) ORDER BY s.id");
  select->Bind(1, label);
  select->Bind(2, date);
  select->Bind(3, date);
  StepResult step = select->Step();
  if (step == StepResult::Done) {
    return "no sweep of a machine labelled '" + label + "' at " + date;
  }
  if (step != StepResult::Row) {
    return engine_->Failure();
  }
  const int64_t sweep = select->Integer(0);
  const std::string header = select->Text(1);
  if (!select->IsNull(2)) {
    return "the runs of the sweep of '" + label + "' at " + date + " were pruned on " + select->Text(2) +
           ": its levels stay in the archive, its file is gone";
  }
  step = select->Step();
  if (step == StepResult::Row) {
    return "more than one sweep of a machine labelled '" + label + "' at " + date + ": give the whole date";
  }
  if (step != StepResult::Done) {
    return engine_->Failure();
  }
  if (const std::string problem = ReadResultText(header, result); !problem.empty()) {
    return "the archive is corrupt: sweep " + std::to_string(sweep) + ": " + problem;
  }
  return ReadRuns(*engine_, sweep, result.Runs);
}
