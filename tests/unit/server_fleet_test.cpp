// SPDX-License-Identifier: MIT
// The fleet a catalogue keeps is read again in part (the machines written
// since it was read) or whole (after a machine was removed): either way
// it is the fleet a first read gives, flags of far sweeps included, on
// either engine. And it stands for its period: what a placement reads is
// at most that far behind the archive.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/digest.h"
#include "results/history.h"
#include "results/result_file.h"
#include "server/catalogue.h"
#include "store/store.h"
#include "tests/support/made_up_history.h"
#include "tests/support/test_databases.h"
#include "tests/support/test_files.h"

namespace {

class ServerFleet : public OnEachEngine {
 protected:
  void SetUp() override {
    OnEachEngine::SetUp();
    if (!Ready()) {
      return;
    }
    ASSERT_EQ(archive_.Open(database_->Where(), OpenMode::CreateIfMissing), "");
    bool taken = false;
    ASSERT_EQ(archive_.AddToken("alice", std::string(64, 'a'), "2026-12-11T00:00:00Z", taken), "");
    std::optional<int64_t> alice;
    ASSERT_EQ(archive_.ActiveToken("alice", alice), "");
    alice_ = *alice;
  }
  void Upload(const std::string& label, size_t week, double ms) {
    const SweepResult sweep = MadeUpSweep(label, WeeklyDate(week), {{100000, std::vector<double>(8, ms)}});
    UploadOutcome outcome = UploadOutcome::Added;
    int64_t machine = 0;
    EXPECT_EQ(archive_.Upload(sweep, *Sha256Hex(ResultFileText(sweep)), LevelsOf(sweep), alice_, outcome, machine),
              "");
  }
  // What a fleet says, entry by entry: its machine, sweep, count, flag and levels.
  static std::vector<std::string> Described(const Fleet& fleet) {
    std::vector<std::string> lines;
    for (const CatalogueEntry& entry : fleet.Entries) {
      std::string line = std::to_string(entry.Machine) + " " + entry.Sha256.substr(0, 8) + " " +
                         std::to_string(entry.Sweeps) + (entry.Unconfirmed ? " unconfirmed" : "");
      for (const auto& [at, level] : entry.Levels) {
        line += " " + std::to_string(at.first) + "/" + std::to_string(static_cast<int>(at.second)) + "=" +
                std::to_string(level.LevelMs) + "~" + std::to_string(level.LogSpread);
      }
      lines.push_back(line);
    }
    // The index kept beside them: its peers, typical noise and placements at each level.
    for (const CatalogueEntry& entry : fleet.Entries) {
      for (const auto& [at, level] : entry.Levels) {
        char line[200];
        const Standing standing = fleet.Index->PlaceAmongAll(level, at, &entry);
        std::snprintf(line, sizeof line, "%lld at %u: %zu peers, typical %.6g, %.6f in [%.3f, %.3f]",
                      static_cast<long long>(entry.Machine), at.first, fleet.Index->Peers(at),
                      fleet.Index->Typical(at).value_or(-1), standing.Percent.value_or(-1),
                      standing.LowPercent.value_or(-1), standing.HighPercent.value_or(-1));
        lines.emplace_back(line);
      }
    }
    return lines;
  }

  Archive archive_;
  int64_t alice_ = 0;
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Engines, ServerFleet, testing::Values(EngineKind::Sqlite, EngineKind::Postgres),
                         [](const testing::TestParamInfo<EngineKind>& tested) { return EngineName(tested.param); });

TEST_P(ServerFleet, AFleetReadInPartIsTheFleetReadWhole) {
  Catalogue kept(database_->Where());
  const struct {
    const char* What;
    std::function<void()> Write;
  } steps[] = {
      {"six machines of one CPU",
       [&] {
         for (int index = 0; index < 6; ++index) {
           Upload("near-" + std::to_string(index), 0, 100 + index);
         }
       }},
      {"a far one, flagged", [&] { Upload("far", 0, 1000); }},
      {"a second sweep that bears it out", [&] { Upload("far", 1, 1040); }},
      {"a near one's newer sweep", [&] { Upload("near-2", 1, 99); }},
      {"seven more far ones, which turn the near ones far unwritten",
       [&] {
         for (int index = 0; index < 7; ++index) {
           Upload("crowd-" + std::to_string(index), 0, 1000 + index);
         }
       }},
      {"a sweep deleted", [&] {
         const SweepResult sweep = MadeUpSweep("near-2", WeeklyDate(1), {{100000, std::vector<double>(8, 99)}});
         Deleted outcome{};
         EXPECT_EQ(archive_.DeleteSweep(*Sha256Hex(ResultFileText(sweep)), alice_, outcome), "");
       }},
      {"a machine removed whole",
       [&] {
         Deleted outcome{};
         EXPECT_EQ(archive_.DeleteMachine(1, std::nullopt, outcome), "");
       }},
      {"an old sweep's runs pruned",
       [&] {
         size_t pruned = 0;
         EXPECT_EQ(archive_.PruneRuns(WeeklyDate(1), WeeklyDate(5), pruned), "");
       }},
      {"nothing", [] {}},
  };
  int64_t epoch = -1;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.What);
    step.Write();
    std::shared_ptr<const Fleet> again, whole;
    ASSERT_EQ(kept.CurrentFleet(again), "");  // read in part, where it can be
    Catalogue fresh(database_->Where());
    ASSERT_EQ(fresh.CurrentFleet(whole), "");
    EXPECT_EQ(Described(*again), Described(*whole));
    EXPECT_EQ(again->Epoch, whole->Epoch);
    EXPECT_GE(again->Epoch, epoch);
    epoch = again->Epoch;
  }
}

// Within its period the fleet is not read again, whatever was written;
// past it, it is.
TEST_P(ServerFleet, TheFleetStandsForItsPeriod) {
  Catalogue catalogue(database_->Where());
  catalogue.FleetPeriod(std::chrono::hours(1));
  Upload("lab-a", 0, 100);
  std::shared_ptr<const Fleet> first, second, third;
  ASSERT_EQ(catalogue.CurrentFleet(first), "");
  EXPECT_EQ(first->Entries.size(), 1u);
  Upload("lab-b", 0, 110);
  ASSERT_EQ(catalogue.CurrentFleet(second), "");
  EXPECT_EQ(second, first);  // the same fleet, not read again
  catalogue.FleetPeriod(std::chrono::seconds(0));
  ASSERT_EQ(catalogue.CurrentFleet(third), "");
  EXPECT_EQ(third->Entries.size(), 2u);
}

// Read apart, a request never reads the fleet once there is one, however
// long past its period: the thread that reads it does.
TEST_P(ServerFleet, ReadApartTheFleetIsReadOnlyByItsOwnThread) {
  Catalogue catalogue(database_->Where());
  catalogue.FleetPeriod(std::chrono::seconds(0));
  catalogue.ReadFleetApart();
  Upload("lab-a", 0, 100);
  std::shared_ptr<const Fleet> first, second, third;
  ASSERT_EQ(catalogue.CurrentFleet(first), "");  // none yet: the first request reads it
  EXPECT_EQ(first->Entries.size(), 1u);
  Upload("lab-b", 0, 110);
  ASSERT_EQ(catalogue.CurrentFleet(second), "");
  EXPECT_EQ(second, first);
  ASSERT_EQ(catalogue.ReadFleetNow(), "");
  ASSERT_EQ(catalogue.CurrentFleet(third), "");
  EXPECT_EQ(third->Entries.size(), 2u);
}
