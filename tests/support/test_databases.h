// SPDX-License-Identifier: MIT
// Where a store's test keeps its archive: a fresh SQLite file, or a fresh
// database on the test command's private PostgreSQL cluster, whose admin
// connection SIEVEBENCH_TEST_POSTGRES names
// (postgresql:///postgres?host=SOCKET_DIR&user=NAME, as tools/postgres
// prints it). The database is dropped when the test is done.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "store/engine.h"

class TestDatabase {
 public:
  TestDatabase(EngineKind kind, const std::string& folder);
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;
  ~TestDatabase();
  // Empty when this engine cannot be tested here (Why() says why).
  const std::string& Where() const { return where_; }
  const std::string& Why() const { return why_; }

 private:
  std::string where_, why_, dropped_;
};

// Skips the test for want of a database, or fails it where
// SIEVEBENCH_REQUIRE_POSTGRES is set (the test command sets it, so that no
// engine goes untested there).
void Unavailable(const std::string& why);

// The admin connection of the test cluster, or empty.
std::string TestCluster();
// "Sqlite" or "Postgres", for the tests' names.
std::string EngineName(EngineKind kind);

// A test run on either engine: a fresh folder, and a fresh database there
// or on the test cluster (database_->Where()); skipped, or failed, as
// Unavailable says, where the engine cannot be tested. A fixture derived
// from it goes on with its own SetUp only when Ready().
class OnEachEngine : public testing::TestWithParam<EngineKind> {
 protected:
  void SetUp() override;
  void TearDown() override;
  bool Ready() const { return database_ && !database_->Where().empty(); }

  std::string folder_;
  std::unique_ptr<TestDatabase> database_;
};
