// SPDX-License-Identifier: MIT
// The two databases an archive lives in, behind one face: SQLite (a file)
// and PostgreSQL (a server, through libpq). The store writes its
// statements once, with "?" for each bound value, and each engine runs
// them its own way: SQLite as they are, PostgreSQL with its numbered
// parameters, prepared once per connection. What the engines do not share
// (how a file or a server keeps the schema's version, what a write
// transaction waits for, how many rows go in at once) is each engine's own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

enum class EngineKind { Sqlite, Postgres };

// Marks a database as a sievebench archive: "SBAR" (SQLite's
// PRAGMA application_id; PostgreSQL's sievebench_archive table).
inline constexpr int64_t ArchiveApplicationId = 0x53424152;

enum class StepResult { Row, Done, Failed };

// One prepared statement: values bound by position from 1, then rows read
// one at a time, column by column from 0.
class Query {
 public:
  virtual ~Query() = default;
  virtual bool Prepared() const = 0;
  virtual void Bind(int index, int64_t value) = 0;
  virtual void Bind(int index, double value) = 0;
  virtual void Bind(int index, const std::string& text) = 0;
  virtual void BindNull(int index) = 0;
  template <typename Value>
  void BindOptional(int index, const std::optional<Value>& value) {
    if (value) {
      Bind(index, *value);
    } else {
      BindNull(index);
    }
  }
  // The next row, the end, or a failure (the engine's Failure() says which).
  virtual StepResult Step() = 0;
  // Ready to run again with new values.
  virtual void Reset() = 0;
  // Runs a statement that returns no rows, then resets it.
  bool Done() {
    const bool done = Step() == StepResult::Done;
    Reset();
    return done;
  }
  virtual int64_t Integer(int column) = 0;
  virtual double Real(int column) = 0;
  virtual bool IsNull(int column) = 0;
  virtual std::string Text(int column) = 0;
  std::optional<double> OptionalReal(int column) { return IsNull(column) ? std::nullopt : std::optional(Real(column)); }
};

// A value of a row written in bulk.
using Field = std::variant<std::monostate, int64_t, double, std::string>;

// Why a database could not be used: a file that is no database, one that
// is corrupt, a server that is gone, or anything else.
enum class FailureKind { Other, NotADatabase, Corrupt, Unreachable };

class Engine {
 public:
  virtual ~Engine() = default;
  virtual EngineKind Kind() const = 0;
  virtual std::unique_ptr<Query> Prepare(const std::string& sql) = 0;
  // Statements that return nothing (the schema's), one or more; "" or why not.
  virtual std::string Run(const std::string& sql) = 0;
  // A transaction that writes: writers take their turns, one at a time.
  virtual std::string BeginWrite() = 0;
  // A transaction that reads one state of the database throughout.
  virtual std::string BeginRead() = 0;
  virtual std::string Commit() = 0;
  virtual void Rollback() = 0;
  // The last failure as the message a command reports, and its kind.
  virtual std::string Failure() = 0;
  virtual FailureKind FailureOf() = 0;
  // Whether the connection still stands (a server may have gone away).
  virtual bool Connected() = 0;
  // Rows into `table`'s columns in their order, as fast as the engine takes
  // them: `values` holds the rows one after the other.
  virtual std::string InsertRows(const std::string& table, size_t columns, const std::vector<Field>& values) = 0;
  // After many rows went in: the planner's statistics brought up to date
  // (PostgreSQL's VACUUM (ANALYZE); SQLite's PRAGMA optimize).
  virtual std::string Analyze() = 0;
  // After rows went into `table` with their ids given, the ids it gives
  // next come after them (PostgreSQL's identity columns count apart).
  virtual std::string FollowIds(const std::string& table) = 0;

  // The schema's version and whether the database is a sievebench archive
  // at all: 0 for an empty database; none with `foreign` for another
  // program's. Read and written inside the migration's transaction.
  virtual std::string ReadVersion(int& version, bool& foreign) = 0;
  virtual std::string WriteVersion(int version) = 0;

  // A request's deadline, or none: past it, a statement running fails
  // (SQLite interrupts it; PostgreSQL's statement_timeout, set to the span
  // left when the deadline is given, cancels it), and what the request
  // wrote is rolled back. A rollback itself is never cut short.
  using Clock = std::chrono::steady_clock;
  static constexpr const char* LateFailure = "the request's deadline passed";
  virtual void Until(std::optional<Clock::time_point> deadline) { deadline_ = deadline; }
  bool PastDeadline() const { return deadline_ && Clock::now() > *deadline_; }

  // A statement as it ran: its text and the values bound to it.
  struct Ran {
    std::string Sql;
    std::vector<Field> Values;
  };
  // Tells `seen` of every statement prepared from now on, each time it
  // starts (what the tests check a request runs, and how); none stops it.
  void Watch(std::function<void(const Ran&)> seen) { watch_ = std::move(seen); }

 protected:
  // What an engine's Prepare returns: its statement, told of while watched.
  std::unique_ptr<Query> Watched(const std::string& sql, std::unique_ptr<Query> query);

  std::optional<Clock::time_point> deadline_;

 private:
  std::function<void(const Ran&)> watch_;
};

// Whether `where` names a PostgreSQL server ("postgresql://..." or
// "postgres://..."); anything else is an SQLite file's path.
bool IsPostgresUrl(const std::string& where);

// Opens the database `where` names (creating an SQLite file when asked and
// it is missing): the engine, or none with why not in `problem`.
std::unique_ptr<Engine> OpenEngine(const std::string& where, bool create, std::string& problem);

// A connection string with its password left out, for messages.
std::string RedactedUrl(const std::string& url);
