// SPDX-License-Identifier: MIT
// PostgreSQL through libpq. Each statement is prepared once per connection
// (its "?" numbered as $1, $2, ... outside quoted text) and run with its
// values as text; numbers travel as the shortest text that reads back to
// the same bits, so a level stored here reads back as SQLite's does.
// Writers take turns behind one transaction-scoped advisory lock, as
// SQLite's writers do behind its file lock: an upload's checks (is the
// file there, who owns the machine) and its write are then one step for
// every server on the database. Rows go in with COPY. The schema's version
// lives in a table of its own, sievebench_archive.
#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <map>

#include "store/engine.h"
#include "store/engines.h"

namespace {

// The writers' lock: the archive's mark as a number.
constexpr int64_t WriterLock = ArchiveApplicationId;

struct ResultCloser {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultCloser>;

// "? ... ?" as "$1 ... $2", leaving quoted text and identifiers alone.
std::string Numbered(const std::string& sql, int& parameters) {
  std::string numbered;
  char quote = 0;
  parameters = 0;
  for (const char c : sql) {
    if (quote != 0) {
      quote = c == quote ? '\0' : quote;
      numbered += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      numbered += c;
    } else if (c == '?') {
      numbered += "$" + std::to_string(++parameters);
    } else {
      numbered += c;
    }
  }
  return numbered;
}

std::string NumberText(double value) {
  char text[64];
  const auto written = std::to_chars(text, text + sizeof text, value);
  return std::string(text, written.ptr);
}

// COPY's text format: a backslash, a tab, a line end or a return escaped.
void AppendCopyText(std::string& line, const std::string& text) {
  for (const char c : text) {
    switch (c) {
      case '\\':
        line += "\\\\";
        break;
      case '\t':
        line += "\\t";
        break;
      case '\n':
        line += "\\n";
        break;
      case '\r':
        line += "\\r";
        break;
      default:
        line += c;
    }
  }
}

class PostgresEngine;

class PostgresQuery final : public Query {
 public:
  PostgresQuery(PostgresEngine& engine, std::string name, int parameters, bool prepared)
      : engine_(engine), name_(std::move(name)), values_(static_cast<size_t>(parameters)), prepared_(prepared) {}

  bool Prepared() const override { return prepared_; }
  void Bind(int index, int64_t value) override { Set(index, std::to_string(value)); }
  void Bind(int index, double value) override { Set(index, NumberText(value)); }
  void Bind(int index, const std::string& text) override { Set(index, text); }
  void BindNull(int index) override {
    if (index >= 1 && static_cast<size_t>(index) <= values_.size()) {
      values_[static_cast<size_t>(index) - 1].reset();
    }
  }
  StepResult Step() override;
  void Reset() override {
    result_.reset();
    row_ = -1;
    for (std::optional<std::string>& value : values_) {
      value.reset();
    }
  }
  int64_t Integer(int column) override {
    int64_t value = 0;
    const char* text = Cell(column);
    std::from_chars(text, text + std::char_traits<char>::length(text), value);
    return value;
  }
  double Real(int column) override {
    double value = 0;
    const char* text = Cell(column);
    std::from_chars(text, text + std::char_traits<char>::length(text), value);
    return value;
  }
  bool IsNull(int column) override { return !Valid(column) || PQgetisnull(result_.get(), row_, column) != 0; }
  std::string Text(int column) override {
    return Valid(column) ? std::string(PQgetvalue(result_.get(), row_, column),
                                       static_cast<size_t>(PQgetlength(result_.get(), row_, column)))
                         : std::string();
  }

 private:
  void Set(int index, std::string value) {
    if (index >= 1 && static_cast<size_t>(index) <= values_.size()) {
      values_[static_cast<size_t>(index) - 1] = std::move(value);
    }
  }
  bool Valid(int column) const {
    return result_ && row_ >= 0 && row_ < PQntuples(result_.get()) && column >= 0 && column < PQnfields(result_.get());
  }
  const char* Cell(int column) { return Valid(column) ? PQgetvalue(result_.get(), row_, column) : ""; }

  PostgresEngine& engine_;
  std::string name_;
  std::vector<std::optional<std::string>> values_;
  bool prepared_;
  Result result_;
  int row_ = -1;
};

class PostgresEngine final : public Engine {
 public:
  explicit PostgresEngine(PGconn* connection) : connection_(connection) {
    // Notices ("relation exists, skipping") are no business of a user's.
    PQsetNoticeProcessor(connection_, [](void*, const char*) {}, nullptr);
  }
  PostgresEngine(const PostgresEngine&) = delete;
  PostgresEngine& operator=(const PostgresEngine&) = delete;
  ~PostgresEngine() override { PQfinish(connection_); }

  EngineKind Kind() const override { return EngineKind::Postgres; }

  std::unique_ptr<Query> Prepare(const std::string& sql) override {
    int parameters = 0;
    const auto known = prepared_.find(sql);
    if (known != prepared_.end()) {
      return Watched(sql, std::make_unique<PostgresQuery>(*this, known->second.first, known->second.second, true));
    }
    const std::string numbered = Numbered(sql, parameters);
    const std::string name = "s" + std::to_string(prepared_.size() + 1);
    const Result result(PQprepare(connection_, name.c_str(), numbered.c_str(), parameters, nullptr));
    const bool done = Note(result.get(), PGRES_COMMAND_OK);
    if (done) {
      prepared_[sql] = {name, parameters};
    }
    return Watched(sql, std::make_unique<PostgresQuery>(*this, name, parameters, done));
  }

  std::string Run(const std::string& sql) override {
    const Result result(PQexec(connection_, sql.c_str()));
    const bool rows = result != nullptr && PQresultStatus(result.get()) == PGRES_TUPLES_OK;
    return Note(result.get(), rows ? PGRES_TUPLES_OK : PGRES_COMMAND_OK) ? "" : Failure();
  }
  std::string BeginWrite() override {
    return Run("BEGIN; SELECT pg_advisory_xact_lock(" + std::to_string(WriterLock) + ")");
  }
  std::string BeginRead() override { return Run("BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY"); }
  std::string Commit() override { return Run("COMMIT"); }
  void Rollback() override { Run("ROLLBACK"); }

  void Until(std::optional<Clock::time_point> deadline) override {
    deadline_ = deadline;
    // The server cancels a statement that runs past the span a request
    // has; the span is set again only when it changes by a second or
    // more, so requests of one timeout pay for it once a connection.
    const int64_t span =
        deadline ? std::max<int64_t>(1, std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count())
                 : 0;
    const bool unset = span == 0 || statementTimeoutMs_ <= 0;
    if (span != statementTimeoutMs_ && (unset || std::llabs(span - statementTimeoutMs_) >= 1000)) {
      statementTimeoutMs_ = Run("SET statement_timeout = " + std::to_string(span)).empty() ? span : -1;
    }
  }

  std::string Failure() override {
    if (PQstatus(connection_) != CONNECTION_OK) {
      return "database: the PostgreSQL server is gone: " + Trimmed(PQerrorMessage(connection_));
    }
    if (PastDeadline()) {
      return std::string("database: ") + LateFailure;  // the server's own words: "canceling statement ..."
    }
    return "database: " + (failure_.empty() ? Trimmed(PQerrorMessage(connection_)) : failure_);
  }
  FailureKind FailureOf() override {
    return PQstatus(connection_) != CONNECTION_OK ? FailureKind::Unreachable : FailureKind::Other;
  }
  bool Connected() override { return PQstatus(connection_) == CONNECTION_OK; }

  std::string InsertRows(const std::string& table, size_t columns, const std::vector<Field>& values) override {
    const Result start(PQexec(connection_, ("COPY " + table + " FROM STDIN").c_str()));
    if (!Note(start.get(), PGRES_COPY_IN)) {
      return Failure();
    }
    std::string lines;
    for (size_t at = 0; at < values.size(); ++at) {
      std::visit(
          [&](const auto& value) {
            using Value = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Value, std::monostate>) {
              lines += "\\N";
            } else if constexpr (std::is_same_v<Value, int64_t>) {
              lines += std::to_string(value);
            } else if constexpr (std::is_same_v<Value, double>) {
              lines += NumberText(value);
            } else {
              AppendCopyText(lines, value);
            }
          },
          values[at]);
      lines += (at + 1) % columns == 0 ? '\n' : '\t';
    }
    if (PQputCopyData(connection_, lines.data(), static_cast<int>(lines.size())) != 1 ||
        PQputCopyEnd(connection_, nullptr) != 1) {
      return Failure();
    }
    bool done = true;
    while (PGresult* raw = PQgetResult(connection_)) {
      const Result result(raw);
      done = Note(result.get(), PGRES_COMMAND_OK) && done;
    }
    return done ? "" : Failure();
  }

  // After a bulk load: the statistics, and the visibility map that lets
  // reads skip the heap (autovacuum would do both later, beside the reads).
  std::string Analyze() override { return Run("VACUUM (ANALYZE)"); }
  std::string FollowIds(const std::string& table) override {
    return Run("SELECT setval(pg_get_serial_sequence('" + table + "', 'id'), coalesce(max(id), 0) + 1, false) FROM " +
               table);
  }

  std::string ReadVersion(int& version, bool& foreign) override {
    version = 0;
    foreign = false;
    const Result marked(PQexec(connection_, "SELECT to_regclass('sievebench_archive') IS NOT NULL, "
                                            "(SELECT count(*) FROM pg_tables WHERE schemaname = current_schema())"));
    if (!Note(marked.get(), PGRES_TUPLES_OK) || PQntuples(marked.get()) != 1) {
      return Failure();
    }
    if (std::string(PQgetvalue(marked.get(), 0, 0)) != "t") {
      foreign = std::string(PQgetvalue(marked.get(), 0, 1)) != "0";
      return "";
    }
    const Result stamp(PQexec(connection_, "SELECT application, version FROM sievebench_archive"));
    if (!Note(stamp.get(), PGRES_TUPLES_OK)) {
      return Failure();
    }
    if (PQntuples(stamp.get()) != 1 || std::string(PQgetvalue(stamp.get(), 0, 0)) != std::to_string(WriterLock)) {
      foreign = true;
      return "";
    }
    const char* text = PQgetvalue(stamp.get(), 0, 1);
    const auto read = std::from_chars(text, text + std::char_traits<char>::length(text), version);
    foreign = read.ec != std::errc() || version < 0;
    return "";
  }
  std::string WriteVersion(int version) override {
    return Run("CREATE TABLE IF NOT EXISTS sievebench_archive(application BIGINT NOT NULL, version BIGINT NOT NULL); "
               "DELETE FROM sievebench_archive; INSERT INTO sievebench_archive VALUES (" +
               std::to_string(WriterLock) + ", " + std::to_string(version) + ")");
  }

  // Runs a prepared statement; the result, or none after a failure.
  Result Execute(const std::string& name, const std::vector<std::optional<std::string>>& values) {
    std::vector<const char*> pointers;
    pointers.reserve(values.size());
    for (const std::optional<std::string>& value : values) {
      pointers.push_back(value ? value->c_str() : nullptr);
    }
    Result result(PQexecPrepared(connection_, name.c_str(), static_cast<int>(pointers.size()), pointers.data(),
                                 nullptr, nullptr, 0));
    const ExecStatusType status = PQresultStatus(result.get());
    if (!Note(result.get(), status == PGRES_TUPLES_OK ? PGRES_TUPLES_OK : PGRES_COMMAND_OK)) {
      return nullptr;
    }
    return result;
  }

 private:
  // Whether `result` has the status wanted; if not, the failure is kept.
  bool Note(const PGresult* result, ExecStatusType wanted) {
    if (result != nullptr && PQresultStatus(result) == wanted) {
      failure_.clear();
      return true;
    }
    failure_ = result != nullptr ? Trimmed(PQresultErrorMessage(result)) : "";
    if (failure_.empty()) {
      failure_ = Trimmed(PQerrorMessage(connection_));
    }
    // A lost connection forgets its prepared statements with it.
    if (PQstatus(connection_) != CONNECTION_OK) {
      prepared_.clear();
    }
    return false;
  }
  static std::string Trimmed(const char* text) {
    std::string trimmed = text == nullptr ? "" : text;
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == ' ')) {
      trimmed.pop_back();
    }
    return trimmed;
  }

  PGconn* connection_;
  int64_t statementTimeoutMs_ = 0;  // as set on the server; -1 when a SET failed
  std::map<std::string, std::pair<std::string, int>> prepared_;  // sql: (name, parameters)
  std::string failure_;
};

StepResult PostgresQuery::Step() {
  if (!prepared_) {
    return StepResult::Failed;
  }
  if (!result_) {
    if (engine_.PastDeadline()) {
      return StepResult::Failed;  // begun past the deadline: never sent (Failure() says so)
    }
    result_ = engine_.Execute(name_, values_);
    if (!result_) {
      return StepResult::Failed;
    }
  }
  ++row_;
  return row_ < PQntuples(result_.get()) ? StepResult::Row : StepResult::Done;
}

}  // namespace

std::unique_ptr<Engine> OpenPostgres(const std::string& url, std::string& problem) {
  PGconn* connection = PQconnectdb(url.c_str());
  if (connection == nullptr || PQstatus(connection) != CONNECTION_OK) {
    problem = "cannot connect: " + std::string(connection == nullptr ? "out of memory" : PQerrorMessage(connection));
    while (!problem.empty() && problem.back() == '\n') {
      problem.pop_back();
    }
    PQfinish(connection);
    return nullptr;
  }
  auto engine = std::make_unique<PostgresEngine>(connection);
  if (problem = engine->Run("SET client_min_messages = warning; SET synchronous_commit = on"); !problem.empty()) {
    return nullptr;
  }
  return engine;
}
