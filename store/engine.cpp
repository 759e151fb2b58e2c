// SPDX-License-Identifier: MIT
#include "store/engine.h"

#include <algorithm>

#include "store/engines.h"

namespace {

// A statement that tells its watcher its text and values as it starts.
class WatchedQuery final : public Query {
 public:
  WatchedQuery(std::string sql, std::unique_ptr<Query> query, std::function<void(const Engine::Ran&)> seen)
      : ran_{std::move(sql), {}}, query_(std::move(query)), seen_(std::move(seen)) {}
  bool Prepared() const override { return query_->Prepared(); }
  void Bind(int index, int64_t value) override {
    Keep(index, value);
    query_->Bind(index, value);
  }
  void Bind(int index, double value) override {
    Keep(index, value);
    query_->Bind(index, value);
  }
  void Bind(int index, const std::string& text) override {
    Keep(index, text);
    query_->Bind(index, text);
  }
  void BindNull(int index) override {
    Keep(index, Field());
    query_->BindNull(index);
  }
  StepResult Step() override {
    if (!started_) {
      started_ = true;
      seen_(ran_);
    }
    return query_->Step();
  }
  void Reset() override {
    started_ = false;
    query_->Reset();
  }
  int64_t Integer(int column) override { return query_->Integer(column); }
  double Real(int column) override { return query_->Real(column); }
  bool IsNull(int column) override { return query_->IsNull(column); }
  std::string Text(int column) override { return query_->Text(column); }

 private:
  void Keep(int index, Field value) {
    const auto at = static_cast<size_t>(std::max(index, 1) - 1);
    if (ran_.Values.size() <= at) {
      ran_.Values.resize(at + 1);
    }
    ran_.Values[at] = std::move(value);
  }

  Engine::Ran ran_;
  std::unique_ptr<Query> query_;
  std::function<void(const Engine::Ran&)> seen_;
  bool started_ = false;
};

}  // namespace

std::unique_ptr<Query> Engine::Watched(const std::string& sql, std::unique_ptr<Query> query) {
  if (!watch_) {
    return query;
  }
  return std::make_unique<WatchedQuery>(sql, std::move(query), watch_);
}

bool IsPostgresUrl(const std::string& where) {
  return where.rfind("postgresql://", 0) == 0 || where.rfind("postgres://", 0) == 0;
}

std::unique_ptr<Engine> OpenEngine(const std::string& where, bool create, std::string& problem) {
  return IsPostgresUrl(where) ? OpenPostgres(where, problem) : OpenSqlite(where, create, problem);
}

// postgresql://user:secret@host/db -> postgresql://user:***@host/db; a
// password in the query (?password=...) likewise.
std::string RedactedUrl(const std::string& url) {
  if (!IsPostgresUrl(url)) {
    return url;
  }
  std::string redacted = url;
  const size_t scheme = redacted.find("://") + 3;
  const size_t at = redacted.find('@', scheme);
  const size_t colon = redacted.find(':', scheme);
  if (at != std::string::npos && colon != std::string::npos && colon < at) {
    redacted.replace(colon + 1, at - colon - 1, "***");
  }
  for (size_t found = redacted.find("password="); found != std::string::npos;
       found = redacted.find("password=", found + 1)) {
    const size_t end = std::min(redacted.find('&', found), redacted.size());
    redacted.replace(found + 9, end - found - 9, "***");
  }
  return redacted;
}
