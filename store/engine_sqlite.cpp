// SPDX-License-Identifier: MIT
// SQLite in WAL mode with a busy timeout, so imports running at once wait
// for each other instead of failing, and readers never block them; a write
// transaction is IMMEDIATE, so two writers take turns from their first
// statement. The schema's version is PRAGMA user_version, and PRAGMA
// application_id marks the file as an archive.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "store/engine.h"
#include "store/engines.h"

namespace {

constexpr int BusyTimeoutMs = 60000;

class SqliteQuery final : public Query {
 public:
  // `engine`: whose deadline stops a statement begun past it (none: no deadline).
  SqliteQuery(sqlite3* db, const std::string& sql, const Engine* engine = nullptr) : engine_(engine) {
    code_ = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement_, nullptr);
  }
  SqliteQuery(const SqliteQuery&) = delete;
  SqliteQuery& operator=(const SqliteQuery&) = delete;
  ~SqliteQuery() override { sqlite3_finalize(statement_); }

  bool Prepared() const override { return code_ == SQLITE_OK; }
  void Bind(int index, int64_t value) override { sqlite3_bind_int64(statement_, index, value); }
  void Bind(int index, double value) override { sqlite3_bind_double(statement_, index, value); }
  void Bind(int index, const std::string& text) override {
    sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void BindNull(int index) override { sqlite3_bind_null(statement_, index); }
  StepResult Step() override {
    if (!Prepared() || (engine_ != nullptr && engine_->PastDeadline() && sqlite3_stmt_busy(statement_) == 0)) {
      return StepResult::Failed;
    }
    const int code = sqlite3_step(statement_);
    return code == SQLITE_ROW ? StepResult::Row : code == SQLITE_DONE ? StepResult::Done : StepResult::Failed;
  }
  void Reset() override {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  int64_t Integer(int column) override { return sqlite3_column_int64(statement_, column); }
  double Real(int column) override { return sqlite3_column_double(statement_, column); }
  bool IsNull(int column) override { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
  std::string Text(int column) override {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return text == nullptr ? std::string()
                           : std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
  }

 private:
  const Engine* engine_;
  sqlite3_stmt* statement_ = nullptr;
  int code_ = SQLITE_OK;
};

class SqliteEngine final : public Engine {
 public:
  explicit SqliteEngine(sqlite3* db) : db_(db) {}
  SqliteEngine(const SqliteEngine&) = delete;
  SqliteEngine& operator=(const SqliteEngine&) = delete;
  ~SqliteEngine() override { sqlite3_close(db_); }

  EngineKind Kind() const override { return EngineKind::Sqlite; }
  std::unique_ptr<Query> Prepare(const std::string& sql) override {
    return Watched(sql, std::make_unique<SqliteQuery>(db_, sql, this));
  }
  std::string Run(const std::string& sql) override {
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK ? "" : Failure();
  }
  std::string BeginWrite() override { return Run("BEGIN IMMEDIATE"); }
  std::string BeginRead() override { return Run("BEGIN"); }
  std::string Commit() override { return Run("COMMIT"); }
  void Rollback() override {
    const std::optional<Clock::time_point> deadline = deadline_;
    deadline_.reset();  // a rollback is let finish, deadline or not
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    deadline_ = deadline;
  }
  std::string Failure() override {
    if (PastDeadline()) {
      return std::string("database: ") + LateFailure;
    }
    switch (FailureOf()) {
      case FailureKind::NotADatabase:
        return "not a sievebench archive (not a database)";
      case FailureKind::Corrupt:
        return std::string("the archive is corrupt: ") + sqlite3_errmsg(db_);
      case FailureKind::Unreachable:
      case FailureKind::Other:
        break;
    }
    return std::string("database: ") + sqlite3_errmsg(db_);
  }
  FailureKind FailureOf() override {
    const int code = sqlite3_errcode(db_);
    return code == SQLITE_NOTADB ? FailureKind::NotADatabase
           : code == SQLITE_CORRUPT ? FailureKind::Corrupt
                                    : FailureKind::Other;
  }
  bool Connected() override { return true; }

  std::string InsertRows(const std::string& table, size_t columns, const std::vector<Field>& values) override {
    std::string sql = "INSERT INTO " + table + " VALUES (";
    for (size_t column = 0; column < columns; ++column) {
      sql += column == 0 ? "?" : ", ?";
    }
    SqliteQuery insert(db_, sql + ")");
    for (size_t at = 0; at < values.size(); at += columns) {
      for (size_t column = 0; column < columns; ++column) {
        const int index = static_cast<int>(column) + 1;
        std::visit(
            [&](const auto& value) {
              using Value = std::decay_t<decltype(value)>;
              if constexpr (std::is_same_v<Value, std::monostate>) {
                insert.BindNull(index);
              } else {
                insert.Bind(index, value);
              }
            },
            values[at + column]);
      }
      if (!insert.Done()) {
        return Failure();
      }
    }
    return "";
  }

  std::string Analyze() override { return Run("PRAGMA optimize"); }
  std::string FollowIds(const std::string&) override { return ""; }  // a row id is one more than the largest

  std::string ReadVersion(int& version, bool& foreign) override {
    int64_t application = 0;
    int64_t user = 0;
    int64_t tables = 0;
    {
      SqliteQuery identity(db_, "PRAGMA application_id");
      SqliteQuery stamp(db_, "PRAGMA user_version");
      SqliteQuery schema(db_, "SELECT count(*) FROM sqlite_schema");
      if (identity.Step() != StepResult::Row || stamp.Step() != StepResult::Row || schema.Step() != StepResult::Row) {
        return Failure();
      }
      application = identity.Integer(0);
      user = stamp.Integer(0);
      tables = schema.Integer(0);
    }
    foreign = (application != ArchiveApplicationId && application != 0) || (user == 0 && tables != 0);
    version = static_cast<int>(std::clamp<int64_t>(user, 0, 1 << 20));
    return "";
  }
  std::string WriteVersion(int version) override {
    return Run("PRAGMA application_id = " + std::to_string(ArchiveApplicationId) +
               "; PRAGMA user_version = " + std::to_string(version));
  }

  // The first read tells a database from anything else; then WAL, once per file.
  std::string Configure() {
    sqlite3_busy_timeout(db_, BusyTimeoutMs);
    // Every few thousand steps of a statement, the deadline is looked at.
    sqlite3_progress_handler(
        db_, 4096, [](void* engine) { return static_cast<SqliteEngine*>(engine)->PastDeadline() ? 1 : 0; }, this);
    sqlite3_extended_result_codes(db_, 0);
    int64_t application = 0;
    {
      SqliteQuery identity(db_, "PRAGMA application_id");
      if (identity.Step() != StepResult::Row) {
        return Failure();
      }
      application = identity.Integer(0);
    }  // finished, so no read is open when the journal mode changes
    if (application != ArchiveApplicationId && application != 0) {
      return "not a sievebench archive (another program's database)";
    }
    if (std::string problem = UseWriteAheadLog(); !problem.empty()) {
      return problem;
    }
    return Run("PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON");
  }

 private:
  // WAL mode is kept in the file, so it is set once, by the first import.
  // The switch needs the file to itself, and SQLite does not wait for that
  // with the busy handler: two imports making a new archive at the same
  // moment would fail the one that loses. So a busy switch is tried again,
  // a little later each time, within the busy timeout. (An archive in
  // memory, as the fuzz targets', keeps its own mode.)
  std::string UseWriteAheadLog() {
    for (int waited = 0, pause = 5;; waited += pause, pause = std::min(pause * 2, 100)) {
      sqlite3_stmt* statement = nullptr;
      sqlite3_prepare_v2(db_, "PRAGMA journal_mode = WAL", -1, &statement, nullptr);
      const int code = statement == nullptr ? sqlite3_errcode(db_) : sqlite3_step(statement);
      sqlite3_finalize(statement);
      if (code == SQLITE_ROW) {
        return "";
      }
      if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) || waited >= BusyTimeoutMs) {
        return Failure();
      }
      sqlite3_sleep(pause);
    }
  }

  sqlite3* db_;
};

}  // namespace

std::unique_ptr<Engine> OpenSqlite(const std::string& path, bool create, std::string& problem) {
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    problem = db == nullptr ? "cannot open it" : "cannot open it: " + std::string(sqlite3_errmsg(db));
    sqlite3_close(db);
    return nullptr;
  }
  auto engine = std::make_unique<SqliteEngine>(db);
  if (problem = engine->Configure(); !problem.empty()) {
    return nullptr;
  }
  return engine;
}
