// SPDX-License-Identifier: MIT
// The runs and levels tables' rows, written and read back the same on
// either engine: a value a damaged archive holds out of range reads as
// nothing rather than as a wrapped number.
#include "store/rows.h"

#include <algorithm>

#include "results/phases.h"
#include "results/result_file.h"

namespace {

// A null Field for no value, so an absent optional is stored as NULL.
Field OptionalField(const std::optional<double>& value) {
  return value ? Field(*value) : Field();
}

}  // namespace

// Anything outside 0 to 4294967295 reads as 0: -1 and 4294967296 both give 0.
uint32_t Stored32(int64_t value) {
  return value < 0 || value > 0xFFFFFFFF ? 0 : static_cast<uint32_t>(value);
}

// Each level gives nine fields, as LevelColumns says: sweep, limit, phase, runs, median, the
// interval's low and high (both NULL without an interval), the halves' shift and resolution.
void LevelRows(int64_t sweep, const std::vector<SweepLevel>& levels, std::vector<Field>& rows) {
  for (const SweepLevel& level : levels) {
    const SeriesPoint& point = level.Point;
    const std::optional<Interval>& interval = point.MedianIntervalMs;
    rows.insert(rows.end(), {sweep, static_cast<int64_t>(level.Limit), static_cast<int64_t>(level.Phase),
                             static_cast<int64_t>(point.Runs), point.MedianMs,
                             OptionalField(interval ? std::optional(interval->Low) : std::nullopt),
                             OptionalField(interval ? std::optional(interval->High) : std::nullopt),
                             OptionalField(point.HalvesLogShift), point.ResolutionMs});
  }
}

// Position is the run's index in the vector; ReadRuns orders by it to give the file's order back.
// The per-phase times follow AllPhases' order, the same order ReadRuns reads them in. For an
// unparsed run, those times, primes and loop counter are stored as NULL.
void RunRows(int64_t sweep, const std::vector<RunRecord>& runs, std::vector<Field>& rows) {
  for (size_t position = 0; position < runs.size(); ++position) {
    const RunRecord& run = runs[position];
    const auto parsed = [&](int64_t value) { return run.Parsed ? Field(value) : Field(); };
    rows.insert(rows.end(), {sweep, static_cast<int64_t>(position), static_cast<int64_t>(run.Limit),
                             static_cast<int64_t>(run.Run), static_cast<int64_t>(run.Warmup),
                             static_cast<int64_t>(run.Round), static_cast<int64_t>(run.Sequence), run.Variant,
                             static_cast<int64_t>(run.Parsed)});
    for (const TimedPhase phase : AllPhases) {
      rows.push_back(parsed(PhaseMs(run.Values, phase)));
    }
    rows.insert(rows.end(), {parsed(run.Values.Primes), parsed(run.Values.LoopCounter),
                             static_cast<int64_t>(run.Valid), static_cast<int64_t>(run.Outlier), run.Problems});
  }
}

// The copy's Runs and Summaries are cleared before it is written as result-file text. AddLevels
// parses this back and refills Runs from the runs table.
std::string HeaderOf(const SweepResult& result) {
  SweepResult header = result;
  header.Runs.clear();
  header.Summaries.clear();
  return ResultFileText(header);
}

// Appends to runs. Phase columns are read from 7 on, in AllPhases' order, matching RunRows. An
// unparsed run keeps its default Values, and Valid is false for it whatever the row says.
// Out-of-range numbers become 0 through Stored32.
std::string ReadRuns(Engine& engine, int64_t sweep, std::vector<RunRecord>& runs) {
  const auto select = engine.Prepare(
      "SELECT lim, run, warmup, round, sequence, variant, parsed, init_ms, sieve_ms, count_ms, "
      "total_ms, primes, loop_counter, valid, outlier, problems FROM runs WHERE sweep = ? ORDER BY position");
  select->Bind(1, sweep);
  StepResult step = StepResult::Row;
  while ((step = select->Step()) == StepResult::Row) {
    RunRecord run;
    run.Limit = Stored32(select->Integer(0));
    run.Run = Stored32(select->Integer(1));
    run.Warmup = select->Integer(2) != 0;
    run.Round = Stored32(select->Integer(3));
    run.Sequence = Stored32(select->Integer(4));
    run.Variant = select->Text(5);
    run.Parsed = select->Integer(6) != 0;
    if (run.Parsed) {
      run.Values.Limit = run.Limit;
      int column = 7;
      for (const TimedPhase phase : AllPhases) {
        PhaseMs(run.Values, phase) = Stored32(select->Integer(column++));
      }
      run.Values.Primes = Stored32(select->Integer(11));
      run.Values.LoopCounter = Stored32(select->Integer(12));
    }
    run.Valid = run.Parsed && select->Integer(13) != 0;
    run.Outlier = select->Integer(14) != 0;
    run.Problems = select->Text(15);
    runs.push_back(std::move(run));
  }
  return step == StepResult::Done ? "" : engine.Failure();
}

// Reads six columns: limit, phase, runs, median, halves and resolution; the interval is not among
// them and stays unset. A phase outside the enum reads as Total, and a negative runs or median as
// 0. A resolution of 0 or less reads as 1, so -2.5 gives 1.
SweepLevel StoredSweepLevel(Query& select, int first) {
  SweepLevel level;
  level.Limit = Stored32(select.Integer(first));
  level.Phase = StoredPhase(select.Integer(first + 1)).value_or(TimedPhase::Total);
  level.Point.Runs = static_cast<size_t>(std::max<int64_t>(0, select.Integer(first + 2)));
  level.Point.MedianMs = std::max(0.0, select.Real(first + 3));
  level.Point.HalvesLogShift = select.OptionalReal(first + 4);
  level.Point.ResolutionMs = select.Real(first + 5) > 0 ? select.Real(first + 5) : 1;
  return level;
}

SeriesPoint StoredPoint(Query& select, int first) {
  SeriesPoint point;
  point.Runs = static_cast<size_t>(std::max<int64_t>(0, select.Integer(first)));
  point.MedianMs = std::max(0.0, select.Real(first + 1));
  // The interval is kept only when both bounds are stored; a single NULL drops it.
  if (!select.IsNull(first + 2) && !select.IsNull(first + 3)) {
    point.MedianIntervalMs = Interval{select.Real(first + 2), select.Real(first + 3)};
  }
  point.HalvesLogShift = select.OptionalReal(first + 4);
  point.ResolutionMs = select.Real(first + 5) > 0 ? select.Real(first + 5) : 1;
  return point;
}

// Valid values run from 0 to Total's value; -1, or anything above Total, gives none.
std::optional<TimedPhase> StoredPhase(int64_t value) {
  return value >= 0 && value <= static_cast<int64_t>(TimedPhase::Total) ? std::optional(static_cast<TimedPhase>(value))
                                                                         : std::nullopt;
}

// Runs go first, then levels, which are skipped when the runs failed. Both vectors are cleared
// either way, so a later Flush never writes these rows again.
std::string Archive::Pending::Flush(Engine& engine) {
  std::string problem = Runs.empty() ? "" : engine.InsertRows("runs", RunColumns, Runs);
  if (problem.empty() && !Levels.empty()) {
    problem = engine.InsertRows("levels", LevelColumns, Levels);
  }
  Runs.clear();
  Levels.clear();
  return problem;
}
