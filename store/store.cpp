// SPDX-License-Identifier: MIT
// The store's statements, written once for both engines (engine.h): every
// import is one write transaction, so a killed one leaves nothing behind
// and running it again completes it, and writers take their turns. Every
// statement's result is checked, and a failure becomes the one message its
// caller reports.
#include "store/store.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "results/changes.h"
#include "results/phases.h"
#include "results/result_file.h"
#include "store/schema.h"

namespace {

// A transaction that rolls back unless committed.
class Transaction {
 public:
  Transaction(Engine& engine, bool write)
      : engine_(engine), problem_(write ? engine.BeginWrite() : engine.BeginRead()) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() {
    if (problem_.empty() && !committed_) {
      engine_.Rollback();  // nothing else to do if it fails
    }
  }
  // Why it could not begin, or "".
  const std::string& Problem() const { return problem_; }
  std::string Commit() {
    std::string problem = engine_.Commit();
    committed_ = problem.empty();
    return problem;
  }

 private:
  Engine& engine_;
  std::string problem_;
  bool committed_ = false;
};

// Every write of sweeps advances the archive's generation, inside its transaction.
std::string Advance(Engine& engine) {
  return engine.Prepare("UPDATE generation SET value = value + 1")->Done() ? "" : engine.Failure();
}

// A stored number that must fit 32 bits unsigned; a damaged archive's
// other values read as 0 rather than wrap.
uint32_t Stored32(int64_t value) {
  return value < 0 || value > 0xFFFFFFFF ? 0 : static_cast<uint32_t>(value);
}

Field Optional(const std::optional<double>& value) {
  return value ? Field(*value) : Field();
}

// A sweep's levels, as results/ made them, as the levels table's rows.
void LevelRows(int64_t sweep, const std::vector<SweepLevel>& levels, std::vector<Field>& rows) {
  for (const SweepLevel& level : levels) {
    const SeriesPoint& point = level.Point;
    const std::optional<Interval>& interval = point.MedianIntervalMs;
    rows.insert(rows.end(), {sweep, static_cast<int64_t>(level.Limit), static_cast<int64_t>(level.Phase),
                             static_cast<int64_t>(point.Runs), point.MedianMs,
                             Optional(interval ? std::optional(interval->Low) : std::nullopt),
                             Optional(interval ? std::optional(interval->High) : std::nullopt),
                             Optional(point.HalvesLogShift), point.ResolutionMs});
  }
}
constexpr size_t LevelColumns = 9;

// A sweep's runs as the runs table's rows.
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
constexpr size_t RunColumns = 18;
constexpr size_t NoiseColumns = 6;

// What the archive keeps of a file besides its runs: all of it but the runs
// and the summaries, which are made again from the runs.
std::string HeaderOf(const SweepResult& result) {
  SweepResult header = result;
  header.Runs.clear();
  header.Summaries.clear();
  return ResultFileText(header);
}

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

// Version 1 to 2: the levels of every sweep archived, from its runs.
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
  if (step != StepResult::Done) {
    return engine.Failure();
  }
  return engine.InsertRows("levels", LevelColumns, rows);
}

SweepLevel StoredSweepLevel(Query& select, int first) {
  SweepLevel level;
  level.Limit = Stored32(select.Integer(first));
  const int64_t phase = select.Integer(first + 1);
  level.Phase = phase >= 0 && phase <= static_cast<int64_t>(TimedPhase::Total) ? static_cast<TimedPhase>(phase)
                                                                                 : TimedPhase::Total;
  level.Point.Runs = static_cast<size_t>(std::max<int64_t>(0, select.Integer(first + 2)));
  level.Point.MedianMs = std::max(0.0, select.Real(first + 3));
  level.Point.HalvesLogShift = select.OptionalReal(first + 4);
  level.Point.ResolutionMs = select.Real(first + 5) > 0 ? select.Real(first + 5) : 1;
  return level;
}

// A machine's level series in date order, and its mark: its sweeps' count
// and newest id, which every write of its sweeps changes. With a window,
// only its latest `window` sweeps' levels.
std::string ReadMachineLevels(Engine& engine, int64_t machine, Archive::MachineLevels& levels,
                              std::optional<size_t> window = std::nullopt) {
  const auto count = engine.Prepare("SELECT count(*), max(id) FROM sweeps WHERE machine = ?");
  count->Bind(1, machine);
  if (count->Step() != StepResult::Row) {
    return engine.Failure();
  }
  levels.Mark = std::to_string(count->Integer(0)) + ":" + std::to_string(count->Integer(1));
  count->Reset();
  // One list of the latest sweeps' ids, read once (not once a row).
  const std::string latest = window ? " AND s.id IN (SELECT w.id FROM sweeps w WHERE w.machine = ? "
                                      "ORDER BY w.date DESC, w.id DESC LIMIT " + std::to_string(*window) + ")"
                                    : "";
  const auto select = engine.Prepare("SELECT l.lim, l.phase, l.runs, l.median_ms, l.halves, l.resolution_ms, s.id "
                                     "FROM levels l JOIN sweeps s ON s.id = l.sweep WHERE s.machine = ?" + latest +
                                     " ORDER BY l.lim, l.phase, s.date, s.id");
  select->Bind(1, machine);
  if (window) {
    select->Bind(2, machine);
  }
  StepResult step = StepResult::Row;
  while ((step = select->Step()) == StepResult::Row) {
    const SweepLevel level = StoredSweepLevel(*select, 0);
    std::vector<SeriesInput>& series = levels.Series;
    if (series.empty() || series.back().Limit != level.Limit || series.back().Phase != level.Phase) {
      series.push_back({0, level.Limit, level.Phase, {}, {}});
    }
    series.back().Sweeps.push_back(series.back().Points.size());
    series.back().Points.push_back(level.Point);
  }
  return step == StepResult::Done ? "" : engine.Failure();
}

// What the catalogue reads of a machine, made again from its sweeps after
// they changed: each through the sweeps' index on the machine, O(its
// sweeps) for the count at most.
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

// Every machine's, for an archive made before they were kept.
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

// The noise between sweeps of each machine whose sweeps were written, made
// again from its latest NoiseWindow sweeps inside the writing transaction,
// as its steps are tested (ChangeAlpha): an upload's cost stays bounded
// however long a machine's history grows.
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
  return rows.empty() ? "" : engine.InsertRows("noise", NoiseColumns, rows);
}

// Version 2 to 3: the noise of every machine there.
std::string AddNoise(Engine& engine) {
  const auto select = engine.Prepare("SELECT id FROM machines ORDER BY id");
  std::set<int64_t> machines;
  StepResult step = StepResult::Row;
  while ((step = select->Step()) == StepResult::Row) {
    machines.insert(select->Integer(0));
  }
  return step == StepResult::Done ? RefreshNoise(engine, machines) : engine.Failure();
}

}  // namespace

// The rows a transaction of imports has yet to write, each table's in one go.
class Archive::Pending {
 public:
  std::vector<Field> Runs, Levels;
  std::string Flush(Engine& engine) {
    std::string problem = Runs.empty() ? "" : engine.InsertRows("runs", RunColumns, Runs);
    if (problem.empty() && !Levels.empty()) {
      problem = engine.InsertRows("levels", LevelColumns, Levels);
    }
    Runs.clear();
    Levels.clear();
    return problem;
  }
};

Archive::Archive() = default;
Archive::~Archive() = default;

bool Archive::Connected() const {
  return engine_ && engine_->Connected();
}

EngineKind Archive::Kind() const {
  return engine_ ? engine_->Kind() : EngineKind::Sqlite;
}

int Archive::StoredVersion() {
  int version = -1;
  bool foreign = false;
  return engine_ && engine_->ReadVersion(version, foreign).empty() && !foreign ? version : -1;
}

std::string Archive::Open(const std::string& where, OpenMode mode) {
  std::string problem;
  engine_ = OpenEngine(where, mode == OpenMode::CreateIfMissing, problem);
  if (!engine_) {
    return problem;
  }
  // A server's database is there before any archive is: only a command
  // that may make one makes it there.
  int version = 0;
  bool foreign = false;
  if (engine_->Kind() == EngineKind::Postgres && mode == OpenMode::Existing &&
      engine_->ReadVersion(version, foreign).empty() && version == 0 && !foreign) {
    return "holds no archive yet (sievebench-archive add makes one)";
  }
  return Migrate();
}

// Up to date: nothing is written, and a reader never waits for a writer.
// Otherwise the version is read again inside the transaction, where no
// other import can be migrating the same archive.
std::string Archive::Migrate() {
  int version = 0;
  bool foreign = false;
  if (std::string problem = engine_->ReadVersion(version, foreign); !problem.empty() || foreign) {
    return foreign ? "not a sievebench archive (another program's database)" : problem;
  }
  if (version == SchemaVersion) {
    return "";
  }
  Transaction transaction(*engine_, true);
  if (!transaction.Problem().empty()) {
    return transaction.Problem();
  }
  if (std::string problem = engine_->ReadVersion(version, foreign); !problem.empty() || foreign) {
    return foreign ? "not a sievebench archive (a database of other tables)" : problem;
  }
  if (version > SchemaVersion) {
    return "the archive's schema is version " + std::to_string(version) + ", newer than this program's " +
           std::to_string(SchemaVersion) + ": use a newer sievebench-archive";
  }
  if (version == SchemaVersion) {
    return "";
  }
  for (int next = version + 1; next <= SchemaVersion; ++next) {
    if (std::string problem = engine_->Run(SchemaStep(engine_->Kind(), next)); !problem.empty()) {
      return problem;
    }
    // What a version adds is made for what an older archive holds: the
    // levels of its sweeps, then each machine's noise, then what the
    // catalogue reads of each machine.
    if (std::string problem = version == 0   ? ""
                              : next == 2    ? AddLevels(*engine_)
                              : next == 3    ? AddNoise(*engine_)
                              : next == 4    ? AddMachineSummaries(*engine_)
                                             : "";
        !problem.empty()) {
      return problem;
    }
  }
  if (std::string problem = engine_->WriteVersion(SchemaVersion); !problem.empty()) {
    return problem;
  }
  return transaction.Commit();
}

std::string Archive::Holds(const std::string& sha256, bool& held) {
  const auto select = engine_->Prepare("SELECT 1 FROM sweeps WHERE sha256 = ?");
  select->Bind(1, sha256);
  const StepResult step = select->Step();
  held = step == StepResult::Row;
  return step == StepResult::Failed ? engine_->Failure() : "";
}

namespace {

// The machine's id, made when it is new, as `owner`'s or (none) unclaimed.
// Writers take turns, so a look first and an insert after cannot race; an
// insert that may conflict would use up one of PostgreSQL's ids each time,
// and the engines' ids would part.
std::string MachineId(Engine& engine, const SweepResult& result, std::optional<int64_t> owner, int64_t& id) {
  const auto select = engine.Prepare("SELECT id FROM machines WHERE label = ? AND cpu = ? AND cores = ? AND arch = ?");
  const auto insert =
      engine.Prepare("INSERT INTO machines(label, cpu, cores, arch, owner) VALUES (?, ?, ?, ?, ?) RETURNING id");
  for (Query* statement : {select.get(), insert.get()}) {
    statement->Bind(1, result.Label);
    statement->Bind(2, result.Host.Cpu);
    statement->Bind(3, static_cast<int64_t>(result.Host.Cores));
    statement->Bind(4, result.Host.Arch);
  }
  insert->BindOptional(5, owner);
  StepResult step = select->Step();
  Query* found = select.get();
  if (step == StepResult::Done) {
    step = insert->Step();
    found = insert.get();
  }
  if (step != StepResult::Row) {
    return engine.Failure();
  }
  id = found->Integer(0);
  found->Reset();
  return "";
}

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

// A machine's owner (none: unclaimed), and whether the machine is there.
std::string OwnerOf(Engine& engine, int64_t machine, std::optional<int64_t>& owner, bool& found) {
  const auto select = engine.Prepare("SELECT owner FROM machines WHERE id = ?");
  select->Bind(1, machine);
  const StepResult step = select->Step();
  found = step == StepResult::Row;
  owner = found && !select->IsNull(0) ? std::optional(select->Integer(0)) : std::nullopt;
  select->Reset();
  return step == StepResult::Failed ? engine.Failure() : "";
}

// Whether an upload may write the machine: a token writes the machines it
// owns, an upload without one (an open catalogue's) the unclaimed ones.
// No upload changes a machine's owner: only an administrator does.
std::string MayWrite(Engine& engine, int64_t machine, std::optional<int64_t> token, UploadOutcome& refusal) {
  std::optional<int64_t> owner;
  bool found = false;
  if (std::string problem = OwnerOf(engine, machine, owner, found); !problem.empty() || !found) {
    return found ? problem : engine.Failure();
  }
  refusal = owner == token ? UploadOutcome::Added : owner ? UploadOutcome::Forbidden : UploadOutcome::Unclaimed;
  return "";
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
  for (ImportItem& item : items) {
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

std::string Archive::AfterImport() {
  return engine_->Analyze();
}

std::string Archive::Written(Pending& pending, const std::set<int64_t>& machines) {
  if (std::string problem = pending.Flush(*engine_); !problem.empty() || machines.empty()) {
    return problem;
  }
  if (std::string problem = RefreshNoise(*engine_, machines); !problem.empty()) {
    return problem;
  }
  for (const int64_t machine : machines) {
    if (std::string problem = RefreshMachine(*engine_, machine); !problem.empty()) {
      return problem;
    }
  }
  return Advance(*engine_);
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

std::string Archive::Machines(std::vector<MachineEntry>& machines) {
  const auto select =
      engine_->Prepare("SELECT m.label, m.cpu, m.cores, m.arch, m.sweeps, m.first_date, m.last_date "
                       "FROM machines m WHERE m.sweeps > 0 ORDER BY m.label, m.id");
  StepResult step = StepResult::Row;
  while ((step = select->Step()) == StepResult::Row) {
    machines.push_back({{select->Text(0), select->Text(1), Stored32(select->Integer(2)), select->Text(3)},
                        static_cast<size_t>(std::max<int64_t>(0, select->Integer(4))),
                        select->Text(5),
                        select->Text(6)});
  }
  return step == StepResult::Done ? "" : engine_->Failure();
}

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
      SweepResult header;
      if (const std::string problem = ReadResultText(select->Text(8), header); !problem.empty()) {
        return "the archive is corrupt: sweep " + std::to_string(select->Integer(5)) + ": " + problem;
      }
      sweep.Host = header.Host;
      sweep.Conditions = header.Conditions;
      sweep.ProgramSha256 = header.Program.Sha256;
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

SeriesPoint PointOf(Query& select) {
  SeriesPoint point;
  point.Runs = static_cast<size_t>(std::max<int64_t>(0, select.Integer(3)));
  point.MedianMs = std::max(0.0, select.Real(4));
  if (!select.IsNull(5) && !select.IsNull(6)) {
    point.MedianIntervalMs = Interval{select.Real(5), select.Real(6)};
  }
  point.HalvesLogShift = select.OptionalReal(7);
  point.ResolutionMs = select.Real(8) > 0 ? select.Real(8) : 1;
  return point;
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
    const int64_t phase = select->Integer(2);
    if (found == where.end() || phase < 0 || phase > static_cast<int64_t>(TimedPhase::Total)) {
      continue;  // a level of no sweep, or of no phase: nothing to show
    }
    const auto [machine, place] = found->second;
    const uint32_t limit = Stored32(select->Integer(1));
    if (Wanted(query, machines[machine].Label, ids[machine], limit, static_cast<TimedPhase>(phase))) {
      levels.push_back({machine, limit, static_cast<TimedPhase>(phase), place, PointOf(*select)});
    }
  }
  if (step != StepResult::Done) {
    return engine_->Failure();
  }
  // By machine, limit and phase, then each series by its sweeps' dates.
  std::sort(levels.begin(), levels.end(), [](const StoredLevel& a, const StoredLevel& b) { return a.Key() < b.Key(); });
  for (const StoredLevel& level : levels) {
    if (series.empty() || series.back().Machine != level.Machine || series.back().Limit != level.Limit ||
        series.back().Phase != level.Phase) {
      series.push_back({level.Machine, level.Limit, level.Phase, {}, {}});
    }
    series.back().Sweeps.push_back(level.Place);
    series.back().Points.push_back(level.Point);
  }
  return transaction.Commit();  // a read: nothing to keep or lose
}

std::string Archive::Export(const std::string& label, const std::string& date, SweepResult& result) {
  const auto select = engine_->Prepare("SELECT s.id, s.header FROM sweeps s JOIN machines m ON s.machine = m.id "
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

std::string Archive::AddToken(const std::string& name, const std::string& sha256, const std::string& created,
                              bool& taken) {
  Transaction transaction(*engine_, true);
  if (!transaction.Problem().empty()) {
    return transaction.Problem();
  }
  const auto select = engine_->Prepare("SELECT 1 FROM tokens WHERE name = ? OR sha256 = ?");
  select->Bind(1, name);
  select->Bind(2, sha256);
  const StepResult step = select->Step();
  taken = step == StepResult::Row;
  if (step == StepResult::Failed) {
    return engine_->Failure();
  }
  if (taken) {
    return "";
  }
  const auto insert = engine_->Prepare("INSERT INTO tokens(name, sha256, created) VALUES (?, ?, ?)");
  insert->Bind(1, name);
  insert->Bind(2, sha256);
  insert->Bind(3, created);
  if (!insert->Done()) {
    return engine_->Failure();
  }
  return transaction.Commit();
}

std::string Archive::Tokens(std::vector<TokenEntry>& tokens) {
  const auto select =
      engine_->Prepare("SELECT t.id, t.name, t.sha256, t.created, t.revoked, "
                       "(SELECT count(*) FROM machines m WHERE m.owner = t.id) FROM tokens t ORDER BY t.name");
  StepResult step = StepResult::Row;
  while ((step = select->Step()) == StepResult::Row) {
    TokenEntry token;
    token.Id = select->Integer(0);
    token.Name = select->Text(1);
    token.Sha256 = select->Text(2);
    token.Created = select->Text(3);
    if (!select->IsNull(4)) {
      token.Revoked = select->Text(4);
    }
    token.Machines = static_cast<size_t>(std::max<int64_t>(0, select->Integer(5)));
    tokens.push_back(std::move(token));
  }
  return step == StepResult::Done ? "" : engine_->Failure();
}

std::string Archive::TokenOf(const std::string& sha256, std::optional<TokenEntry>& token) {
  const auto select = engine_->Prepare("SELECT id, name, sha256, created, revoked FROM tokens WHERE sha256 = ?");
  select->Bind(1, sha256);
  const StepResult step = select->Step();
  token.reset();
  if (step == StepResult::Row) {
    token = TokenEntry{select->Integer(0), select->Text(1), select->Text(2), select->Text(3),
                       select->IsNull(4) ? std::nullopt : std::optional(select->Text(4)), 0};
  }
  select->Reset();
  return step == StepResult::Failed ? engine_->Failure() : "";
}

std::string Archive::RevokeToken(const std::string& name, const std::string& when, bool& found) {
  const auto update = engine_->Prepare("UPDATE tokens SET revoked = ? WHERE name = ? AND revoked IS NULL RETURNING id");
  update->Bind(1, when);
  update->Bind(2, name);
  const StepResult step = update->Step();
  found = step == StepResult::Row;
  update->Reset();
  return step == StepResult::Failed ? engine_->Failure() : "";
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

std::string Archive::DeleteMachine(int64_t machine, std::optional<int64_t> token, Deleted& outcome) {
  Transaction transaction(*engine_, true);
  if (!transaction.Problem().empty()) {
    return transaction.Problem();
  }
  std::optional<int64_t> owner;
  bool found = false;
  if (std::string problem = OwnerOf(*engine_, machine, owner, found); !problem.empty() || !found) {
    outcome = Deleted::NotFound;
    return problem;
  }
  if (token && owner != token) {
    outcome = Deleted::Forbidden;
    return "";
  }
  // Its sweeps' runs and levels cascade; its noise and the machine go after them.
  for (const char* statement : {"DELETE FROM noise WHERE machine = ?", "DELETE FROM sweeps WHERE machine = ?",
                                "DELETE FROM machines WHERE id = ?"}) {
    const auto remove = engine_->Prepare(statement);
    remove->Bind(1, machine);
    if (!remove->Done()) {
      return engine_->Failure();
    }
  }
  outcome = Deleted::Done;
  if (std::string problem = Advance(*engine_); !problem.empty()) {
    return problem;
  }
  return transaction.Commit();
}

std::string Archive::ActiveToken(const std::string& name, std::optional<int64_t>& id) {
  const auto select = engine_->Prepare("SELECT id FROM tokens WHERE name = ? AND revoked IS NULL");
  select->Bind(1, name);
  const StepResult step = select->Step();
  id = step == StepResult::Row ? std::optional(select->Integer(0)) : std::nullopt;
  select->Reset();
  return step == StepResult::Failed ? engine_->Failure() : "";
}

std::string Archive::TransferMachine(int64_t machine, const std::string& owner, Transferred& outcome) {
  Transaction transaction(*engine_, true);
  if (!transaction.Problem().empty()) {
    return transaction.Problem();
  }
  std::optional<int64_t> token;
  if (owner != UnclaimedOwner) {
    if (std::string problem = ActiveToken(owner, token); !problem.empty() || !token) {
      outcome = Transferred::NoToken;
      return problem;
    }
  }
  const auto update = engine_->Prepare("UPDATE machines SET owner = ? WHERE id = ? RETURNING id");
  update->BindOptional(1, token);
  update->Bind(2, machine);
  const StepResult step = update->Step();
  update->Reset();
  if (step != StepResult::Row) {
    outcome = Transferred::NoMachine;
    return step == StepResult::Done ? "" : engine_->Failure();
  }
  outcome = Transferred::Done;
  if (std::string problem = Advance(*engine_); !problem.empty()) {
    return problem;
  }
  return transaction.Commit();
}

std::string Archive::CatalogueMachines(std::vector<CatalogueMachine>& machines) {
  const auto select =
      engine_->Prepare("SELECT m.id, m.label, m.cpu, m.cores, m.arch, m.sweeps, m.first_date, m.last_date "
                       "FROM machines m WHERE m.sweeps > 0 ORDER BY m.id");
  StepResult step = StepResult::Row;
  while ((step = select->Step()) == StepResult::Row) {
    machines.push_back({select->Integer(0),
                        {select->Text(1), select->Text(2), Stored32(select->Integer(3)), select->Text(4)},
                        static_cast<size_t>(std::max<int64_t>(0, select->Integer(5))),
                        select->Text(6),
                        select->Text(7)});
  }
  return step == StepResult::Done ? "" : engine_->Failure();
}

std::string Archive::SweepOf(const std::string& sha256, SweepResult& result, int64_t& machine, bool& found) {
  const auto select = engine_->Prepare("SELECT id, machine, header FROM sweeps WHERE sha256 = ?");
  select->Bind(1, sha256);
  const StepResult step = select->Step();
  found = step == StepResult::Row;
  if (step != StepResult::Row) {
    return step == StepResult::Done ? "" : engine_->Failure();
  }
  machine = select->Integer(1);
  if (const std::string problem = ReadResultText(select->Text(2), result); !problem.empty()) {
    return "the archive is corrupt: sweep " + std::to_string(select->Integer(0)) + ": " + problem;
  }
  return ReadRuns(*engine_, select->Integer(0), result.Runs);
}

std::string Archive::MachineOf(const ArchivedMachine& identity, std::optional<int64_t>& id) {
  const auto select = engine_->Prepare("SELECT id FROM machines WHERE label = ? AND cpu = ? AND cores = ? AND arch = ?");
  select->Bind(1, identity.Label);
  select->Bind(2, identity.Cpu);
  select->Bind(3, static_cast<int64_t>(identity.Cores));
  select->Bind(4, identity.Arch);
  const StepResult step = select->Step();
  if (step == StepResult::Row) {
    id = select->Integer(0);
  }
  return step == StepResult::Failed ? engine_->Failure() : "";
}

std::string Archive::LatestSweeps(std::vector<LatestSweep>& latest) {
  Transaction transaction(*engine_, false);
  if (!transaction.Problem().empty()) {
    return transaction.Problem();
  }
  // Each machine's latest complete sweep as the machine keeps it: no sweep
  // is grouped or counted here.
  const auto select = engine_->Prepare("SELECT s.id, s.machine, m.cpu, s.sha256, s.date, s.header, m.sweeps "
                                       "FROM machines m JOIN sweeps s ON s.id = m.latest ORDER BY s.id");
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
                                       "l.resolution_ms FROM machines m JOIN levels l ON l.sweep = m.latest "
                                       "ORDER BY l.sweep, l.lim, l.phase");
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
      "WHERE m.latest IS NOT NULL AND l.phase = ?");
  previous->Bind(1, static_cast<int64_t>(TimedPhase::Total));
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

std::string Archive::StoredNoise(std::optional<int64_t> machine, std::map<int64_t, MachineNoise>& noise) {
  Transaction transaction(*engine_, false);
  if (!transaction.Problem().empty()) {
    return transaction.Problem();
  }
  const auto marks = engine_->Prepare("SELECT id, noise_mark FROM machines WHERE CAST(? AS BIGINT) IS NULL OR id = ?");
  const auto rows = engine_->Prepare("SELECT machine, lim, phase, log_spread, degrees, source FROM noise "
                                     "WHERE CAST(? AS BIGINT) IS NULL OR machine = ? ORDER BY machine, lim, phase");
  for (Query* statement : {marks.get(), rows.get()}) {
    statement->BindOptional(1, machine);
    statement->BindOptional(2, machine);
  }
  StepResult step = StepResult::Row;
  while ((step = marks->Step()) == StepResult::Row) {
    noise[marks->Integer(0)].Mark = marks->Text(1);
  }
  if (step != StepResult::Done) {
    return engine_->Failure();
  }
  while ((step = rows->Step()) == StepResult::Row) {
    const int64_t phase = rows->Integer(2);
    const int64_t source = rows->Integer(5);
    if (phase < 0 || phase > static_cast<int64_t>(TimedPhase::Total) || source < 0 ||
        source > static_cast<int64_t>(SeriesNoise::From::Tick)) {
      continue;  // of no phase, or of no source: a damaged row says nothing
    }
    SeriesNoise& series = noise[rows->Integer(0)].Series[{Stored32(rows->Integer(1)), static_cast<TimedPhase>(phase)}];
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

std::string Archive::Generation(int64_t& generation) {
  const auto select = engine_->Prepare("SELECT value FROM generation");
  if (select->Step() != StepResult::Row) {
    return engine_->Failure();
  }
  generation = select->Integer(0);
  return "";
}

std::string Archive::TryWrite() {
  Transaction transaction(*engine_, true);  // rolled back: nothing changes
  if (!transaction.Problem().empty()) {
    return transaction.Problem();
  }
  return engine_->Prepare("UPDATE generation SET value = value")->Done() ? "" : engine_->Failure();
}
