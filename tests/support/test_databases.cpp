// SPDX-License-Identifier: MIT
#include "tests/support/test_databases.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>

#include "tests/support/test_files.h"

namespace {

// Together with the process id, this counter gives each TestDatabase of a run its own database
// name, even with test processes running side by side.
std::atomic<unsigned> DatabasesMade{0};

// Runs one statement on the cluster's admin database; "" or why not.
std::string OnCluster(const std::string& sql) {
  // Each statement opens its own admin connection, which closes when `admin` goes out of scope.
  std::string problem;
  const std::unique_ptr<Engine> admin = OpenEngine(TestCluster(), false, problem);
  return admin ? admin->Run(sql) : problem;
}

}  // namespace

void Unavailable(const std::string& why) {
  if (std::getenv("SIEVEBENCH_REQUIRE_POSTGRES") != nullptr) {
    ADD_FAILURE() << why;
  } else {
    GTEST_SKIP() << why;
  }
}

void OnEachEngine::SetUp() {
  folder_ = MakeTempDir();
  database_ = std::make_unique<TestDatabase>(GetParam(), folder_);
  if (!Ready()) {
    Unavailable(database_->Why());
  }
}

void OnEachEngine::TearDown() {
  database_.reset();  // its connections go with it
  RemoveTree(folder_);
}

std::string TestCluster() {
  const char* url = std::getenv("SIEVEBENCH_TEST_POSTGRES");
  return url == nullptr ? "" : url;
}

std::string EngineName(EngineKind kind) {
  return kind == EngineKind::Sqlite ? "Sqlite" : "Postgres";
}

TestDatabase::TestDatabase(EngineKind kind, const std::string& folder) {
  if (kind == EngineKind::Sqlite) {
    where_ = folder + "/archive.db";
    return;
  }
  const std::string cluster = TestCluster();
  // The cluster URL must name the postgres database; its position lets the name be swapped below.
  const size_t path = cluster.find("/postgres?");
  if (cluster.empty() || path == std::string::npos) {
    why_ = "no PostgreSQL cluster to test on: SIEVEBENCH_TEST_POSTGRES is not postgresql:///postgres?host=...";
    return;
  }
  const std::string name = "sievebench_test_" + std::to_string(getpid()) + "_" + std::to_string(++DatabasesMade);
  // On failure, where_ stays empty so Ready() is false, and dropped_ stays empty so the destructor
  // drops nothing.
  if (why_ = OnCluster("CREATE DATABASE " + name); !why_.empty()) {
    return;
  }
  dropped_ = name;
  where_ = cluster.substr(0, path + 1) + name + cluster.substr(path + 9);
}

TestDatabase::~TestDatabase() {
  if (!dropped_.empty()) {
    OnCluster("DROP DATABASE IF EXISTS " + dropped_ + " WITH (FORCE)");  // a test's leftover connection goes with it
  }
}
