// SPDX-License-Identifier: MIT
// The catalogue's part of the store: tokens kept as digests and revoked,
// machines owned by the token whose upload made them or unclaimed, owners
// changed by an administrator alone, uploads without a token kept to
// unclaimed machines, deletes by the token that wrote a sweep (its runs and
// levels with it) or owns a machine, and each machine's latest complete sweep.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/digest.h"
#include "results/history.h"
#include "results/result_file.h"
#include "store/store.h"
#include "tests/support/made_up_history.h"
#include "tests/support/test_databases.h"
#include "tests/support/test_files.h"

namespace {

class CatalogueStore : public testing::TestWithParam<EngineKind> {
 protected:
  void SetUp() override {
    folder_ = MakeTempDir();
    database_ = std::make_unique<TestDatabase>(GetParam(), folder_);
    if (database_->Where().empty()) {
      Unavailable(database_->Why());
      return;
    }
    ASSERT_EQ(archive_.Open(database_->Where(), OpenMode::CreateIfMissing), "");
  }
  void TearDown() override {
    database_.reset();  // its connections go with it
    RemoveTree(folder_);
  }

  int64_t Token(const std::string& name) {
    bool taken = false;
    EXPECT_EQ(archive_.AddToken(name, std::string(64, name[0]), "2026-12-11T00:00:00Z", taken), "");
    std::vector<TokenEntry> tokens;
    EXPECT_EQ(archive_.Tokens(tokens), "");
    for (const TokenEntry& token : tokens) {
      if (token.Name == name) {
        return token.Id;
      }
    }
    return 0;
  }
  UploadOutcome Upload(const SweepResult& result, std::optional<int64_t> token) {
    UploadOutcome outcome = UploadOutcome::Added;
    int64_t machine = 0;
    EXPECT_EQ(archive_.Upload(result, Digest(result), LevelsOf(result), token, outcome, machine), "");
    return outcome;
  }
  static std::string Digest(const SweepResult& result) { return *Sha256Hex(ResultFileText(result)); }
  static SweepResult Sweep(const std::string& label, size_t week, double ms = 100) {
    return MadeUpSweep(label, WeeklyDate(week), {{100000, std::vector<double>(8, ms)}});
  }
  std::string folder_;
  std::unique_ptr<TestDatabase> database_;
  Archive archive_;
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Engines, CatalogueStore, testing::Values(EngineKind::Sqlite, EngineKind::Postgres),
                         [](const testing::TestParamInfo<EngineKind>& tested) { return EngineName(tested.param); });

TEST_P(CatalogueStore, NoUploadTakesAMachineThatIsNotItsOwn) {
  const int64_t alice = Token("alice");
  const int64_t bob = Token("bob");
  // An import, as sievebench-archive add makes one: unclaimed, or bob's.
  const SweepResult imported = Sweep("imported", 0);
  const SweepResult bobs = Sweep("bobs", 0);
  for (const auto& [sweep, owner] : {std::pair{&imported, std::optional<int64_t>()}, std::pair{&bobs, std::optional(bob)}}) {
    std::vector<ImportItem> items{{sweep, Digest(*sweep), LevelsOf(*sweep), Imported::Added}};
    ASSERT_EQ(archive_.AddAll(items, owner), "");
  }
  // Another file of a sweep already there, whole: it supersedes nothing.
  const auto other = [&](const std::string& label, size_t week) {
    SweepResult sweep = Sweep(label, week);
    sweep.Version += "-other";
    return sweep;
  };
  struct Step {
    SweepResult Sweep;
    std::optional<int64_t> Token;
    UploadOutcome Outcome;
  };
  const Step steps[] = {
      {Sweep("lab-a", 0), alice, UploadOutcome::Added},           // alice owns lab-a from now on
      {Sweep("lab-a", 1), alice, UploadOutcome::Added},
      {Sweep("lab-a", 2), bob, UploadOutcome::Forbidden},         // not bob's
      {Sweep("lab-a", 2), std::nullopt, UploadOutcome::Forbidden},  // nor anyone's without a token
      {Sweep("lab-a", 1), bob, UploadOutcome::AlreadyThere},      // the same bytes are there already
      {Sweep("open", 0), std::nullopt, UploadOutcome::Added},     // no token: an unclaimed machine
      {Sweep("open", 1), std::nullopt, UploadOutcome::Added},
      {Sweep("open", 2), bob, UploadOutcome::Unclaimed},          // no token claims it
      {Sweep("open", 2), std::nullopt, UploadOutcome::Added},
      {Sweep("imported", 0), bob, UploadOutcome::AlreadyThere},
      {other("imported", 0), bob, UploadOutcome::Unclaimed},
      {Sweep("imported", 1), alice, UploadOutcome::Unclaimed},
      {Sweep("imported", 1), std::nullopt, UploadOutcome::Added},
      {Sweep("bobs", 1), alice, UploadOutcome::Forbidden},
      {Sweep("bobs", 1), std::nullopt, UploadOutcome::Forbidden},
      {Sweep("bobs", 1), bob, UploadOutcome::Added},
  };
  for (size_t index = 0; index < std::size(steps); ++index) {
    EXPECT_EQ(Upload(steps[index].Sweep, steps[index].Token), steps[index].Outcome) << "step " << index;
  }
  std::vector<TokenEntry> tokens;
  ASSERT_EQ(archive_.Tokens(tokens), "");
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0].Machines, 1u);  // lab-a
  EXPECT_EQ(tokens[1].Machines, 1u);  // bobs
  std::vector<CatalogueMachine> machines;
  ASSERT_EQ(archive_.CatalogueMachines(machines), "");
  EXPECT_EQ(machines.size(), 4u);  // the refused uploads made none
  bool taken = false;
  EXPECT_EQ(archive_.AddToken("alice", std::string(64, 'z'), "2026-12-11T00:00:00Z", taken), "");
  EXPECT_TRUE(taken);
}

// An administrator moves machines between owners, a revoked token's
// included; the new owner writes it, the old one no longer does.
TEST_P(CatalogueStore, OnlyATransferMovesAMachineAndItsOwnerDeletesIt) {
  const int64_t alice = Token("alice");
  const int64_t bob = Token("bob");
  ASSERT_EQ(Upload(Sweep("lab", 0), alice), UploadOutcome::Added);
  std::vector<CatalogueMachine> machines;
  ASSERT_EQ(archive_.CatalogueMachines(machines), "");
  ASSERT_EQ(machines.size(), 1u);
  const int64_t lab = machines[0].Id;
  bool found = false;
  ASSERT_EQ(archive_.RevokeToken("alice", "2026-12-12T00:00:00Z", found), "");
  struct Step {
    int64_t Machine;
    std::string To;
    Transferred Outcome;
  };
  const Step steps[] = {
      {lab + 1, "bob", Transferred::NoMachine},
      {lab, "nobody", Transferred::NoToken},
      {lab, "alice", Transferred::NoToken},  // revoked: no longer an owner
      {lab, UnclaimedOwner, Transferred::Done},
      {lab, "bob", Transferred::Done},
  };
  for (const Step& step : steps) {
    Transferred outcome = Transferred::Done;
    ASSERT_EQ(archive_.TransferMachine(step.Machine, step.To, outcome), "");
    EXPECT_EQ(outcome, step.Outcome) << step.To;
  }
  EXPECT_EQ(Upload(Sweep("lab", 1), bob), UploadOutcome::Added);
  EXPECT_EQ(Upload(Sweep("lab", 2), std::nullopt), UploadOutcome::Forbidden);
  ASSERT_EQ(Upload(Sweep("other", 0), std::nullopt), UploadOutcome::Added);
  Deleted deleted = Deleted::Done;
  ASSERT_EQ(archive_.DeleteMachine(lab, alice, deleted), "");
  EXPECT_EQ(deleted, Deleted::Forbidden);
  ASSERT_EQ(archive_.DeleteMachine(lab + 100, bob, deleted), "");
  EXPECT_EQ(deleted, Deleted::NotFound);
  ASSERT_EQ(archive_.DeleteMachine(lab, bob, deleted), "");
  EXPECT_EQ(deleted, Deleted::Done);
  machines.clear();
  ASSERT_EQ(archive_.CatalogueMachines(machines), "");
  ASSERT_EQ(machines.size(), 1u);
  EXPECT_EQ(machines[0].Identity.Label, "other");
  ASSERT_EQ(archive_.DeleteMachine(machines[0].Id, bob, deleted), "");
  EXPECT_EQ(deleted, Deleted::Forbidden);  // unclaimed: an administrator's to delete
  ASSERT_EQ(archive_.DeleteMachine(machines[0].Id, std::nullopt, deleted), "");
  EXPECT_EQ(deleted, Deleted::Done);
  std::map<int64_t, Archive::MachineNoise> noise;
  ASSERT_EQ(archive_.StoredNoise(std::nullopt, noise), "");
  EXPECT_TRUE(noise.empty());
}

TEST_P(CatalogueStore, RevokedTokensAreMarkedAndTheirNamesKept) {
  Token("carol");
  bool found = false;
  ASSERT_EQ(archive_.RevokeToken("carol", "2026-12-12T00:00:00Z", found), "");
  EXPECT_TRUE(found);
  ASSERT_EQ(archive_.RevokeToken("carol", "2026-12-13T00:00:00Z", found), "");
  EXPECT_FALSE(found);  // revoked already
  ASSERT_EQ(archive_.RevokeToken("nobody", "2026-12-13T00:00:00Z", found), "");
  EXPECT_FALSE(found);
  std::vector<TokenEntry> tokens;
  ASSERT_EQ(archive_.Tokens(tokens), "");
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].Revoked, "2026-12-12T00:00:00Z");
}

TEST_P(CatalogueStore, ADeleteTakesTheSweepItsRunsAndItsLevelsAndOnlyForItsWriter) {
  const int64_t alice = Token("alice");
  const int64_t bob = Token("bob");
  const SweepResult first = Sweep("lab-a", 0);
  ASSERT_EQ(Upload(first, alice), UploadOutcome::Added);
  ASSERT_EQ(Upload(Sweep("lab-a", 1, 110), alice), UploadOutcome::Added);
  Deleted outcome = Deleted::Done;
  ASSERT_EQ(archive_.DeleteSweep(Digest(first), bob, outcome), "");
  EXPECT_EQ(outcome, Deleted::Forbidden);
  ASSERT_EQ(archive_.DeleteSweep(std::string(64, '0'), alice, outcome), "");
  EXPECT_EQ(outcome, Deleted::NotFound);
  ASSERT_EQ(archive_.DeleteSweep(Digest(first), alice, outcome), "");
  EXPECT_EQ(outcome, Deleted::Done);
  SweepResult gone;
  int64_t machine = 0;
  bool found = true;
  ASSERT_EQ(archive_.SweepOf(Digest(first), gone, machine, found), "");
  EXPECT_FALSE(found);
  std::vector<SeriesInput> series;
  std::string mark;
  std::vector<CatalogueMachine> machines;
  ASSERT_EQ(archive_.CatalogueMachines(machines), "");
  ASSERT_EQ(machines.size(), 1u);
  ASSERT_EQ(archive_.MachineSeries(machines[0].Id, series, mark), "");
  ASSERT_FALSE(series.empty());
  EXPECT_EQ(series[0].Points.size(), 1u);  // the other sweep's levels alone
  EXPECT_EQ(mark.substr(0, 2), "1:");
}

TEST_P(CatalogueStore, EachMachinesLatestCompleteSweepStandsForIt) {
  ASSERT_EQ(Upload(Sweep("lab-a", 0, 100), std::nullopt), UploadOutcome::Added);
  ASSERT_EQ(Upload(Sweep("lab-a", 1, 120), std::nullopt), UploadOutcome::Added);
  SweepResult checkpoint = Sweep("lab-a", 2, 140);
  checkpoint.Complete = false;
  ASSERT_EQ(Upload(checkpoint, std::nullopt), UploadOutcome::Added);
  ASSERT_EQ(Upload(Sweep("lab-b", 0, 90), std::nullopt), UploadOutcome::Added);
  std::vector<LatestSweep> latest;
  ASSERT_EQ(archive_.LatestSweeps(latest), "");
  ASSERT_EQ(latest.size(), 2u);
  EXPECT_EQ(latest[0].Date, WeeklyDate(1));  // not the checkpoint of week 2
  EXPECT_EQ(latest[0].Sweeps, 3u);
  EXPECT_EQ(latest[0].PreviousTotals, (std::map<uint32_t, double>{{100000, 100}}));  // week 0's
  EXPECT_TRUE(latest[1].PreviousTotals.empty());
  bool total = false;
  for (const SweepLevel& level : latest[0].Levels) {
    if (level.Phase == TimedPhase::Total) {
      total = true;
      EXPECT_EQ(level.Point.MedianMs, 120);
    }
  }
  EXPECT_TRUE(total);
  std::vector<std::pair<int64_t, std::string>> marks;
  ASSERT_EQ(archive_.MachineMarks(marks), "");
  ASSERT_EQ(marks.size(), 2u);
  std::vector<SeriesInput> series;
  std::string mark;
  ASSERT_EQ(archive_.MachineSeries(marks[0].first, series, mark), "");
  EXPECT_EQ(mark, marks[0].second);
}
