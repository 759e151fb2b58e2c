// SPDX-License-Identifier: MIT
// SQLite in WAL mode with a busy timeout, so imports running at once wait
// for each other instead of failing, and readers never block them; every
// import is one IMMEDIATE transaction, so a killed one leaves nothing
// behind and running it again completes it. Every statement's result is
// checked, and a failure becomes the one message its caller reports.
#include "store/store.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>

#include "results/changes.h"
#include "results/phases.h"
#include "results/result_file.h"

const char* const FirstSchema = R"(
CREATE TABLE machines(
  id INTEGER PRIMARY KEY,
  label TEXT NOT NULL, cpu TEXT NOT NULL, cores INTEGER NOT NULL, arch TEXT NOT NULL,
  UNIQUE(label, cpu, cores, arch));
CREATE TABLE sweeps(
  id INTEGER PRIMARY KEY,
  machine INTEGER NOT NULL REFERENCES machines(id),
  sha256 TEXT NOT NULL UNIQUE,
  date TEXT NOT NULL,
  complete INTEGER NOT NULL,
  header TEXT NOT NULL);
CREATE INDEX sweeps_by_machine ON sweeps(machine, date);
CREATE TABLE runs(
  sweep INTEGER NOT NULL REFERENCES sweeps(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  lim INTEGER NOT NULL, run INTEGER NOT NULL, warmup INTEGER NOT NULL,
  round INTEGER NOT NULL, sequence INTEGER NOT NULL, variant TEXT NOT NULL,
  parsed INTEGER NOT NULL, init_ms INTEGER, sieve_ms INTEGER, count_ms INTEGER, total_ms INTEGER,
  primes INTEGER, loop_counter INTEGER,
  valid INTEGER NOT NULL, outlier INTEGER NOT NULL, problems TEXT NOT NULL,
  PRIMARY KEY(sweep, position)) WITHOUT ROWID;
PRAGMA user_version = 1;
)";

// Version 2 keeps each sweep's level per limit and phase, so a history
// reads thousands of sweeps without their millions of runs.
static const char* const SecondSchema = R"(
CREATE TABLE levels(
  sweep INTEGER NOT NULL REFERENCES sweeps(id) ON DELETE CASCADE,
  lim INTEGER NOT NULL, phase INTEGER NOT NULL,
  runs INTEGER NOT NULL, median_ms REAL NOT NULL, ci_low_ms REAL, ci_high_ms REAL,
  halves REAL, resolution_ms REAL NOT NULL,
  PRIMARY KEY(sweep, lim, phase)) WITHOUT ROWID;
PRAGMA user_version = 2;
)";

// Version 3 keeps the catalogue's tokens (only their secrets' SHA-256),
// each machine's owner, the token that wrote each sweep, and a generation
// that every write of sweeps advances, so that what was read from the
// archive can be kept until the archive changes.
static const char* const ThirdSchema = R"(
CREATE TABLE generation(value INTEGER NOT NULL);
INSERT INTO generation VALUES (0);
CREATE TABLE tokens(
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  sha256 TEXT NOT NULL UNIQUE,
  created TEXT NOT NULL,
  revoked TEXT);
ALTER TABLE machines ADD COLUMN owner INTEGER REFERENCES tokens(id);
ALTER TABLE sweeps ADD COLUMN token INTEGER REFERENCES tokens(id);
PRAGMA user_version = 3;
)";

namespace {

// One prepared statement, finalized when it goes.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { code_ = sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(statement_); }

  bool Prepared() const { return code_ == SQLITE_OK; }
  void Bind(int index, int64_t value) { sqlite3_bind_int64(statement_, index, value); }
  void Bind(int index, double value) { sqlite3_bind_double(statement_, index, value); }
  void Bind(int index, const std::string& text) {
    sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void BindNull(int index) { sqlite3_bind_null(statement_, index); }
  template <typename Value>
  void BindOptional(int index, const std::optional<Value>& value) {
    if (value) {
      Bind(index, *value);
    } else {
      BindNull(index);
    }
  }
  // SQLITE_ROW, SQLITE_DONE, or an error code.
  int Step() { return Prepared() ? sqlite3_step(statement_) : code_; }
  // Done with one row of an insert: ready to bind the next.
  bool Done() {
    const bool done = Step() == SQLITE_DONE;
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    return done;
  }
  // Ready to run again with new bindings, after its rows were read.
  void Reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  int64_t Integer(int column) { return sqlite3_column_int64(statement_, column); }
  double Real(int column) { return sqlite3_column_double(statement_, column); }
  bool IsNull(int column) { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
  std::optional<double> OptionalReal(int column) { return IsNull(column) ? std::nullopt : std::optional(Real(column)); }
  std::string Text(int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return text == nullptr ? std::string() : std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
  int code_ = SQLITE_OK;
};

std::string Failure(sqlite3* db) {
  const int code = sqlite3_errcode(db);
  if (code == SQLITE_NOTADB) {
    return "not a sievebench archive (not a database)";
  }
  if (code == SQLITE_CORRUPT) {
    return std::string("the archive is corrupt: ") + sqlite3_errmsg(db);
  }
  return std::string("database: ") + sqlite3_errmsg(db);
}

std::string Execute(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK ? "" : Failure(db);
}

constexpr int BusyTimeoutMs = 60000;

// WAL mode is kept in the file, so it is set once, by the first import. The
// switch needs the file to itself, and SQLite does not wait for that with
// the busy handler: two imports making a new archive at the same moment
// would fail the one that loses. So a busy switch is tried again, a little
// later each time, within the busy timeout. (An archive in memory, as the
// fuzz target's, keeps its own mode.)
std::string UseWriteAheadLog(sqlite3* db) {
  for (int waited = 0, pause = 5;; waited += pause, pause = std::min(pause * 2, 100)) {
    const int code = Statement(db, "PRAGMA journal_mode = WAL").Step();
    if (code == SQLITE_ROW) {
      return "";
    }
    if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) || waited >= BusyTimeoutMs) {
      return Failure(db);
    }
    sqlite3_sleep(pause);
  }
}

// A transaction that rolls back unless committed.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) { begun_ = Execute(db, "BEGIN IMMEDIATE").empty(); }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() {
    if (begun_ && !committed_) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);  // nothing else to do if it fails
    }
  }
  bool Begun() const { return begun_; }
  std::string Commit() {
    std::string problem = Execute(db_, "COMMIT");
    committed_ = problem.empty();
    return problem;
  }

 private:
  sqlite3* db_;
  bool begun_ = false;
  bool committed_ = false;
};

// Every write of sweeps advances the archive's generation, inside its transaction.
std::string Advance(sqlite3* db) {
  return Execute(db, "UPDATE generation SET value = value + 1");
}

// A sweep's levels, as results/ made them: only stored here.
std::string InsertLevels(sqlite3* db, int64_t sweep, const std::vector<SweepLevel>& levels) {
  Statement insert(db, "INSERT INTO levels VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
  for (const SweepLevel& level : levels) {
    const SeriesPoint& point = level.Point;
    insert.Bind(1, sweep);
    insert.Bind(2, static_cast<int64_t>(level.Limit));
    insert.Bind(3, static_cast<int64_t>(level.Phase));
    insert.Bind(4, static_cast<int64_t>(point.Runs));
    insert.Bind(5, point.MedianMs);
    insert.BindOptional(6, point.MedianIntervalMs ? std::optional(point.MedianIntervalMs->Low) : std::nullopt);
    insert.BindOptional(7, point.MedianIntervalMs ? std::optional(point.MedianIntervalMs->High) : std::nullopt);
    insert.BindOptional(8, point.HalvesLogShift);
    insert.Bind(9, point.ResolutionMs);
    if (!insert.Done()) {
      return Failure(db);
    }
  }
  return "";
}

std::string InsertRuns(sqlite3* db, int64_t sweep, const std::vector<RunRecord>& runs) {
  Statement insert(db, "INSERT INTO runs VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  for (size_t position = 0; position < runs.size(); ++position) {
    const RunRecord& run = runs[position];
    insert.Bind(1, sweep);
    insert.Bind(2, static_cast<int64_t>(position));
    insert.Bind(3, static_cast<int64_t>(run.Limit));
    insert.Bind(4, static_cast<int64_t>(run.Run));
    insert.Bind(5, static_cast<int64_t>(run.Warmup));
    insert.Bind(6, static_cast<int64_t>(run.Round));
    insert.Bind(7, static_cast<int64_t>(run.Sequence));
    insert.Bind(8, run.Variant);
    insert.Bind(9, static_cast<int64_t>(run.Parsed));
    int column = 10;
    for (const TimedPhase phase : AllPhases) {
      insert.BindOptional(column++, run.Parsed ? std::optional<int64_t>(PhaseMs(run.Values, phase)) : std::nullopt);
    }
    insert.BindOptional(14, run.Parsed ? std::optional<int64_t>(run.Values.Primes) : std::nullopt);
    insert.BindOptional(15, run.Parsed ? std::optional<int64_t>(run.Values.LoopCounter) : std::nullopt);
    insert.Bind(16, static_cast<int64_t>(run.Valid));
    insert.Bind(17, static_cast<int64_t>(run.Outlier));
    insert.Bind(18, run.Problems);
    if (!insert.Done()) {
      return Failure(db);
    }
  }
  return "";
}

// What the archive keeps of a file besides its runs: all of it but the runs
// and the summaries, which are made again from the runs.
std::string HeaderOf(const SweepResult& result) {
  SweepResult header = result;
  header.Runs.clear();
  header.Summaries.clear();
  return ResultFileText(header);
}

// A stored number that must fit 32 bits unsigned; a damaged archive's
// other values read as 0 rather than wrap.
uint32_t Stored32(int64_t value) {
  return value < 0 || value > 0xFFFFFFFF ? 0 : static_cast<uint32_t>(value);
}

std::string ReadRuns(sqlite3* db, int64_t sweep, std::vector<RunRecord>& runs) {
  Statement select(db, "SELECT lim, run, warmup, round, sequence, variant, parsed, init_ms, sieve_ms, count_ms, "
                       "total_ms, primes, loop_counter, valid, outlier, problems FROM runs WHERE sweep = ? "
                       "ORDER BY position");
  select.Bind(1, sweep);
  int code = SQLITE_ROW;
  while ((code = select.Step()) == SQLITE_ROW) {
    RunRecord run;
    run.Limit = Stored32(select.Integer(0));
    run.Run = Stored32(select.Integer(1));
    run.Warmup = select.Integer(2) != 0;
    run.Round = Stored32(select.Integer(3));
    run.Sequence = Stored32(select.Integer(4));
    run.Variant = select.Text(5);
    run.Parsed = select.Integer(6) != 0;
    if (run.Parsed) {
      run.Values.Limit = run.Limit;
      int column = 7;
      for (const TimedPhase phase : AllPhases) {
        PhaseMs(run.Values, phase) = Stored32(select.Integer(column++));
      }
      run.Values.Primes = Stored32(select.Integer(11));
      run.Values.LoopCounter = Stored32(select.Integer(12));
    }
    run.Valid = run.Parsed && select.Integer(13) != 0;
    run.Outlier = select.Integer(14) != 0;
    run.Problems = select.Text(15);
    runs.push_back(std::move(run));
  }
  return code == SQLITE_DONE ? "" : Failure(db);
}

// Version 1 to 2: the levels of every sweep archived, from its runs.
std::string AddLevels(sqlite3* db) {
  if (std::string problem = Execute(db, SecondSchema); !problem.empty()) {
    return problem;
  }
  Statement sweeps(db, "SELECT id, header FROM sweeps");
  int code = SQLITE_ROW;
  while ((code = sweeps.Step()) == SQLITE_ROW) {
    SweepResult result;
    if (const std::string problem = ReadResultText(sweeps.Text(1), result); !problem.empty()) {
      return "the archive is corrupt: sweep " + std::to_string(sweeps.Integer(0)) + ": " + problem;
    }
    if (std::string problem = ReadRuns(db, sweeps.Integer(0), result.Runs); !problem.empty()) {
      return problem;
    }
    if (std::string problem = InsertLevels(db, sweeps.Integer(0), LevelsOf(result)); !problem.empty()) {
      return problem;
    }
  }
  return code == SQLITE_DONE ? "" : Failure(db);
}

}  // namespace

Archive::~Archive() {
  sqlite3_close(db_);
}

int Archive::UserVersion() {
  Statement version(db_, "PRAGMA user_version");
  return version.Step() == SQLITE_ROW ? static_cast<int>(version.Integer(0)) : -1;
}

std::string Archive::Open(const std::string& path, OpenMode mode) {
  const int flags = SQLITE_OPEN_READWRITE | (mode == OpenMode::CreateIfMissing ? SQLITE_OPEN_CREATE : 0);
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    return db_ == nullptr ? "cannot open it" : "cannot open it: " + std::string(sqlite3_errmsg(db_));
  }
  sqlite3_busy_timeout(db_, BusyTimeoutMs);
  sqlite3_extended_result_codes(db_, 0);
  // The first read of the file tells a database from anything else.
  int64_t application = 0;
  {
    Statement identity(db_, "PRAGMA application_id");
    if (identity.Step() != SQLITE_ROW) {
      return Failure(db_);
    }
    application = identity.Integer(0);
  }  // finished, so no read is open when the journal mode changes
  if (application != ArchiveApplicationId && application != 0) {
    return "not a sievebench archive (another program's database)";
  }
  if (std::string problem = UseWriteAheadLog(db_); !problem.empty()) {
    return problem;
  }
  if (std::string problem = Execute(db_, "PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON"); !problem.empty()) {
    return problem;
  }
  return Migrate();
}

// Up to date: nothing is written, and a reader never waits for a writer.
// Otherwise the version is read again inside the transaction, where no
// other import can be migrating the same file.
std::string Archive::Migrate() {
  if (UserVersion() == SchemaVersion) {
    return "";
  }
  Transaction transaction(db_);
  if (!transaction.Begun()) {
    return Failure(db_);
  }
  const int version = UserVersion();
  if (version < 0) {
    return Failure(db_);
  }
  if (version > SchemaVersion) {
    return "the archive's schema is version " + std::to_string(version) + ", newer than this program's " +
           std::to_string(SchemaVersion) + ": use a newer sievebench-archive";
  }
  if (version == SchemaVersion) {
    return "";
  }
  if (version == 0) {
    Statement tables(db_, "SELECT count(*) FROM sqlite_schema");
    if (tables.Step() != SQLITE_ROW) {
      return Failure(db_);
    }
    if (tables.Integer(0) != 0) {
      return "not a sievebench archive (a database of other tables)";
    }
    const std::string stamp = "PRAGMA application_id = " + std::to_string(ArchiveApplicationId);
    if (std::string problem = Execute(db_, stamp.c_str()); !problem.empty()) {
      return problem;
    }
    if (std::string problem = Execute(db_, FirstSchema); !problem.empty()) {
      return problem;
    }
  }
  if (version < 2) {
    if (std::string problem = AddLevels(db_); !problem.empty()) {
      return problem;
    }
  }
  if (std::string problem = Execute(db_, ThirdSchema); !problem.empty()) {
    return problem;
  }
  return transaction.Commit();
}

std::string Archive::Holds(const std::string& sha256, bool& held) {
  Statement select(db_, "SELECT 1 FROM sweeps WHERE sha256 = ?");
  select.Bind(1, sha256);
  const int code = select.Step();
  held = code == SQLITE_ROW;
  return code == SQLITE_ROW || code == SQLITE_DONE ? "" : Failure(db_);
}

namespace {

std::string MachineId(sqlite3* db, const SweepResult& result, int64_t& id) {
  Statement insert(db, "INSERT OR IGNORE INTO machines(label, cpu, cores, arch) VALUES (?, ?, ?, ?)");
  Statement select(db, "SELECT id FROM machines WHERE label = ? AND cpu = ? AND cores = ? AND arch = ?");
  for (Statement* statement : {&insert, &select}) {
    statement->Bind(1, result.Label);
    statement->Bind(2, result.Host.Cpu);
    statement->Bind(3, static_cast<int64_t>(result.Host.Cores));
    statement->Bind(4, result.Host.Arch);
  }
  if (insert.Step() != SQLITE_DONE || select.Step() != SQLITE_ROW) {
    return Failure(db);
  }
  id = select.Integer(0);
  return "";
}

// The sweep of this machine at this date already archived, if any, and whether it is complete.
std::string EarlierSweep(sqlite3* db, int64_t machine, const std::string& date, std::optional<int64_t>& id,
                         bool& complete) {
  Statement select(db, "SELECT id, complete FROM sweeps WHERE machine = ? AND date = ?");
  select.Bind(1, machine);
  select.Bind(2, date);
  const int code = select.Step();
  if (code == SQLITE_ROW) {
    id = select.Integer(0);
    complete = select.Integer(1) != 0;
  }
  return code == SQLITE_ROW || code == SQLITE_DONE ? "" : Failure(db);
}

}  // namespace

namespace {

// Whether `token` may write the machine, and if the machine has no owner
// and a token writes it, that token owns it from now on.
std::string ClaimMachine(sqlite3* db, int64_t machine, std::optional<int64_t> token, bool& allowed) {
  Statement select(db, "SELECT owner FROM machines WHERE id = ?");
  select.Bind(1, machine);
  if (select.Step() != SQLITE_ROW) {
    return Failure(db);
  }
  if (!select.IsNull(0)) {
    allowed = token && select.Integer(0) == *token;
    return "";
  }
  allowed = true;
  if (!token) {
    return "";
  }
  Statement claim(db, "UPDATE machines SET owner = ? WHERE id = ?");
  claim.Bind(1, *token);
  claim.Bind(2, machine);
  return claim.Step() == SQLITE_DONE ? "" : Failure(db);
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

}  // namespace

std::string Archive::Add(const SweepResult& result, const std::string& sha256, const std::vector<SweepLevel>& levels,
                         Imported& outcome) {
  UploadOutcome upload = UploadOutcome::Added;
  int64_t machine = 0;
  std::string problem = Insert(result, sha256, levels, std::nullopt, false, upload, machine);
  const Imported outcomes[] = {Imported::Added, Imported::Completed, Imported::AlreadyThere, Imported::Superseded,
                               Imported::Added};
  outcome = outcomes[static_cast<size_t>(upload)];
  return problem;
}

std::string Archive::Upload(const SweepResult& result, const std::string& sha256, const std::vector<SweepLevel>& levels,
                            std::optional<int64_t> token, UploadOutcome& outcome, int64_t& machine) {
  return Insert(result, sha256, levels, token, true, outcome, machine);
}

std::string Archive::Insert(const SweepResult& result, const std::string& sha256, const std::vector<SweepLevel>& levels,
                            std::optional<int64_t> token, bool owned, UploadOutcome& outcome, int64_t& machine) {
  Transaction transaction(db_);
  if (!transaction.Begun()) {
    return Failure(db_);
  }
  if (std::string problem = MachineId(db_, result, machine); !problem.empty()) {
    return problem;
  }
  // Another import may have taken this file while this one waited.
  bool held = false;
  if (std::string problem = Holds(sha256, held); !problem.empty() || held) {
    outcome = UploadOutcome::AlreadyThere;
    return problem;
  }
  if (owned) {
    bool allowed = false;
    if (std::string problem = ClaimMachine(db_, machine, token, allowed); !problem.empty() || !allowed) {
      outcome = UploadOutcome::Forbidden;
      return problem;
    }
  }
  std::optional<int64_t> earlier;
  bool earlierComplete = false;
  if (std::string problem = EarlierSweep(db_, machine, result.Date, earlier, earlierComplete); !problem.empty()) {
    return problem;
  }
  Imported imported = Imported::Added;
  if (earlier) {
    // A checkpoint gives way to the sweep it became; a whole sweep stays.
    if (earlierComplete) {
      outcome = UploadOutcome::Superseded;
      return transaction.Commit();  // a claim of the machine stands
    }
    Statement remove(db_, "DELETE FROM sweeps WHERE id = ?");
    remove.Bind(1, *earlier);
    if (remove.Step() != SQLITE_DONE) {
      return Failure(db_);
    }
    imported = Imported::Completed;
  }
  outcome = AsUpload(imported);
  Statement insert(db_, "INSERT INTO sweeps(machine, sha256, date, complete, header, token) VALUES (?, ?, ?, ?, ?, ?)");
  insert.Bind(1, machine);
  insert.Bind(2, sha256);
  insert.Bind(3, result.Date);
  insert.Bind(4, static_cast<int64_t>(result.Complete));
  insert.Bind(5, HeaderOf(result));
  insert.BindOptional(6, token);
  if (insert.Step() != SQLITE_DONE) {
    return Failure(db_);
  }
  const int64_t sweep = sqlite3_last_insert_rowid(db_);
  if (std::string problem = InsertRuns(db_, sweep, result.Runs); !problem.empty()) {
    return problem;
  }
  if (std::string problem = InsertLevels(db_, sweep, levels); !problem.empty()) {
    return problem;
  }
  if (std::string problem = Advance(db_); !problem.empty()) {
    return problem;
  }
  return transaction.Commit();
}

std::string Archive::Machines(std::vector<MachineEntry>& machines) {
  Statement select(db_, "SELECT m.label, m.cpu, m.cores, m.arch, count(s.id), min(s.date), max(s.date) "
                        "FROM machines m JOIN sweeps s ON s.machine = m.id GROUP BY m.id ORDER BY m.label, m.id");
  int code = SQLITE_ROW;
  while ((code = select.Step()) == SQLITE_ROW) {
    machines.push_back({{select.Text(0), select.Text(1), Stored32(select.Integer(2)), select.Text(3)},
                        static_cast<size_t>(std::max<int64_t>(0, select.Integer(4))),
                        select.Text(5),
                        select.Text(6)});
  }
  return code == SQLITE_DONE ? "" : Failure(db_);
}

namespace {

// Whether the query names this machine (by its label or id), or names none.
bool Named(const HistoryQuery& query, const std::string& label, int64_t id) {
  return (!query.Label || *query.Label == label) && (!query.MachineId || *query.MachineId == id);
}

// Every machine with sweeps, and each one's sweeps in date order: the facts
// of the machines the query names, the dates alone of the others.
std::string ReadSweeps(sqlite3* db, const HistoryQuery& query, std::vector<ArchivedMachine>& machines,
                       std::vector<std::vector<ArchivedSweep>>& sweeps, std::map<int64_t, std::pair<size_t, size_t>>& where,
                       std::vector<int64_t>& ids) {
  Statement select(db, "SELECT m.id, m.label, m.cpu, m.cores, m.arch, s.id, s.date, s.complete, s.header "
                       "FROM sweeps s JOIN machines m ON s.machine = m.id ORDER BY m.label, m.id, s.date, s.id");
  std::map<int64_t, size_t> machineIndex;
  int code = SQLITE_ROW;
  while ((code = select.Step()) == SQLITE_ROW) {
    const int64_t machine = select.Integer(0);
    const auto [known, added] = machineIndex.try_emplace(machine, machines.size());
    if (added) {
      machines.push_back({select.Text(1), select.Text(2), Stored32(select.Integer(3)), select.Text(4)});
      sweeps.emplace_back();
      ids.push_back(machine);
    }
    const size_t index = known->second;
    ArchivedSweep sweep;
    sweep.Date = select.Text(6);
    sweep.Complete = select.Integer(7) != 0;
    if (Named(query, machines[index].Label, machine)) {
      SweepResult header;
      if (const std::string problem = ReadResultText(select.Text(8), header); !problem.empty()) {
        return "the archive is corrupt: sweep " + std::to_string(select.Integer(5)) + ": " + problem;
      }
      sweep.Host = header.Host;
      sweep.Conditions = header.Conditions;
      sweep.ProgramSha256 = header.Program.Sha256;
    }
    where[select.Integer(5)] = {index, sweeps[index].size()};
    sweeps[index].push_back(std::move(sweep));
  }
  return code == SQLITE_DONE ? "" : Failure(db);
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

SeriesPoint PointOf(Statement& select) {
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
  std::map<int64_t, std::pair<size_t, size_t>> where;  // sweep id: (machine, place in its sweeps)
  std::vector<int64_t> ids;                              // each machine's id in the archive
  if (std::string problem = ReadSweeps(db_, query, machines, sweeps, where, ids); !problem.empty()) {
    return problem;
  }
  Statement select(db_, "SELECT sweep, lim, phase, runs, median_ms, ci_low_ms, ci_high_ms, halves, resolution_ms "
                        "FROM levels");
  std::vector<StoredLevel> levels;
  int code = SQLITE_ROW;
  while ((code = select.Step()) == SQLITE_ROW) {
    const auto found = where.find(select.Integer(0));
    const int64_t phase = select.Integer(2);
    if (found == where.end() || phase < 0 || phase > static_cast<int64_t>(TimedPhase::Total)) {
      continue;  // a level of no sweep, or of no phase: nothing to show
    }
    const auto [machine, place] = found->second;
    const uint32_t limit = Stored32(select.Integer(1));
    if (Wanted(query, machines[machine].Label, ids[machine], limit, static_cast<TimedPhase>(phase))) {
      levels.push_back({machine, limit, static_cast<TimedPhase>(phase), place, PointOf(select)});
    }
  }
  if (code != SQLITE_DONE) {
    return Failure(db_);
  }
  // The levels come in storage order: by machine, limit and phase, then
  // each series by its sweeps' dates.
  std::sort(levels.begin(), levels.end(), [](const StoredLevel& a, const StoredLevel& b) { return a.Key() < b.Key(); });
  for (const StoredLevel& level : levels) {
    if (series.empty() || series.back().Machine != level.Machine || series.back().Limit != level.Limit ||
        series.back().Phase != level.Phase) {
      series.push_back({level.Machine, level.Limit, level.Phase, {}, {}});
    }
    series.back().Sweeps.push_back(level.Place);
    series.back().Points.push_back(level.Point);
  }
  return "";
}

std::string Archive::Export(const std::string& label, const std::string& date, SweepResult& result) {
  Statement select(db_, "SELECT s.id, s.header FROM sweeps s JOIN machines m ON s.machine = m.id "
                        "WHERE m.label = ? AND (s.date = ? OR substr(s.date, 1, 10) = ?)");
  select.Bind(1, label);
  select.Bind(2, date);
  select.Bind(3, date);
  int code = select.Step();
  if (code == SQLITE_DONE) {
    return "no sweep of a machine labelled '" + label + "' at " + date;
  }
  if (code != SQLITE_ROW) {
    return Failure(db_);
  }
  const int64_t sweep = select.Integer(0);
  const std::string header = select.Text(1);
  code = select.Step();
  if (code == SQLITE_ROW) {
    return "more than one sweep of a machine labelled '" + label + "' at " + date + ": give the whole date";
  }
  if (code != SQLITE_DONE) {
    return Failure(db_);
  }
  if (const std::string problem = ReadResultText(header, result); !problem.empty()) {
    return "the archive is corrupt: sweep " + std::to_string(sweep) + ": " + problem;
  }
  return ReadRuns(db_, sweep, result.Runs);
}

std::string Archive::AddToken(const std::string& name, const std::string& sha256, const std::string& created,
                              bool& taken) {
  Statement insert(db_, "INSERT OR IGNORE INTO tokens(name, sha256, created) VALUES (?, ?, ?)");
  insert.Bind(1, name);
  insert.Bind(2, sha256);
  insert.Bind(3, created);
  if (insert.Step() != SQLITE_DONE) {
    return Failure(db_);
  }
  taken = sqlite3_changes(db_) == 0;
  return "";
}

std::string Archive::Tokens(std::vector<TokenEntry>& tokens) {
  Statement select(db_, "SELECT t.id, t.name, t.sha256, t.created, t.revoked, "
                        "(SELECT count(*) FROM machines m WHERE m.owner = t.id) FROM tokens t ORDER BY t.name");
  int code = SQLITE_ROW;
  while ((code = select.Step()) == SQLITE_ROW) {
    TokenEntry token;
    token.Id = select.Integer(0);
    token.Name = select.Text(1);
    token.Sha256 = select.Text(2);
    token.Created = select.Text(3);
    if (!select.IsNull(4)) {
      token.Revoked = select.Text(4);
    }
    token.Machines = static_cast<size_t>(std::max<int64_t>(0, select.Integer(5)));
    tokens.push_back(std::move(token));
  }
  return code == SQLITE_DONE ? "" : Failure(db_);
}

std::string Archive::RevokeToken(const std::string& name, const std::string& when, bool& found) {
  Statement update(db_, "UPDATE tokens SET revoked = ? WHERE name = ? AND revoked IS NULL");
  update.Bind(1, when);
  update.Bind(2, name);
  if (update.Step() != SQLITE_DONE) {
    return Failure(db_);
  }
  found = sqlite3_changes(db_) != 0;
  return "";
}

std::string Archive::DeleteSweep(const std::string& sha256, int64_t token, Deleted& outcome) {
  Transaction transaction(db_);
  if (!transaction.Begun()) {
    return Failure(db_);
  }
  Statement select(db_, "SELECT id, token FROM sweeps WHERE sha256 = ?");
  select.Bind(1, sha256);
  const int code = select.Step();
  if (code == SQLITE_DONE) {
    outcome = Deleted::NotFound;
    return "";
  }
  if (code != SQLITE_ROW) {
    return Failure(db_);
  }
  if (select.IsNull(1) || select.Integer(1) != token) {
    outcome = Deleted::Forbidden;
    return "";
  }
  Statement remove(db_, "DELETE FROM sweeps WHERE id = ?");  // its runs and levels cascade
  remove.Bind(1, select.Integer(0));
  if (remove.Step() != SQLITE_DONE) {
    return Failure(db_);
  }
  outcome = Deleted::Done;
  if (std::string problem = Advance(db_); !problem.empty()) {
    return problem;
  }
  return transaction.Commit();
}

std::string Archive::CatalogueMachines(std::vector<CatalogueMachine>& machines) {
  Statement select(db_, "SELECT m.id, m.label, m.cpu, m.cores, m.arch, count(s.id), min(s.date), max(s.date) "
                        "FROM machines m JOIN sweeps s ON s.machine = m.id GROUP BY m.id ORDER BY m.id");
  int code = SQLITE_ROW;
  while ((code = select.Step()) == SQLITE_ROW) {
    machines.push_back({select.Integer(0),
                        {select.Text(1), select.Text(2), Stored32(select.Integer(3)), select.Text(4)},
                        static_cast<size_t>(std::max<int64_t>(0, select.Integer(5))),
                        select.Text(6),
                        select.Text(7)});
  }
  return code == SQLITE_DONE ? "" : Failure(db_);
}

std::string Archive::SweepOf(const std::string& sha256, SweepResult& result, int64_t& machine, bool& found) {
  Statement select(db_, "SELECT id, machine, header FROM sweeps WHERE sha256 = ?");
  select.Bind(1, sha256);
  const int code = select.Step();
  found = code == SQLITE_ROW;
  if (code != SQLITE_ROW) {
    return code == SQLITE_DONE ? "" : Failure(db_);
  }
  machine = select.Integer(1);
  if (const std::string problem = ReadResultText(select.Text(2), result); !problem.empty()) {
    return "the archive is corrupt: sweep " + std::to_string(select.Integer(0)) + ": " + problem;
  }
  return ReadRuns(db_, select.Integer(0), result.Runs);
}

std::string Archive::MachineOf(const ArchivedMachine& identity, std::optional<int64_t>& id) {
  Statement select(db_, "SELECT id FROM machines WHERE label = ? AND cpu = ? AND cores = ? AND arch = ?");
  select.Bind(1, identity.Label);
  select.Bind(2, identity.Cpu);
  select.Bind(3, static_cast<int64_t>(identity.Cores));
  select.Bind(4, identity.Arch);
  const int code = select.Step();
  if (code == SQLITE_ROW) {
    id = select.Integer(0);
  }
  return code == SQLITE_ROW || code == SQLITE_DONE ? "" : Failure(db_);
}

namespace {

SweepLevel StoredSweepLevel(Statement& select, int first) {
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

}  // namespace

std::string Archive::LatestSweeps(std::vector<LatestSweep>& latest) {
  // The latest complete sweep of each machine: the newest date, and of
  // sweeps of one date the last archived.
  Statement select(db_, "SELECT s.id, s.machine, m.cpu, s.sha256, s.date, s.header, "
                        "(SELECT count(*) FROM sweeps c WHERE c.machine = s.machine) "
                        "FROM sweeps s JOIN machines m ON m.id = s.machine "
                        "WHERE s.complete = 1 AND s.id = (SELECT l.id FROM sweeps l WHERE l.machine = s.machine "
                        "AND l.complete = 1 ORDER BY l.date DESC, l.id DESC LIMIT 1) ORDER BY s.machine");
  Statement levels(db_, "SELECT lim, phase, runs, median_ms, halves, resolution_ms FROM levels WHERE sweep = ?");
  int code = SQLITE_ROW;
  while ((code = select.Step()) == SQLITE_ROW) {
    LatestSweep sweep;
    sweep.Machine = select.Integer(1);
    sweep.Cpu = select.Text(2);
    sweep.Sha256 = select.Text(3);
    sweep.Date = select.Text(4);
    SweepResult header;
    if (const std::string problem = ReadResultText(select.Text(5), header); !problem.empty()) {
      return "the archive is corrupt: sweep " + std::to_string(select.Integer(0)) + ": " + problem;
    }
    sweep.Conditions = header.Conditions;
    sweep.Sweeps = static_cast<size_t>(std::max<int64_t>(0, select.Integer(6)));
    levels.Bind(1, select.Integer(0));
    int row = SQLITE_ROW;
    while ((row = levels.Step()) == SQLITE_ROW) {
      sweep.Levels.push_back(StoredSweepLevel(levels, 0));
    }
    levels.Reset();
    if (row != SQLITE_DONE) {
      return Failure(db_);
    }
    latest.push_back(std::move(sweep));
  }
  return code == SQLITE_DONE ? "" : Failure(db_);
}

std::string Archive::MachineSeries(int64_t machine, std::vector<SeriesInput>& series, std::string& mark) {
  Statement select(db_, "SELECT l.lim, l.phase, l.runs, l.median_ms, l.halves, l.resolution_ms, s.id "
                        "FROM levels l JOIN sweeps s ON s.id = l.sweep WHERE s.machine = ? "
                        "ORDER BY l.lim, l.phase, s.date, s.id");
  select.Bind(1, machine);
  // Read in one transaction, so the mark is the one of the levels read.
  if (std::string problem = Execute(db_, "BEGIN"); !problem.empty()) {
    return problem;
  }
  Statement count(db_, "SELECT count(*), max(id) FROM sweeps WHERE machine = ?");
  count.Bind(1, machine);
  if (count.Step() != SQLITE_ROW) {
    std::string problem = Failure(db_);
    Execute(db_, "ROLLBACK");
    return problem;
  }
  mark = std::to_string(count.Integer(0)) + ":" + std::to_string(count.Integer(1));
  int code = SQLITE_ROW;
  while ((code = select.Step()) == SQLITE_ROW) {
    const SweepLevel level = StoredSweepLevel(select, 0);
    if (series.empty() || series.back().Limit != level.Limit || series.back().Phase != level.Phase) {
      series.push_back({0, level.Limit, level.Phase, {}, {}});
    }
    series.back().Sweeps.push_back(series.back().Points.size());
    series.back().Points.push_back(level.Point);
  }
  std::string problem = code == SQLITE_DONE ? "" : Failure(db_);
  Execute(db_, "COMMIT");  // a read: nothing to keep or lose
  return problem;
}

std::string Archive::MachineMarks(std::vector<std::pair<int64_t, std::string>>& marks) {
  Statement select(db_, "SELECT machine, count(*), max(id) FROM sweeps GROUP BY machine ORDER BY machine");
  int code = SQLITE_ROW;
  while ((code = select.Step()) == SQLITE_ROW) {
    marks.emplace_back(select.Integer(0), std::to_string(select.Integer(1)) + ":" + std::to_string(select.Integer(2)));
  }
  return code == SQLITE_DONE ? "" : Failure(db_);
}

std::string Archive::Generation(int64_t& generation) {
  Statement select(db_, "SELECT value FROM generation");
  if (select.Step() != SQLITE_ROW) {
    return Failure(db_);
  }
  generation = select.Integer(0);
  return "";
}
