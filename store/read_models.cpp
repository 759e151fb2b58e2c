// SPDX-License-Identifier: MIT
// The read models made again after a write, and made for the first time
// when a migration brings an older archive up to date: each from the
// sweeps' index on the machine, so an upload's cost follows its machine's
// own sweeps, bounded by NoiseWindow, never the archive's size.
#include "store/read_models.h"

#include <vector>

#include "results/changes.h"
#include "results/result_file.h"
#include "store/rows.h"

// Rebuilds every sweep's levels for a migration. Each sweep's stored header is parsed back into a
// SweepResult, and its Runs are refilled from the runs table in file order. LevelsOf then turns
// them into rows that collect in one vector, written by a single InsertRows at the end. The first
// unreadable header or failed read stops it and returns that message, so nothing partial is
// inserted.
std::string AddLevels(Engine& engine) {
  const auto sweeps = engine.Prepare("SELECT id, header FROM sweeps ORDER BY id");
  std::vector<Field> rows;
  StepResult step = StepResult::Row;
  while ((step = sweeps->Step()) == StepResult::Row) {
    SweepResult result;
    if (const std::string problem = ReadResultText(sweeps->Text(1), result); !problem.empty()) {
      return "the archive is corrupt: sweep " + std::to_string(sweeps->Integer(0)) + ": " + problem;
    }
    if (std::string problem = ReadRuns(engine, sweeps->Integer(0), result.Runs); !problem.empty()) {
      return problem;
    }
    LevelRows(sweeps->Integer(0), LevelsOf(result), rows);
  }
  // A step that ends on anything but Done is an engine error, not the last row.
  if (step != StepResult::Done) {
    return engine.Failure();
  }
  return engine.InsertRows("levels", LevelColumns, rows);
}

std::string ReadMachineLevels(Engine& engine, int64_t machine, Archive::MachineLevels& levels,
                              std::optional<size_t> window) {
  const auto count = engine.Prepare("SELECT count(*), max(id) FROM sweeps WHERE machine = ?");
  count->Bind(1, machine);
  if (count->Step() != StepResult::Row) {
    return engine.Failure();
  }
  // The mark is the count and the newest id together. With 3 sweeps, the newest 57, it reads
  // "3:57"; deleting an older sweep and adding one keeps the count at 3 but gives a newer id, so
  // the mark still moves.
  levels.Mark = std::to_string(count->Integer(0)) + ":" + std::to_string(count->Integer(1));
  count->Reset();
  // One list of the latest sweeps' ids, read once (not once a row).
  const std::string latest = window ? " AND s.id IN (SELECT w.id FROM sweeps w WHERE w.machine = ? "
                                      "ORDER BY w.date DESC, w.id DESC LIMIT " + std::to_string(*window) + ")"
                                    : "";
  // The window's subquery picks the newest sweeps by date and id descending. The outer order puts
  // each series' points back in ascending date order. With a window of 64 and 100 sweeps, only the
  // newest 64 contribute; without a window the string is empty and there is one parameter.
  const auto select = engine.Prepare("SELECT l.lim, l.phase, l.runs, l.median_ms, l.halves, l.resolution_ms, s.id "
                                     "FROM levels l JOIN sweeps s ON s.id = l.sweep WHERE s.machine = ?" + latest +
                                     " ORDER BY l.lim, l.phase, s.date, s.id");
  select->Bind(1, machine);
  // The subquery's own machine parameter is the second one, present only with a window.
  if (window) {
    select->Bind(2, machine);
  }
  StepResult step = StepResult::Row;
  while ((step = select->Step()) == StepResult::Row) {
    const SweepLevel level = StoredSweepLevel(*select, 0);
    std::vector<SeriesInput>& series = levels.Series;
    // Rows come sorted by limit, then phase, so a new series starts whenever either differs from
    // the last one's. Sweeps records each point's index in its series: 0, 1, 2 and so on.
    if (series.empty() || series.back().Limit != level.Limit || series.back().Phase != level.Phase) {
      series.push_back({0, level.Limit, level.Phase, {}, {}});
    }
    series.back().Sweeps.push_back(series.back().Points.size());
    series.back().Points.push_back(level.Point);
  }
  return step == StepResult::Done ? "" : engine.Failure();
}

// All five parameters are the same machine id: four subqueries and the WHERE. With no sweeps the
// count is 0 and the dates are NULL. Latest is the newest complete sweep by date then id, and NULL
// where none is complete.
std::string RefreshMachine(Engine& engine, int64_t machine) {
  const auto update = engine.Prepare(
      "UPDATE machines SET sweeps = (SELECT count(*) FROM sweeps s WHERE s.machine = ?), "
      "first_date = (SELECT min(s.date) FROM sweeps s WHERE s.machine = ?), "
      "last_date = (SELECT max(s.date) FROM sweeps s WHERE s.machine = ?), "
      "latest = (SELECT s.id FROM sweeps s WHERE s.machine = ? AND s.complete = 1 ORDER BY s.date DESC, s.id DESC "
      "LIMIT 1) WHERE id = ?");
  for (int index = 1; index <= 5; ++index) {
    update->Bind(index, machine);
  }
  return update->Done() ? "" : engine.Failure();
}

// Written calls this after AdvanceGeneration, so the machine takes the generation its own write
// produced.
std::string MarkChanged(Engine& engine, int64_t machine) {
  const auto update = engine.Prepare("UPDATE machines SET changed = (SELECT value FROM generation) WHERE id = ?");
  update->Bind(1, machine);
  return update->Done() ? "" : engine.Failure();
}

// Ids are gathered before any update, so the machines select has finished stepping before that
// table is written.
std::string AddMachineSummaries(Engine& engine) {
  const auto select = engine.Prepare("SELECT id FROM machines ORDER BY id");
  std::vector<int64_t> machines;
  StepResult step = StepResult::Row;
  while ((step = select->Step()) == StepResult::Row) {
    machines.push_back(select->Integer(0));
  }
  if (step != StepResult::Done) {
    return engine.Failure();
  }
  for (const int64_t machine : machines) {
    if (std::string problem = RefreshMachine(engine, machine); !problem.empty()) {
      return problem;
    }
  }
  return "";
}

// For each machine, FindChanges at ChangeAlpha runs on each series of its latest NoiseWindow
// sweeps. Its old noise rows are deleted and noise_mark is set to the levels' mark, so a series
// that vanished leaves no row. The new rows of all machines go in with one InsertRows after the
// loop, six fields each, as NoiseColumns says.
std::string RefreshNoise(Engine& engine, const std::set<int64_t>& machines) {
  std::vector<Field> rows;
  for (const int64_t machine : machines) {
    Archive::MachineLevels levels;
    if (std::string problem = ReadMachineLevels(engine, machine, levels, NoiseWindow); !problem.empty()) {
      return problem;
    }
    for (const SeriesInput& series : levels.Series) {
      const SeriesNoise noise = FindChanges(series.Points, ChangeAlpha).Noise;
      rows.insert(rows.end(), {machine, static_cast<int64_t>(series.Limit), static_cast<int64_t>(series.Phase),
                               noise.LogSpread, noise.Degrees, static_cast<int64_t>(noise.Source)});
    }
    const auto clear = engine.Prepare("DELETE FROM noise WHERE machine = ?");
    const auto mark = engine.Prepare("UPDATE machines SET noise_mark = ? WHERE id = ?");
    clear->Bind(1, machine);
    mark->Bind(1, levels.Mark);
    mark->Bind(2, machine);
    if (!clear->Done() || !mark->Done()) {
      return engine.Failure();
    }
  }
  // With no series at all, nothing is inserted.
  return rows.empty() ? "" : engine.InsertRows("noise", NoiseColumns, rows);
}

// Every machine's noise, made for a migration to version 3.
std::string AddNoise(Engine& engine) {
  const auto select = engine.Prepare("SELECT id FROM machines ORDER BY id");
  std::set<int64_t> machines;
  StepResult step = StepResult::Row;
  while ((step = select->Step()) == StepResult::Row) {
    machines.insert(select->Integer(0));
  }
  return step == StepResult::Done ? RefreshNoise(engine, machines) : engine.Failure();
}
