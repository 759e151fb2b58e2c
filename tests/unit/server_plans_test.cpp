// SPDX-License-Identifier: MIT
// Every statement a request runs reads through an index: each one the
// catalogue's requests ran (uploads, pages, the API, placements, deletes)
// is planned again by its engine with the values it ran with, and no plan
// may read a table of the archive's whole (machines, sweeps, levels, runs,
// noise) row by row. PostgreSQL is asked with sequential scans turned
// off, so that it shows an index wherever one serves whatever the table's
// size, and a scan where none does; SQLite plans alike at any size.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "host/digest.h"
#include "results/history.h"
#include "results/result_file.h"
#include "server/catalogue.h"
#include "server/handler.h"
#include "server/metrics.h"
#include "store/store.h"
#include "tests/support/made_up_history.h"
#include "tests/support/test_databases.h"
#include "tests/support/test_files.h"

namespace {

class ServerPlans : public OnEachEngine {
 protected:
  // The plan's lines, as the engine explains the statement with its values.
  std::vector<std::string> Plan(const Engine::Ran& ran) {
    Engine& engine = archive_.Database();
    const bool sqlite = engine.Kind() == EngineKind::Sqlite;
    const auto explain = engine.Prepare((sqlite ? "EXPLAIN QUERY PLAN " : "EXPLAIN ") + ran.Sql);
    for (size_t index = 0; index < ran.Values.size(); ++index) {
      const int at = static_cast<int>(index) + 1;
      const Field& value = ran.Values[index];
      if (const auto* number = std::get_if<int64_t>(&value)) {
        explain->Bind(at, *number);
      } else if (const auto* real = std::get_if<double>(&value)) {
        explain->Bind(at, *real);
      } else if (const auto* text = std::get_if<std::string>(&value)) {
        explain->Bind(at, *text);
      } else {
        explain->BindNull(at);
      }
    }
    std::vector<std::string> lines;
    StepResult step = StepResult::Row;
    while ((step = explain->Step()) == StepResult::Row) {
      lines.push_back(explain->Text(sqlite ? 3 : 0));
    }
    EXPECT_EQ(step, StepResult::Done) << ran.Sql << ": " << engine.Failure();
    return lines;
  }

  Archive archive_;
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Engines, ServerPlans, testing::Values(EngineKind::Sqlite, EngineKind::Postgres),
                         [](const testing::TestParamInfo<EngineKind>& tested) { return EngineName(tested.param); });

TEST_P(ServerPlans, EveryStatementARequestRunsReadsThroughAnIndex) {
  if (!Ready()) {
    return;
  }
  ASSERT_EQ(archive_.Open(database_->Where(), OpenMode::CreateIfMissing), "");
  const std::string secret = "sbt_" + std::string(64, 'a');
  bool taken = false;
  ASSERT_EQ(archive_.AddToken("alice", *Sha256Hex(secret), "2026-12-11T00:00:00Z", taken), "");
  std::optional<int64_t> alice;
  ASSERT_EQ(archive_.ActiveToken("alice", alice), "");
  const auto file = [](const std::string& label, size_t week, double ms) {
    SweepResult sweep = MadeUpSweep(label, WeeklyDate(week), {{100000, std::vector<double>(8, ms)}});
    sweep.Host.Cpu = label.back() % 2 == 0 ? "CPU even" : "CPU odd";
    return sweep;
  };
  std::vector<SweepResult> sweeps;
  for (int machine = 0; machine < 40; ++machine) {
    for (size_t week = 0; week < 3; ++week) {
      sweeps.push_back(file("lab-" + std::to_string(machine), week, 100 + machine + static_cast<double>(week)));
    }
  }
  std::vector<ImportItem> items;
  for (const SweepResult& sweep : sweeps) {
    items.push_back({&sweep, *Sha256Hex(ResultFileText(sweep)), LevelsOf(sweep), Imported::Added});
  }
  ASSERT_EQ(archive_.AddAll(items, alice), "");
  ASSERT_EQ(archive_.AfterImport(), "");
  bool found = false;
  ASSERT_EQ(archive_.FindFleetSteps(found), "");

  Catalogue catalogue(database_->Where());
  Metrics metrics;
  Handler handler(catalogue, metrics, false, 30);
  const auto send = [&](const std::string& method, const std::string& target, const std::string& body = "") {
    return handler.Handle({method, target, "Bearer " + secret, "application/json", "192.0.2.7", body, ""});
  };
  ASSERT_EQ(send("GET", "/").Status, 200u);  // the fleet's first read, of every machine, is no request's
  std::string problem;
  Archive* connection = catalogue.Connection(problem);
  ASSERT_NE(connection, nullptr) << problem;
  std::map<std::string, Engine::Ran> ran;
  connection->Database().Watch([&](const Engine::Ran& one) { ran.try_emplace(one.Sql, one); });

  const std::string uploaded = ResultFileText(file("lab-7", 3, 108));
  const std::string sha = *Sha256Hex(uploaded);
  const std::string older = *Sha256Hex(ResultFileText(sweeps[0]));
  const nlohmann::json page = nlohmann::json::parse(send("GET", "/api/v1/machines?sort=cores").Body);
  ASSERT_TRUE(page["next"].is_null());  // 40 machines: one page; the cursor's own statement is read below
  const struct {
    std::string Method, Target, Body;
    unsigned Status;
  } requests[] = {
      {"POST", "/api/v1/sweeps", uploaded, 201},
      {"GET", "/", "", 200},
      {"GET", "/?sort=last&desc=1&q=LAB-1", "", 200},
      {"GET", "/?cpu=CPU+even&sort=cpu", "", 200},
      {"GET", "/?sort=sweeps&after=%5B%22%22%2C3%2C%22lab-20%22%2C21%5D", "", 200},
      {"GET", "/api/v1/machines?sort=arch&after=%5B%22x86_64%22%2C0%2C%22lab-3%22%2C4%5D", "", 200},
      {"GET", "/api/v1/machines?after=%5B%22%22%2C0%2C%22lab-3%22%2C4%5D&desc=1", "", 200},
      {"GET", "/machine/8", "", 200},
      {"GET", "/api/v1/machines/8/history", "", 200},
      {"GET", "/sweep/" + sha, "", 200},
      {"GET", "/api/v1/sweeps/" + sha, "", 200},
      {"GET", "/api/v1/sweeps/" + sha + "/placement", "", 200},
      {"GET", "/cpu?name=CPU+odd", "", 200},
      {"POST", "/api/v1/place", uploaded, 200},
      {"DELETE", "/api/v1/sweeps/" + older, "", 204},
      {"GET", "/", "", 200},
      // Last: after a machine removed whole, the next fleet read reads every machine, once.
      {"DELETE", "/api/v1/machines/2", "", 204},
  };
  for (const auto& request : requests) {
    EXPECT_EQ(send(request.Method, request.Target, request.Body).Status, request.Status) << request.Target;
  }
  connection->Database().Watch(nullptr);
  ASSERT_GT(ran.size(), 20u);

  if (GetParam() == EngineKind::Postgres) {
    ASSERT_EQ(archive_.Database().Run("SET enable_seqscan = off"), "");
  }
  // Tables whose rows grow with the catalogue; the others hold a row or a
  // few (the generation, the fleet's steps, the schema's version).
  const std::regex scan(GetParam() == EngineKind::Sqlite
                            ? R"(^SCAN (machines|sweeps|levels|runs|noise|tokens|m|s|l|w|p|n)\b(?! USING))"
                            : R"(Seq Scan on (machines|sweeps|levels|runs|noise|tokens)\b)");
  std::set<std::string> scanned;
  for (const auto& [sql, one] : ran) {
    for (const std::string& line : Plan(one)) {
      if (std::regex_search(line, scan)) {
        scanned.insert(line + "  <-  " + sql);
      }
    }
  }
  EXPECT_TRUE(scanned.empty()) << [&] {
    std::string all;
    for (const std::string& one : scanned) {
      all += one + "\n";
    }
    return all;
  }();
}
