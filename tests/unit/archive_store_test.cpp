// SPDX-License-Identifier: MIT
// The archive's database, on each engine: imports once per file, alone or
// many in one transaction, checkpoints completed, machines told apart by
// their identity, the first schema migrated, a sweep exported as it was
// imported, an archive copied between the engines without a loss; the
// made-up archives whose steps are known, found through the whole store;
// and, for SQLite's files, files that are no archive refused.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "store/schema.h"
#include "store/store.h"
#include "host/digest.h"
#include "results/comparison.h"
#include "results/history.h"
#include "results/phases.h"
#include "results/result_file.h"
#include "results/sweep_noise.h"
#include "views/history.h"
#include "tests/support/made_up_history.h"
#include "tests/support/test_databases.h"
#include "tests/support/test_files.h"

namespace {

class ArchiveStore : public OnEachEngine {
 protected:
  void SetUp() override {
    OnEachEngine::SetUp();
    path_ = database_->Where();
  }

  // Imports `result` into the open archive, as add does after its checks.
  Imported Add(Archive& archive, const SweepResult& result) {
    const std::string text = ResultFileText(result);
    Imported outcome = Imported::Added;
    EXPECT_EQ(archive.Add(result, *Sha256Hex(text), LevelsOf(result), outcome), "");
    return outcome;
  }
  History Read(Archive& archive, const HistoryQuery& query = {}) {
    std::vector<ArchivedMachine> machines;
    std::vector<std::vector<ArchivedSweep>> sweeps;
    std::vector<SeriesInput> series;
    EXPECT_EQ(archive.HistoryInputs(query, machines, sweeps, series), "");
    return BuildHistory(machines, sweeps, series, ChangeAlpha);
  }
  std::string path_;
};

// SQLite's own files: what is no archive, and the switch to WAL.
class ArchiveFile : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeTempDir();
    path_ = folder_ + "/archive.db";
  }
  void TearDown() override { RemoveTree(folder_); }
  std::string folder_;
  std::string path_;
};

SweepResult Sweep(const std::string& label, size_t week, std::vector<double> times) {
  return MadeUpSweep(label, WeeklyDate(week), {{100000, std::move(times)}});
}

const std::vector<double> Steady = {100, 101, 99, 100, 102, 100, 101, 99};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Engines, ArchiveStore, testing::Values(EngineKind::Sqlite, EngineKind::Postgres),
                         [](const testing::TestParamInfo<EngineKind>& tested) { return EngineName(tested.param); });

TEST_P(ArchiveStore, AFileImportsOnceAndACheckpointGivesWayToItsWholeSweep) {
  Archive archive;
  ASSERT_EQ(archive.Open(path_, OpenMode::CreateIfMissing), "");
  EXPECT_EQ(archive.StoredVersion(), SchemaVersion);
  const SweepResult whole = Sweep("lab", 0, Steady);
  SweepResult checkpoint = whole;
  checkpoint.Complete = false;
  checkpoint.Runs.resize(3);
  EXPECT_EQ(Add(archive, checkpoint), Imported::Added);
  EXPECT_EQ(Add(archive, checkpoint), Imported::AlreadyThere);
  EXPECT_EQ(Add(archive, whole), Imported::Completed);
  EXPECT_EQ(Add(archive, whole), Imported::AlreadyThere);
  EXPECT_EQ(Add(archive, checkpoint), Imported::Superseded);  // a whole sweep stays whole
  std::vector<MachineEntry> machines;
  ASSERT_EQ(archive.Machines(machines), "");
  ASSERT_EQ(machines.size(), 1u);
  EXPECT_EQ(machines[0].Sweeps, 1u);
  SweepResult exported;
  ASSERT_EQ(archive.Export("lab", "2026-01-05", exported), "");
  EXPECT_EQ(exported.Runs, whole.Runs);
  EXPECT_TRUE(exported.Complete);
  EXPECT_TRUE(FindTampering(exported).empty());
}

// An archive is put in WAL mode by its first import, which needs the file
// to itself, and SQLite does not wait for that by its busy timeout: an
// import that met another import's write just then failed at once with
// "database is locked". It waits for the write to end now.
TEST_F(ArchiveFile, TheSwitchToWalWaitsForAnotherImportsWrite) {
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
  // A file begun by another import, still in its first journal mode, and
  // that import about to write.
  const std::string stamp = "PRAGMA application_id = " + std::to_string(ArchiveApplicationId) +
                            "; BEGIN IMMEDIATE";
  ASSERT_EQ(sqlite3_exec(other, stamp.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  std::thread writeEnds([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  Archive archive;
  const std::string problem = archive.Open(path_, OpenMode::CreateIfMissing);
  writeEnds.join();
  sqlite3_close(other);
  EXPECT_EQ(problem, "");
  const SweepResult result = Sweep("lab", 0, Steady);
  Imported outcome = Imported::Added;
  EXPECT_EQ(archive.Add(result, *Sha256Hex(ResultFileText(result)), LevelsOf(result), outcome), "");
  EXPECT_EQ(outcome, Imported::Added);
}

TEST_P(ArchiveStore, AMachineIsItsLabelWithItsProcessorCoresAndArchitecture) {
  Archive archive;
  ASSERT_EQ(archive.Open(path_, OpenMode::CreateIfMissing), "");
  SweepResult base = Sweep("lab", 0, Steady);
  auto changed = [&](size_t week, auto change) {
    SweepResult result = Sweep("lab", week, Steady);
    change(result);
    return result;
  };
  Add(archive, base);
  Add(archive, changed(1, [](SweepResult&) {}));                                  // the same machine
  Add(archive, changed(2, [](SweepResult& r) { r.Host.Kernel = "6.8.0"; }));      // still the same
  Add(archive, changed(3, [](SweepResult& r) { r.Label = "lab2"; }));             // relabelled
  Add(archive, changed(4, [](SweepResult& r) { r.Host.Cores = 8; }));             // replaced
  Add(archive, changed(5, [](SweepResult& r) { r.Host.Cpu = "Another CPU"; }));  // replaced
  Add(archive, changed(6, [](SweepResult& r) { r.Host.Arch = "aarch64"; }));      // replaced
  std::vector<MachineEntry> machines;
  ASSERT_EQ(archive.Machines(machines), "");
  ASSERT_EQ(machines.size(), 5u);
  EXPECT_EQ(machines[0].Identity.Label, "lab");
  EXPECT_EQ(machines[0].Sweeps, 3u);
  EXPECT_EQ(machines[0].First, WeeklyDate(0));
  EXPECT_EQ(machines[0].Last, WeeklyDate(2));
}

TEST_P(ArchiveStore, TheFirstSchemaIsMigratedWithItsSweepsLevels) {
  // An archive as the first schema wrote it: sweeps and runs, no levels.
  const SweepResult result = Sweep("old", 0, Steady);
  {
    std::string problem;
    const std::unique_ptr<Engine> engine = OpenEngine(path_, true, problem);
    ASSERT_TRUE(engine) << problem;
    ASSERT_EQ(engine->Run(SchemaStep(GetParam(), 1)), "");
    ASSERT_EQ(engine->WriteVersion(1), "");
    SweepResult header = result;
    header.Runs.clear();
    std::string sql = "INSERT INTO machines VALUES (1, 'old', 'Made-up CPU', 4, 'x86_64');"
                      "INSERT INTO sweeps VALUES (1, 1, 'digest', '" + result.Date + "', 1, '";
    for (const char c : ResultFileText(header)) {
      sql += c == '\'' ? std::string("''") : std::string(1, c);
    }
    sql += "');";
    for (size_t run = 0; run < result.Runs.size(); ++run) {
      const uint32_t ms = result.Runs[run].Values.CountMs;
      sql += "INSERT INTO runs VALUES (1, " + std::to_string(run) + ", 100000, " + std::to_string(run + 1) + ", 0, " +
             std::to_string(run + 1) + ", " + std::to_string(run + 1) + ", 'default', 1, 0, 0, " + std::to_string(ms) +
             ", " + std::to_string(ms) + ", 9592, " + std::to_string(ExpectedLoopCounter(100000)) + ", 1, 0, '');";
    }
    ASSERT_EQ(engine->Run(sql), "");
    ASSERT_EQ(engine->FollowIds("machines"), "");
    ASSERT_EQ(engine->FollowIds("sweeps"), "");
  }
  Archive archive;
  ASSERT_EQ(archive.Open(path_, OpenMode::Existing), "");
  EXPECT_EQ(archive.StoredVersion(), SchemaVersion);  // through version 2 to the newest
  const History history = Read(archive);
  ASSERT_EQ(history.Series.size(), 4u);  // one per phase at the one limit
  const HistorySeries& total = history.Series.back();
  EXPECT_EQ(total.Input.Phase, TimedPhase::Total);
  ASSERT_EQ(total.Input.Points.size(), 1u);
  // Steady's 8 times sorted: 99 99 100 100 100 101 101 102, median 100.
  EXPECT_EQ(total.Input.Points[0].MedianMs, 100);
  EXPECT_EQ(total.Input.Points[0].Runs, 8u);
  EXPECT_EQ(total.Input.Points[0].HalvesLogShift, HalvesShift(Steady, 1));
  SweepResult exported;
  ASSERT_EQ(archive.Export("old", result.Date, exported), "");
  EXPECT_EQ(exported.Runs, result.Runs);
  // What the catalogue reads of each machine is made for its old sweeps too.
  std::vector<CatalogueMachine> machines;
  ASSERT_EQ(archive.CatalogueMachines(machines), "");
  ASSERT_EQ(machines.size(), 1u);
  EXPECT_EQ(machines[0].Sweeps, 1u);
  EXPECT_EQ(machines[0].First, result.Date);
  EXPECT_EQ(machines[0].Last, result.Date);
  std::vector<LatestSweep> latest;
  ASSERT_EQ(archive.LatestSweeps(latest), "");
  ASSERT_EQ(latest.size(), 1u);
  EXPECT_EQ(latest[0].Sha256, "digest");
  // What version 5 keeps: each machine changed at the generation it was
  // migrated at, listed by its orders' indexes; no run pruned; the fleet's
  // steps never found yet, and found once asked.
  ArchiveMarks marks;
  ASSERT_EQ(archive.Marks(marks), "");
  EXPECT_EQ(machines[0].Version, marks.Generation);
  EXPECT_EQ(marks.FleetFound, -1);
  std::vector<CatalogueMachine> page;
  bool more = true;
  ASSERT_EQ(archive.MachinesPage({"OL", "", MachineOrder::Last, true, std::nullopt}, 10, page, more), "");
  ASSERT_EQ(page.size(), 1u);
  EXPECT_FALSE(more);
  StoredSweep stored;
  bool found = false;
  ASSERT_EQ(archive.SweepOf("digest", stored, found), "");
  EXPECT_TRUE(found);
  EXPECT_FALSE(stored.RunsPruned);
  EXPECT_EQ(stored.Result.Runs, result.Runs);
  ASSERT_EQ(archive.FindFleetSteps(found), "");
  EXPECT_TRUE(found);
}

// What the catalogue reads of each machine (its sweeps' count, first and
// last dates, latest complete sweep) is kept as data: after each write of
// sweeps it is what counting its sweeps gives.
TEST_P(ArchiveStore, EachMachinesSummaryFollowsEveryWriteOfItsSweeps) {
  Archive archive;
  ASSERT_EQ(archive.Open(path_, OpenMode::CreateIfMissing), "");
  bool taken = false;
  ASSERT_EQ(archive.AddToken("alice", std::string(64, 'a'), "2026-12-11T00:00:00Z", taken), "");
  std::vector<TokenEntry> tokens;
  ASSERT_EQ(archive.Tokens(tokens), "");
  const int64_t alice = tokens[0].Id;
  SweepResult checkpoint = Sweep("lab", 3, Steady);
  checkpoint.Complete = false;
  checkpoint.Runs.resize(3);
  const SweepResult week0 = Sweep("lab", 0, Steady), week1 = Sweep("lab", 1, Steady), week3 = Sweep("lab", 3, Steady);
  const auto upload = [&](const SweepResult& sweep) {
    UploadOutcome outcome = UploadOutcome::Added;
    int64_t machine = 0;
    EXPECT_EQ(archive.Upload(sweep, *Sha256Hex(ResultFileText(sweep)), LevelsOf(sweep), alice, outcome, machine), "");
  };
  const auto erase = [&](const SweepResult& sweep) {
    Deleted outcome = Deleted::NotFound;
    EXPECT_EQ(archive.DeleteSweep(*Sha256Hex(ResultFileText(sweep)), alice, outcome), "");
  };
  const struct {
    const char* What;
    std::function<void()> Write;
    size_t Sweeps;
    std::string First, Last;
    const SweepResult* Latest;
  } steps[] = {
      {"a first sweep", [&] { upload(week1); }, 1, WeeklyDate(1), WeeklyDate(1), &week1},
      {"an older one", [&] { upload(week0); }, 2, WeeklyDate(0), WeeklyDate(1), &week1},
      {"a newer checkpoint", [&] { upload(checkpoint); }, 3, WeeklyDate(0), WeeklyDate(3), &week1},
      {"its whole sweep", [&] { upload(week3); }, 3, WeeklyDate(0), WeeklyDate(3), &week3},
      {"the latest deleted", [&] { erase(week3); }, 2, WeeklyDate(0), WeeklyDate(1), &week1},
      {"the oldest deleted", [&] { erase(week0); }, 1, WeeklyDate(1), WeeklyDate(1), &week1},
  };
  for (const auto& step : steps) {
    step.Write();
    std::vector<CatalogueMachine> machines;
    ASSERT_EQ(archive.CatalogueMachines(machines), "");
    ASSERT_EQ(machines.size(), 1u) << step.What;
    EXPECT_EQ(machines[0].Sweeps, step.Sweeps) << step.What;
    EXPECT_EQ(machines[0].First, step.First) << step.What;
    EXPECT_EQ(machines[0].Last, step.Last) << step.What;
    std::vector<LatestSweep> latest;
    ASSERT_EQ(archive.LatestSweeps(latest), "");
    ASSERT_EQ(latest.size(), 1u) << step.What;
    EXPECT_EQ(latest[0].Sha256, *Sha256Hex(ResultFileText(*step.Latest))) << step.What;
    EXPECT_EQ(latest[0].Sweeps, step.Sweeps) << step.What;
  }
  erase(week1);
  std::vector<CatalogueMachine> machines;
  ASSERT_EQ(archive.CatalogueMachines(machines), "");
  EXPECT_TRUE(machines.empty());  // a machine of no sweeps is listed nowhere
  std::vector<LatestSweep> latest;
  ASSERT_EQ(archive.LatestSweeps(latest), "");
  EXPECT_TRUE(latest.empty());
}

TEST_F(ArchiveFile, WhatIsNoArchiveIsRefusedWithAReason) {
  struct Case {
    const char* Name;
    std::string Bytes;
    const char* Says;
  };
  std::string corrupt;
  {
    Archive archive;
    ASSERT_EQ(archive.Open(path_, OpenMode::CreateIfMissing), "");
    for (size_t week = 0; week < 40; ++week) {
      const SweepResult result = Sweep("lab", week, Steady);
      Imported outcome = Imported::Added;
      ASSERT_EQ(archive.Add(result, *Sha256Hex(ResultFileText(result)), LevelsOf(result), outcome), "");
    }
  }
  corrupt = ReadWholeFile(path_);
  for (size_t at = 4096; at + 4096 <= corrupt.size(); at += 4096) {
    corrupt.replace(at + 8, 64, std::string(64, '\xA5'));  // every page past the first, its header struck
  }
  const Case cases[] = {
      {"text.db", "hello, I am not a database\n", "not a sievebench archive"},
      {"corrupt.db", corrupt, "corrupt"},
  };
  for (const Case& c : cases) {
    const std::string path = folder_ + "/" + c.Name;
    std::ofstream(path, std::ios::binary) << c.Bytes;
    Archive archive;
    std::string problem = archive.Open(path, OpenMode::Existing);
    if (problem.empty()) {
      std::vector<ArchivedMachine> machines;
      std::vector<std::vector<ArchivedSweep>> sweeps;
      std::vector<SeriesInput> series;
      problem = archive.HistoryInputs({}, machines, sweeps, series);
    }
    EXPECT_NE(problem.find(c.Says), std::string::npos) << c.Name << ": " << problem;
  }
  // Another program's database, and a newer schema than this program's.
  const std::string other = folder_ + "/other.db";
  const std::string newer = folder_ + "/newer.db";
  const std::string later = "PRAGMA application_id = " + std::to_string(ArchiveApplicationId) + "; PRAGMA user_version = 9";
  for (const auto& [path, sql] : {std::pair{other, std::string("CREATE TABLE notes(text)")}, std::pair{newer, later}}) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  Archive first;
  EXPECT_NE(first.Open(other, OpenMode::Existing).find("not a sievebench archive"), std::string::npos);
  Archive second;
  EXPECT_NE(second.Open(newer, OpenMode::Existing).find("newer than this program's"), std::string::npos);
  Archive missing;
  EXPECT_NE(missing.Open(folder_ + "/missing.db", OpenMode::Existing), "");
}

// The made-up archives of the cases, through the store: each step
// at its sweep (within one), with its sign and its size inside its interval,
// and nothing on the steady and the noisy machine.
TEST_P(ArchiveStore, MadeUpArchivesShowTheirKnownSteps) {
  Archive archive;
  ASSERT_EQ(archive.Open(path_, OpenMode::CreateIfMissing), "");
  struct MadeUpMachine {
    std::string Label;
    std::vector<std::pair<size_t, double>> Steps;
    double Spell;
  };
  // Every machine but "noisy" 5 % faster from sweep 8; "slower" 8 % slower
  // again from sweep 14, with a new kernel; "noisy" meets spells of 5 %.
  const std::vector<MadeUpMachine> machines = {{"slower", {{8, 0.95}, {14, 1.08}}, 0.015},
                                         {"fleet1", {{8, 0.95}}, 0.015},
                                         {"fleet2", {{8, 0.95}}, 0.015},
                                         {"fleet3", {{8, 0.95}}, 0.015},
                                         {"steady", {}, 0.015},
                                         {"noisy", {}, 0.05}};
  for (size_t index = 0; index < machines.size(); ++index) {
    HistoryShape shape;
    shape.Sweeps = 20;
    shape.Steps = machines[index].Steps;
    shape.SpellSpread = machines[index].Spell;
    shape.Seed = 7 + index;
    const std::vector<std::vector<double>> times = MadeUpTimes(shape);
    for (size_t week = 0; week < times.size(); ++week) {
      SweepResult result = Sweep(machines[index].Label, week, times[week]);
      if (machines[index].Label == "slower" && week >= 14) {
        result.Host.Kernel = "6.8.0";
      }
      Add(archive, result);
    }
  }
  const History history = Read(archive, {std::nullopt, std::nullopt, TimedPhase::Total, std::nullopt});
  ASSERT_EQ(history.Fleet.size(), 1u);
  EXPECT_EQ(history.Fleet[0].Machines.size(), 4u);  // all but the noisy and the steady one
  const int64_t fleetDay = *UtcSeconds(history.Fleet[0].Date);
  EXPECT_LE(std::llabs(fleetDay - *UtcSeconds(WeeklyDate(8))), 7 * 86400);
  EXPECT_NEAR(history.Fleet[0].ChangePercent, -5, 1.5);
  for (const HistorySeries& series : history.Series) {
    const std::string& label = history.Machines[series.Input.Machine].Label;
    if (series.Input.Phase != TimedPhase::Total) {
      continue;
    }
    if (label == "steady" || label == "noisy") {
      EXPECT_TRUE(series.Changes.empty()) << label;
      continue;
    }
    const std::vector<std::pair<size_t, double>>& steps =
        std::find_if(machines.begin(), machines.end(), [&](const MadeUpMachine& m) { return m.Label == label; })->Steps;
    ASSERT_EQ(series.Changes.size(), steps.size()) << label;
    for (size_t index = 0; index < steps.size(); ++index) {
      const HistoryChange& change = series.Changes[index];
      const double percent = (steps[index].second - 1) * 100;
      EXPECT_LE(std::llabs(*UtcSeconds(change.Date) - *UtcSeconds(WeeklyDate(steps[index].first))), 7 * 86400) << label;
      EXPECT_LE(change.Found.LowPercent, percent) << label;
      EXPECT_GE(change.Found.HighPercent, percent) << label;
      EXPECT_EQ(change.Fleet.has_value(), index == 0) << label;  // the first step is the fleet's
    }
  }
  for (const HistorySeries& series : history.Series) {
    if (history.Machines[series.Input.Machine].Label == "slower") {
      ASSERT_EQ(OwnChanges(series).size(), 1u);
      EXPECT_EQ(OwnChanges(series)[0]->ConditionsChanged, std::vector<std::string>{"kernel 6.1.0 \u2192 6.8.0"});
    }
  }
}

// A machine's history from its own sweeps and the fleet's steps as kept
// reads as the history of every machine kept to that machine's series,
// once the steps were found at the archive's generation; they are found
// again only once it moved.
TEST_P(ArchiveStore, AMachinesOwnHistoryWithTheKeptStepsIsTheFleetsHistoryOfIt) {
  Archive archive;
  ASSERT_EQ(archive.Open(path_, OpenMode::CreateIfMissing), "");
  const char* const labels[] = {"slower", "fleet1", "fleet2", "steady"};
  for (size_t index = 0; index < std::size(labels); ++index) {
    HistoryShape shape;
    shape.Sweeps = 16;
    shape.Steps = index == 3 ? std::vector<std::pair<size_t, double>>{} : std::vector<std::pair<size_t, double>>{{8, 0.95}};
    if (index == 0) {
      shape.Steps.emplace_back(12, 1.08);
    }
    shape.Seed = 3 + index;
    const std::vector<std::vector<double>> times = MadeUpTimes(shape);
    for (size_t week = 0; week < times.size(); ++week) {
      SweepResult result = Sweep(labels[index], week, times[week]);
      result.Host.Kernel = index == 0 && week >= 12 ? "6.8.0" : "6.1.0";
      Add(archive, result);
    }
  }
  bool found = false;
  ASSERT_EQ(archive.FindFleetSteps(found), "");
  EXPECT_TRUE(found);
  ASSERT_EQ(archive.FindFleetSteps(found), "");
  EXPECT_FALSE(found);  // nothing moved since
  std::vector<KeptFleetStep> kept;
  int64_t foundAt = -1;
  ASSERT_EQ(archive.KeptFleetSteps(kept, foundAt), "");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].Members.size(), 3u);
  std::vector<CatalogueMachine> machines;
  ASSERT_EQ(archive.CatalogueMachines(machines), "");
  for (const CatalogueMachine& machine : machines) {
    SCOPED_TRACE(machine.Identity.Label);
    History whole = Read(archive, {std::nullopt, std::nullopt, std::nullopt, machine.Id});
    std::erase_if(whole.Series, [&](const HistorySeries& one) {
      return whole.Machines[one.Input.Machine].Label != machine.Identity.Label;
    });
    ArchivedMachine identity;
    std::vector<ArchivedSweep> sweeps;
    std::vector<SeriesInput> series;
    ASSERT_EQ(archive.MachineHistoryInputs(machine.Id, identity, sweeps, series, found), "");
    ASSERT_TRUE(found);
    const History own = BuildMachineHistory(identity, sweeps, series, ChangeAlpha, kept);
    EXPECT_EQ(HistoryJson(own, "test"), HistoryJson(whole, "test"));
    EXPECT_EQ(HistoryMarkdown(own), HistoryMarkdown(whole));
  }
  Add(archive, Sweep("steady", 20, Steady));
  ASSERT_EQ(archive.FindFleetSteps(found), "");
  EXPECT_TRUE(found);
}

// Many files in one transaction: duplicates and a checkpoint with its
// whole sweep among them, each with the outcome it has alone.
TEST_P(ArchiveStore, ManyFilesGoInAsOneTransaction) {
  Archive archive;
  ASSERT_EQ(archive.Open(path_, OpenMode::CreateIfMissing), "");
  const SweepResult first = Sweep("lab", 0, Steady);
  const SweepResult second = Sweep("lab", 1, Steady);
  SweepResult checkpoint = Sweep("lab", 2, Steady);
  checkpoint.Complete = false;
  checkpoint.Runs.resize(3);
  const SweepResult whole = Sweep("lab", 2, Steady);
  const SweepResult other = Sweep("other", 0, Steady);
  const SweepResult* files[] = {&first, &second, &first, &checkpoint, &whole, &checkpoint, &other};
  const Imported outcomes[] = {Imported::Added,     Imported::Added,      Imported::AlreadyThere, Imported::Added,
                               Imported::Completed, Imported::Superseded, Imported::Added};
  std::vector<ImportItem> items;
  for (const SweepResult* file : files) {
    items.push_back({file, *Sha256Hex(ResultFileText(*file)), LevelsOf(*file), Imported::Added});
  }
  ASSERT_EQ(archive.AddAll(items), "");
  for (size_t index = 0; index < items.size(); ++index) {
    EXPECT_EQ(items[index].Outcome, outcomes[index]) << index;
  }
  SweepResult exported;
  ASSERT_EQ(archive.Export("lab", whole.Date, exported), "");
  EXPECT_EQ(exported.Runs, whole.Runs);
  std::vector<MachineEntry> machines;
  ASSERT_EQ(archive.Machines(machines), "");
  ASSERT_EQ(machines.size(), 2u);
  EXPECT_EQ(machines[0].Sweeps, 3u);

  // Batches that meet only what the archive held before them: files held
  // already, a whole sweep whose checkpoint was archived alone, new ones.
  SweepResult later = Sweep("lab", 5, Steady);
  later.Complete = false;
  later.Runs.resize(2);
  ASSERT_EQ(Add(archive, later), Imported::Added);
  const SweepResult laterWhole = Sweep("lab", 5, Steady), sixth = Sweep("lab", 6, Steady),
                    seventh = Sweep("lab", 7, Steady), stranger = Sweep("stranger", 7, Steady);
  const struct {
    std::vector<const SweepResult*> Files;
    std::vector<Imported> Outcomes;
  } batches[] = {
      {{&sixth, &first, &stranger}, {Imported::Added, Imported::AlreadyThere, Imported::Added}},
      {{&laterWhole, &seventh, &second}, {Imported::Completed, Imported::Added, Imported::AlreadyThere}},
      {{&sixth, &seventh}, {Imported::AlreadyThere, Imported::AlreadyThere}},
  };
  for (const auto& batch : batches) {
    std::vector<ImportItem> more;
    for (const SweepResult* file : batch.Files) {
      more.push_back({file, *Sha256Hex(ResultFileText(*file)), LevelsOf(*file), Imported::Added});
    }
    ASSERT_EQ(archive.AddAll(more), "");
    for (size_t index = 0; index < more.size(); ++index) {
      EXPECT_EQ(more[index].Outcome, batch.Outcomes[index]) << index;
    }
  }
  ASSERT_EQ(archive.Export("lab", laterWhole.Date, exported), "");
  EXPECT_EQ(exported.Runs, laterWhole.Runs);
  ASSERT_EQ(archive.Export("stranger", stranger.Date, exported), "");
  EXPECT_EQ(exported.Runs, stranger.Runs);
  machines.clear();
  ASSERT_EQ(archive.Machines(machines), "");
  ASSERT_EQ(machines.size(), 3u);
  EXPECT_EQ(machines[0].Sweeps, 6u);
}

// An archive with every kind of row (tokens, an owner, a writer, NULLs,
// levels, a generation past 0) copied from SQLite to PostgreSQL and back
// holds the same rows, byte for byte, and goes on as the original does.
TEST(ArchiveCopy, BothWaysLosesNothing) {
  const std::string folder = MakeTempDir();
  TestDatabase server(EngineKind::Postgres, folder);
  if (server.Where().empty()) {
    RemoveTree(folder);
    Unavailable(server.Why());
    return;
  }
  Archive original, middle, back;
  ASSERT_EQ(original.Open(folder + "/original.db", OpenMode::CreateIfMissing), "");
  bool taken = false;
  ASSERT_EQ(original.AddToken("alice", std::string(64, 'a'), "2026-12-11T00:00:00Z", taken), "");
  std::vector<TokenEntry> tokens;
  ASSERT_EQ(original.Tokens(tokens), "");
  SweepResult hostile = Sweep("tab\there 'quoted' \"and\" \\back\nslash", 0, Steady);
  hostile.Runs[2].Problems = "line\nend\ttab";
  UploadOutcome outcome = UploadOutcome::Added;
  int64_t machine = 0;
  ASSERT_EQ(original.Upload(hostile, *Sha256Hex(ResultFileText(hostile)), LevelsOf(hostile), tokens[0].Id, outcome,
                            machine),
            "");
  for (size_t week = 1; week < 4; ++week) {
    const SweepResult result = Sweep("lab", week, {100.25, 101, 99, 100, 102, 100, 101, 99});
    Imported imported = Imported::Added;
    ASSERT_EQ(original.Add(result, *Sha256Hex(ResultFileText(result)), LevelsOf(result), imported), "");
  }
  bool found = false;
  ASSERT_EQ(original.RevokeToken("alice", "2026-12-12T00:00:00Z", found), "");
  ASSERT_EQ(middle.Open(server.Where(), OpenMode::CreateIfMissing), "");
  ASSERT_EQ(back.Open(folder + "/back.db", OpenMode::CreateIfMissing), "");
  ASSERT_EQ(original.CopyTo(middle), "");
  ASSERT_EQ(middle.CopyTo(back), "");
  const std::string dump = original.Dump();
  EXPECT_EQ(middle.Dump(), dump);
  EXPECT_EQ(back.Dump(), dump);
  EXPECT_NE(dump.find("\"tab\there 'quoted' \\\"and\\\" \\\\back\nslash\""), std::string::npos) << dump;
  // A copy is no place to copy into; the copies take new sweeps after the old ones' ids.
  EXPECT_NE(original.CopyTo(back).find("holds an archive already"), std::string::npos);
  const SweepResult later = Sweep("lab", 9, Steady);
  for (Archive* archive : {&original, &middle, &back}) {
    Imported imported = Imported::Added;
    ASSERT_EQ(archive->Add(later, *Sha256Hex(ResultFileText(later)), LevelsOf(later), imported), "");
  }
  EXPECT_EQ(middle.Dump(), original.Dump());
  EXPECT_EQ(back.Dump(), original.Dump());
  RemoveTree(folder);
}

// The noise kept beside each machine's sweeps is the noise its history
// finds, after imports one by one and many at once, an upload and a delete.
TEST_P(ArchiveStore, EachMachinesNoiseIsKeptAsItsHistoryFindsIt) {
  Archive archive;
  ASSERT_EQ(archive.Open(path_, OpenMode::CreateIfMissing), "");
  HistoryShape shape;
  shape.Sweeps = 12;
  shape.Steps = {{6, 1.08}};
  const std::vector<std::vector<double>> times = MadeUpTimes(shape);
  std::vector<SweepResult> files;
  for (size_t week = 0; week < times.size(); ++week) {
    files.push_back(Sweep("stepped", week, times[week]));
    files.push_back(Sweep("steady", week, Steady));
  }
  std::vector<ImportItem> items;
  for (size_t index = 0; index + 4 < files.size(); ++index) {
    items.push_back({&files[index], *Sha256Hex(ResultFileText(files[index])), LevelsOf(files[index]), Imported::Added});
  }
  ASSERT_EQ(archive.AddAll(items), "");
  for (size_t index = files.size() - 4; index + 1 < files.size(); ++index) {
    Add(archive, files[index]);
  }
  // The imported machine given to a token, whose upload and delete follow.
  bool taken = false;
  std::vector<TokenEntry> tokens;
  ASSERT_EQ(archive.AddToken("alice", std::string(64, 'a'), "2026-12-11T00:00:00Z", taken), "");
  ASSERT_EQ(archive.Tokens(tokens), "");
  std::optional<int64_t> steady;
  ASSERT_EQ(archive.MachineOf({"steady", files.back().Host.Cpu, files.back().Host.Cores, files.back().Host.Arch}, steady), "");
  ASSERT_TRUE(steady);
  Transferred transferred = Transferred::NoMachine;
  ASSERT_EQ(archive.TransferMachine(*steady, "alice", transferred), "");
  UploadOutcome uploaded = UploadOutcome::Added;
  int64_t machine = 0;
  const std::string last = *Sha256Hex(ResultFileText(files.back()));
  ASSERT_EQ(archive.Upload(files.back(), last, LevelsOf(files.back()), tokens[0].Id, uploaded, machine), "");
  ASSERT_EQ(uploaded, UploadOutcome::Added);
  const auto expectKept = [&](const std::string& when) {
    std::vector<CatalogueMachine> machines;
    ASSERT_EQ(archive.CatalogueMachines(machines), "");
    for (const CatalogueMachine& one : machines) {
      std::vector<SeriesInput> series;
      std::string mark;
      std::map<int64_t, Archive::MachineNoise> kept;
      ASSERT_EQ(archive.MachineSeries(one.Id, series, mark), "");
      ASSERT_EQ(archive.StoredNoise(one.Id, kept), "");
      EXPECT_EQ(kept[one.Id].Mark, mark) << when;
      ASSERT_EQ(kept[one.Id].Series.size(), series.size()) << when;
      for (const SeriesInput& input : series) {
        const SeriesNoise found = FindChanges(input.Points, ChangeAlpha).Noise;
        const SeriesNoise& noise = kept[one.Id].Series[{input.Limit, input.Phase}];
        EXPECT_EQ(noise.LogSpread, found.LogSpread) << when << " " << one.Identity.Label;
        EXPECT_EQ(noise.Degrees, found.Degrees) << when;
        EXPECT_EQ(noise.Source, found.Source) << when;
      }
    }
  };
  expectKept("after the imports and the upload");
  Deleted deleted = Deleted::NotFound;
  ASSERT_EQ(archive.DeleteSweep(last, tokens[0].Id, deleted), "");
  EXPECT_EQ(deleted, Deleted::Done);
  expectKept("after the delete");
}

// A request's deadline stops its statements on either engine: a long one
// running past it, and any begun after it; what its transaction wrote is
// rolled back, and with the deadline lifted the connection works as before.
TEST_P(ArchiveStore, StatementsPastTheDeadlineFailAndTheirWritesRollBack) {
  Archive archive;
  ASSERT_EQ(archive.Open(path_, OpenMode::CreateIfMissing), "");
  Engine& engine = archive.Database();
  const auto soon = [] { return Engine::Clock::now() + std::chrono::milliseconds(50); };
  const auto passed = [] { return Engine::Clock::now() - std::chrono::milliseconds(1); };
  const std::string longCount =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000000) SELECT count(*) FROM c";
  struct Case {
    const char* What;
    std::function<Engine::Clock::time_point()> Deadline;
    std::string Statement;
  };
  const Case cases[] = {
      {"a long statement", soon, longCount},
      {"a short one begun late", passed, "SELECT 1"},
  };
  for (const Case& one : cases) {
    engine.Until(one.Deadline());
    const auto started = Engine::Clock::now();
    EXPECT_EQ(engine.Prepare(one.Statement)->Step(), StepResult::Failed) << one.What;
    EXPECT_LT(Engine::Clock::now() - started, std::chrono::seconds(5)) << one.What;  // cut short, not run out
    EXPECT_NE(engine.Failure().find("deadline"), std::string::npos) << one.What << ": " << engine.Failure();
    engine.Until(std::nullopt);
  }
  // An upload whose deadline passes leaves nothing behind.
  engine.Until(passed());
  UploadOutcome outcome = UploadOutcome::Added;
  int64_t machine = 0;
  const SweepResult sweep = Sweep("late", 0, Steady);
  EXPECT_NE(archive.Upload(sweep, *Sha256Hex(ResultFileText(sweep)), LevelsOf(sweep), std::nullopt, outcome, machine),
            "");
  engine.Until(std::nullopt);
  const auto one = engine.Prepare("SELECT 1");
  EXPECT_EQ(one->Step(), StepResult::Row);
  one->Reset();
  std::vector<MachineEntry> machines;
  ASSERT_EQ(archive.Machines(machines), "");
  EXPECT_TRUE(machines.empty());
  EXPECT_EQ(Add(archive, sweep), Imported::Added);
}

// A machine's kept noise comes from its latest NoiseWindow sweeps alone:
// an upload recomputes a bounded history, and the oldest sweeps age out
// (told here by the degrees of freedom, which count the sweeps used).
TEST_P(ArchiveStore, AMachinesNoiseComesFromItsLatestSweepsAlone) {
  Archive archive;
  ASSERT_EQ(archive.Open(path_, OpenMode::CreateIfMissing), "");
  std::vector<SweepResult> files;
  const size_t older = 30;
  for (size_t week = 0; week < NoiseWindow + older; ++week) {
    files.push_back(Sweep("long", week, std::vector<double>(8, 100 + 2 * static_cast<double>(week % 3))));
  }
  std::vector<ImportItem> items;
  for (const SweepResult& file : files) {
    items.push_back({&file, *Sha256Hex(ResultFileText(file)), LevelsOf(file), Imported::Added});
  }
  ASSERT_EQ(archive.AddAll(items), "");
  std::vector<CatalogueMachine> machines;
  ASSERT_EQ(archive.CatalogueMachines(machines), "");
  ASSERT_EQ(machines.size(), 1u);
  std::vector<SeriesInput> series;
  std::string mark;
  std::map<int64_t, Archive::MachineNoise> kept;
  ASSERT_EQ(archive.MachineSeries(machines[0].Id, series, mark), "");
  ASSERT_EQ(archive.StoredNoise(machines[0].Id, kept), "");
  ASSERT_FALSE(series.empty());
  size_t fromSweeps = 0;
  for (const SeriesInput& input : series) {
    ASSERT_EQ(input.Points.size(), NoiseWindow + older);  // the history is whole
    const std::vector<SeriesPoint> latest(input.Points.end() - static_cast<std::ptrdiff_t>(NoiseWindow),
                                          input.Points.end());
    const SeriesNoise windowed = FindChanges(latest, ChangeAlpha).Noise;
    const SeriesNoise stored = kept[machines[0].Id].Series[{input.Limit, input.Phase}];
    EXPECT_EQ(stored.LogSpread, windowed.LogSpread) << input.Limit << " " << PhaseName(input.Phase);
    EXPECT_EQ(stored.Degrees, windowed.Degrees);
    if (stored.Source == SeriesNoise::From::Sweeps) {
      EXPECT_LT(stored.Degrees, FindChanges(input.Points, ChangeAlpha).Noise.Degrees);  // the oldest aged out
      ++fromSweeps;
    }
  }
  EXPECT_GT(fromSweeps, 0u);
}
