// SPDX-License-Identifier: MIT
// The catalogue's part of the store: tokens kept as digests and revoked,
// machines owned by the token whose upload made them or unclaimed, owners
// changed by an administrator alone, uploads without a token kept to
// unclaimed machines, deletes by the token that wrote a sweep (its runs and
// levels with it) or owns a machine, each machine's latest complete sweep,
// the machines changed since a generation, and prunes of old runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "host/digest.h"
#include "results/history.h"
#include "results/machine_list.h"
#include "results/result_file.h"
#include "store/store.h"
#include "tests/support/made_up_history.h"
#include "tests/support/test_databases.h"
#include "tests/support/test_files.h"

namespace {

// Each test opens a new archive on its engine when that engine is Ready. The helpers then build
// tokens and uploads on it.
class CatalogueStore : public OnEachEngine {
 protected:
  void SetUp() override {
    OnEachEngine::SetUp();
    if (Ready()) {
      ASSERT_EQ(archive_.Open(database_->Where(), OpenMode::CreateIfMissing), "");
    }
  }

  // Adds a token whose stored digest is 64 copies of the name's first letter, so the name must not
  // be empty. The id comes back by searching Tokens for the name, with 0 when no token has it.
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
  // The machine id the upload reports is dropped. Only the outcome is returned.
  UploadOutcome Upload(const SweepResult& result, std::optional<int64_t> token) {
    UploadOutcome outcome = UploadOutcome::Added;
    int64_t machine = 0;
    EXPECT_EQ(archive_.Upload(result, Digest(result), LevelsOf(result), token, outcome, machine), "");
    return outcome;
  }
  // This is the same key the store files a sweep under, so equal bytes give equal digests.
  static std::string Digest(const SweepResult& result) { return *Sha256Hex(ResultFileText(result)); }
  // One level, at limit 100000, with eight runs of the same time. Equal label, week and ms give
  // identical file bytes, which the store finds AlreadyThere.
  static SweepResult Sweep(const std::string& label, size_t week, double ms = 100) {
    return MadeUpSweep(label, WeeklyDate(week), {{100000, std::vector<double>(8, ms)}});
  }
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
  // Imports go through AddAll, not Upload: one with no owner and one as bob's, to show that Upload
  // treats imported machines like uploaded ones.
  for (const auto& [sweep, owner] : {std::pair{&imported, std::optional<int64_t>()}, std::pair{&bobs, std::optional(bob)}}) {
    std::vector<ImportItem> items{{sweep, Digest(*sweep), LevelsOf(*sweep), Imported::Added}};
    ASSERT_EQ(archive_.AddAll(items, owner), "");
  }
  // Another file of a sweep already there, whole: it supersedes nothing.
  const auto other = [&](const std::string& label, size_t week) {
    SweepResult sweep = Sweep(label, week);
    // Changing the version changes the bytes and so the digest, while label and week stay those of
    // the archived sweep.
    sweep.Version += "-other";
    return sweep;
  };
  struct Step {
    SweepResult Sweep;
    std::optional<int64_t> Token;
    UploadOutcome Outcome;
  };
  // An owned machine refuses other tokens and tokenless uploads (Forbidden). An unclaimed one
  // refuses every token (Unclaimed) but takes tokenless uploads. Identical bytes are found
  // AlreadyThere before ownership is weighed, even for bob on alice's lab-a.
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
  // Four machines were made in all: lab-a, open, imported and bobs. Each token owns exactly one.
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0].Machines, 1u);  // lab-a
  EXPECT_EQ(tokens[1].Machines, 1u);  // bobs
  std::vector<CatalogueMachine> machines;
  ASSERT_EQ(archive_.CatalogueMachines(machines), "");
  EXPECT_EQ(machines.size(), 4u);  // the refused uploads made none
  bool taken = false;
  // The name alice is taken even though the digest differs.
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
  // Alice is revoked before any transfer, which is why she cannot receive the machine back while
  // bob can.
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
  // Once bob owns lab, a tokenless upload is refused like anyone else's.
  EXPECT_EQ(Upload(Sweep("lab", 2), std::nullopt), UploadOutcome::Forbidden);
  ASSERT_EQ(Upload(Sweep("other", 0), std::nullopt), UploadOutcome::Added);
  Deleted deleted = Deleted::Done;
  // Alice, the revoked former owner, may not delete. A missing id gives NotFound before any
  // ownership is weighed.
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
  // A null token stands for the administrator here, and may delete an unclaimed machine.
  ASSERT_EQ(archive_.DeleteMachine(machines[0].Id, std::nullopt, deleted), "");
  EXPECT_EQ(deleted, Deleted::Done);
  std::map<int64_t, Archive::MachineNoise> noise;
  // With both machines deleted, no noise is stored for any machine.
  ASSERT_EQ(archive_.StoredNoise(std::nullopt, noise), "");
  EXPECT_TRUE(noise.empty());
}

TEST_P(CatalogueStore, RevokedTokensAreMarkedAndTheirNamesKept) {
  Token("carol");
  bool found = false;
  ASSERT_EQ(archive_.RevokeToken("carol", "2026-12-12T00:00:00Z", found), "");
  EXPECT_TRUE(found);
  // A second revoke finds nothing to revoke and keeps the first date. An unknown name is simply
  // not found.
  ASSERT_EQ(archive_.RevokeToken("carol", "2026-12-13T00:00:00Z", found), "");
  EXPECT_FALSE(found);  // revoked already
  ASSERT_EQ(archive_.RevokeToken("nobody", "2026-12-13T00:00:00Z", found), "");
  EXPECT_FALSE(found);
  std::vector<TokenEntry> tokens;
  ASSERT_EQ(archive_.Tokens(tokens), "");
  // A revoked token stays listed under its name.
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
  // A digest of 64 zeros matches no sweep.
  ASSERT_EQ(archive_.DeleteSweep(std::string(64, '0'), alice, outcome), "");
  EXPECT_EQ(outcome, Deleted::NotFound);
  ASSERT_EQ(archive_.DeleteSweep(Digest(first), alice, outcome), "");
  EXPECT_EQ(outcome, Deleted::Done);
  StoredSweep gone;
  bool found = true;
  ASSERT_EQ(archive_.SweepOf(Digest(first), gone, found), "");
  EXPECT_FALSE(found);
  std::vector<SeriesInput> series;
  std::string mark;
  std::vector<CatalogueMachine> machines;
  ASSERT_EQ(archive_.CatalogueMachines(machines), "");
  ASSERT_EQ(machines.size(), 1u);
  // Only the week-1 sweep's level should remain in the machine's series.
  ASSERT_EQ(archive_.MachineSeries(machines[0].Id, series, mark), "");
  ASSERT_FALSE(series.empty());
  EXPECT_EQ(series[0].Points.size(), 1u);  // the other sweep's levels alone
  EXPECT_EQ(mark.substr(0, 2), "1:");
}

TEST_P(CatalogueStore, EachMachinesLatestCompleteSweepStandsForIt) {
  // lab-a gets weeks 0 and 1 (100 and 120 ms) and an incomplete week 2 (140 ms). lab-b gets one
  // sweep.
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
  // Sweeps counts all three, the checkpoint included, though it cannot stand for the machine. The
  // previous totals come from week 0, at 100 ms for limit 100000.
  EXPECT_EQ(latest[0].Sweeps, 3u);
  EXPECT_EQ(latest[0].PreviousTotals, (std::map<uint32_t, double>{{100000, 100}}));  // week 0's
  EXPECT_TRUE(latest[1].PreviousTotals.empty());
  bool total = false;
  for (const SweepLevel& level : latest[0].Levels) {
    if (level.Phase == TimedPhase::Total) {
      total = true;
      // All eight runs of week 1 took 120 ms, so its median is 120.
      EXPECT_EQ(level.Point.MedianMs, 120);
    }
  }
  EXPECT_TRUE(total);
  std::vector<std::pair<int64_t, std::string>> marks;
  // Each machine's mark from MachineMarks must equal the mark MachineSeries returns for it.
  ASSERT_EQ(archive_.MachineMarks(marks), "");
  ASSERT_EQ(marks.size(), 2u);
  std::vector<SeriesInput> series;
  std::string mark;
  ASSERT_EQ(archive_.MachineSeries(marks[0].first, series, mark), "");
  EXPECT_EQ(mark, marks[0].second);
}

// A machine's version is the generation of its last write, and the
// machines' index on it finds exactly those written since a generation:
// its sweeps written or pruned, its owner changed. A machine removed whole
// is among none of them: the removals' count moves instead.
TEST_P(CatalogueStore, TheMachinesChangedSinceAGenerationAreThoseWrittenSince) {
  const int64_t alice = Token("alice");
  ASSERT_EQ(Upload(Sweep("lab-a", 0), alice), UploadOutcome::Added);
  ASSERT_EQ(Upload(Sweep("lab-b", 0), alice), UploadOutcome::Added);
  std::map<int64_t, std::string> labels;
  std::vector<CatalogueMachine> machines;
  ASSERT_EQ(archive_.CatalogueMachines(machines), "");
  for (const CatalogueMachine& machine : machines) {
    labels[machine.Id] = machine.Identity.Label;
  }
  // machines[1] is taken as lab-b, the second machine uploaded.
  const int64_t labB = machines[1].Id;
  const auto erase = [&](const SweepResult& sweep) {
    Deleted outcome = Deleted::NotFound;
    EXPECT_EQ(archive_.DeleteSweep(Digest(sweep), alice, outcome), "");
  };
  const struct {
    const char* What;
    std::function<void()> Write;
    std::set<std::string> Changed;
    bool Removed;
  } steps[] = {
      {"a new sweep", [&] { Upload(Sweep("lab-a", 1), alice); }, {"lab-a"}, false},
      {"a file archived already", [&] { Upload(Sweep("lab-a", 1), alice); }, {}, false},
      {"a transfer",
       [&] {
         Transferred done{};
         EXPECT_EQ(archive_.TransferMachine(labB, "unclaimed", done), "");
       },
       {"lab-b"},
       false},
      {"a sweep deleted", [&] { erase(Sweep("lab-a", 1)); }, {"lab-a"}, false},
      {"a prune",
       [&] {
         size_t pruned = 0;
         // Runs are dropped for sweeps dated before week 1, which are the week-0 sweeps of lab-a
         // and lab-b. So both machines change, and the second date is only the stamp recorded.
         EXPECT_EQ(archive_.PruneRuns(WeeklyDate(1), WeeklyDate(9), pruned), "");
       },
       {"lab-a", "lab-b"},
       false},
      {"a machine deleted",
       [&] {
         Deleted done{};
         EXPECT_EQ(archive_.DeleteMachine(labB, std::nullopt, done), "");
       },
       {},
       true},
  };
  // The generation is read before and after each write. ChangedMachines(before) must name exactly
  // the machines that write touched, each with a version equal to the new generation. A write that
  // changes nothing, such as re-uploading archived bytes, must name none.
  for (const auto& step : steps) {
    ArchiveMarks was, is;
    ASSERT_EQ(archive_.Marks(was), "");
    step.Write();
    ASSERT_EQ(archive_.Marks(is), "");
    const int64_t before = was.Generation, after = is.Generation;
    std::vector<int64_t> changed;
    ASSERT_EQ(archive_.ChangedMachines(before, changed), "");
    std::set<std::string> named;
    for (const int64_t id : changed) {
      // No machine is added after the labels are read, so every changed id is found in the map.
      named.insert(labels[id]);
      std::optional<CatalogueMachine> machine;
      ASSERT_EQ(archive_.CatalogueMachineOf(id, machine), "");
      ASSERT_TRUE(machine) << step.What;
      EXPECT_EQ(machine->Version, after) << step.What;  // its version is its last write's generation
    }
    EXPECT_EQ(named, step.Changed) << step.What;
    // Deleting a whole machine moves the removal count by one instead of listing the machine.
    EXPECT_EQ(is.Removals - was.Removals, step.Removed ? 1 : 0) << step.What;
    std::vector<LatestSweep> latest;
    // LatestSweeps filtered by the same generation must return one entry per changed machine.
    ASSERT_EQ(archive_.LatestSweeps(latest, before), "");
    EXPECT_EQ(latest.size(), step.Changed.size()) << step.What;  // each changed machine still has a sweep
  }
  std::optional<CatalogueMachine> gone;
  ASSERT_EQ(archive_.CatalogueMachineOf(labB, gone), "");
  EXPECT_FALSE(gone);
}

// A prune drops the runs of the sweeps before its date and nothing else:
// their levels, the histories, the latest sweeps and the noise stay as they
// were; a pruned sweep says when, has no file to export, and a second
// prune finds nothing left to drop.
TEST_P(CatalogueStore, APruneDropsOldRunsAndKeepsEveryLevel) {
  const int64_t alice = Token("alice");
  const std::vector<SweepResult> sweeps = {Sweep("lab-a", 0, 100), Sweep("lab-a", 1, 104), Sweep("lab-a", 2, 97),
                                           Sweep("lab-b", 0, 120)};
  for (const SweepResult& sweep : sweeps) {
    ASSERT_EQ(Upload(sweep, alice), UploadOutcome::Added);
  }
  // Gathers every number the histories, latest sweeps and noise hold into one list. An absent log
  // shift becomes -1 so that presence is compared too. The list is read before and after the
  // prune.
  const auto read = [&] {
    std::vector<ArchivedMachine> machines;
    std::vector<std::vector<ArchivedSweep>> archived;
    std::vector<SeriesInput> series;
    std::vector<LatestSweep> latest;
    std::map<int64_t, Archive::MachineNoise> noise;
    EXPECT_EQ(archive_.HistoryInputs({}, machines, archived, series), "");
    EXPECT_EQ(archive_.LatestSweeps(latest), "");
    EXPECT_EQ(archive_.StoredNoise(std::nullopt, noise), "");
    std::vector<double> values;
    for (const SeriesInput& one : series) {
      for (const SeriesPoint& point : one.Points) {
        values.insert(values.end(), {point.MedianMs, point.HalvesLogShift.value_or(-1), static_cast<double>(point.Runs)});
      }
    }
    for (const LatestSweep& one : latest) {
      for (const SweepLevel& level : one.Levels) {
        values.push_back(level.Point.MedianMs);
      }
    }
    for (const auto& [machine, kept] : noise) {
      for (const auto& [at, spread] : kept.Series) {
        values.insert(values.end(), {spread.LogSpread, spread.Degrees});
      }
    }
    return values;
  };
  const std::vector<double> before = read();
  size_t pruned = 0;
  // The cutoff is week 2, so lab-a weeks 0 and 1 and lab-b week 0 lose their runs. Lab-a week 2
  // keeps them.
  ASSERT_EQ(archive_.PruneRuns(WeeklyDate(2), "2027-01-01T00:00:00Z", pruned), "");
  EXPECT_EQ(pruned, 3u);  // lab-a's first two and lab-b's one
  EXPECT_EQ(read(), before);
  // A second prune with a later stamp drops nothing, and the first stamp stays on the pruned
  // sweeps.
  ASSERT_EQ(archive_.PruneRuns(WeeklyDate(2), "2027-01-02T00:00:00Z", pruned), "");
  EXPECT_EQ(pruned, 0u);
  for (size_t index = 0; index < sweeps.size(); ++index) {
    SCOPED_TRACE(index);
    StoredSweep stored;
    bool found = false;
    ASSERT_EQ(archive_.SweepOf(Digest(sweeps[index]), stored, found), "");
    ASSERT_TRUE(found);
    const bool old = index != 2;
    EXPECT_EQ(stored.RunsPruned, old ? std::optional<std::string>("2027-01-01T00:00:00Z") : std::nullopt);
    EXPECT_EQ(stored.Result.Runs.size(), old ? 0u : sweeps[index].Runs.size());
    const std::vector<SweepLevel> levels = LevelsOf(sweeps[index]);
    ASSERT_EQ(stored.Levels.size(), levels.size());
    for (const SweepLevel& level : levels) {
      // Levels are matched by limit and phase, not by position.
      const auto same = std::find_if(stored.Levels.begin(), stored.Levels.end(), [&](const SweepLevel& kept) {
        return kept.Limit == level.Limit && kept.Phase == level.Phase;
      });
      ASSERT_NE(same, stored.Levels.end());
      EXPECT_EQ(same->Point.MedianMs, level.Point.MedianMs);
      EXPECT_EQ(same->Point.MedianIntervalMs.has_value(), level.Point.MedianIntervalMs.has_value());
    }
  }
  SweepResult exported;
  // A pruned sweep cannot be exported, and the error names the prune's date. An unpruned one
  // exports its runs unchanged.
  EXPECT_NE(archive_.Export("lab-a", WeeklyDate(0), exported).find("pruned on 2027-01-01"), std::string::npos);
  EXPECT_EQ(archive_.Export("lab-a", WeeklyDate(2), exported), "");
  EXPECT_EQ(exported.Runs, sweeps[2].Runs);
}

// The machines' list in pages by key: every order, either way, with a
// search and a processor, read three at a time from each page's cursor,
// gives what sorting the machines by the order's key (its value, then the
// label, then the id) gives, each machine once.
TEST_P(CatalogueStore, PagesByKeyWalkEveryOrderAsSortingDoes) {
  // Two "alpha" machines differ only by processor, so their order rests on the id. "Beta" tests
  // case folding. "zeta%" and "epsilon_1" carry characters that must match literally. Sweep counts
  // vary so that the Sweeps order has ties and gaps.
  const struct {
    const char* Label;
    const char* Cpu;
    uint32_t Cores;
    const char* Arch;
    size_t Sweeps;
  } fleet[] = {
      {"gamma", "Xeon Gold", 8, "x86_64", 2},  {"alpha", "EPYC 7763", 64, "x86_64", 1},
      {"Beta", "Xeon Gold", 8, "aarch64", 3},  {"delta", "Neoverse N1", 4, "aarch64", 1},
      {"alpha", "Xeon Gold", 16, "x86_64", 2}, {"epsilon_1", "EPYC 7763", 64, "x86_64", 1},
      {"zeta%", "Core i7", 12, "x86_64", 4},   {"eta", "Xeon Gold", 8, "x86_64", 1},
  };
  for (const auto& one : fleet) {
    for (size_t week = 0; week < one.Sweeps; ++week) {
      SweepResult sweep = Sweep(one.Label, week);
      sweep.Host.Cpu = one.Cpu;
      sweep.Host.Cores = one.Cores;
      sweep.Host.Arch = one.Arch;
      ASSERT_EQ(Upload(sweep, std::nullopt), UploadOutcome::Added);
    }
  }
  std::vector<CatalogueMachine> all;
  ASSERT_EQ(archive_.CatalogueMachines(all), "");
  ASSERT_EQ(all.size(), std::size(fleet));
  // Casting to unsigned char keeps tolower defined for bytes such as 0xff.
  const auto lower = [](std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
  };
  const struct {
    std::string Contains, Cpu;
  } searches[] = {{"", ""}, {"ALPHA", ""}, {"gold", ""}, {"", "Xeon Gold"}, {"%", ""}, {"_", ""}, {"a", "EPYC 7763"},
                  {"\xff", ""}};
  for (const MachineOrder order : {MachineOrder::Label, MachineOrder::Cpu, MachineOrder::Cores, MachineOrder::Arch,
                                   MachineOrder::Sweeps, MachineOrder::Last}) {
    for (const bool descending : {false, true}) {
      for (const auto& search : searches) {
        SCOPED_TRACE(std::string(MachineOrderName(order)) + (descending ? " desc, " : ", ") + search.Contains + "/" +
                     search.Cpu);
        // What the page should hold, from the definitions alone.
        std::vector<CatalogueMachine> expected;
        for (const CatalogueMachine& machine : all) {
          // A search term matches label or processor, ignoring case, as a plain substring. The
          // processor filter must match exactly. The "\xff" search therefore expects an empty
          // list.
          const bool holds = lower(machine.Identity.Label).find(lower(search.Contains)) != std::string::npos ||
                             lower(machine.Identity.Cpu).find(lower(search.Contains)) != std::string::npos;
          if (holds && (search.Cpu.empty() || machine.Identity.Cpu == search.Cpu)) {
            expected.push_back(machine);
          }
        }
        // The page order is the cursor's text and number, then label, then id. Descending reverses
        // the whole tuple, tie-breaks included.
        const auto key = [&](const CatalogueMachine& m) {
          const MachineCursor at = CursorAfter(m, order);
          return std::make_tuple(at.Text, at.Number, m.Identity.Label, m.Id);
        };
        std::sort(expected.begin(), expected.end(), [&](const CatalogueMachine& a, const CatalogueMachine& b) {
          return descending ? key(b) < key(a) : key(a) < key(b);
        });
        MachineQuery query{search.Contains, search.Cpu, order, descending, std::nullopt};
        std::vector<int64_t> walked;
        for (bool more = true; more;) {
          std::vector<CatalogueMachine> page;
          // A page holds at most three machines, and "more" may be set only on a full page.
          ASSERT_EQ(archive_.MachinesPage(query, 3, page, more), "");
          ASSERT_LE(page.size(), 3u);
          ASSERT_TRUE(!more || page.size() == 3);
          for (const CatalogueMachine& machine : page) {
            walked.push_back(machine.Id);
          }
          if (!page.empty()) {
            // The cursor is written out and read back as a link would carry it, so the walk also
            // tests the cursor's text form.
            query.After = ReadCursor(CursorText(CursorAfter(page.back(), order)));  // as a link carries it
          }
          // Stops a walk whose cursor never advances before it runs without end.
          ASSERT_LE(walked.size(), all.size());
        }
        std::vector<int64_t> ids;
        for (const CatalogueMachine& machine : expected) {
          ids.push_back(machine.Id);
        }
        // The walk must give every matching machine once, in the sorted order.
        EXPECT_EQ(walked, ids);
      }
    }
  }
}
