// SPDX-License-Identifier: MIT
// The fleet index against the reading of every peer it stands in for: its
// placements within one peer of the exact count, its typical noise the
// median's, its conditions the counts of every peer's, and its keeping
// (adding, removing, unconfirmed entries) the same as building it anew.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "results/fleet_index.h"
#include "results/student_table.h"
#include "tests/support/made_up_catalogue.h"

namespace {

FleetIndex IndexOf(const std::vector<CatalogueEntry>& entries) {
  FleetIndex index;
  for (const CatalogueEntry& entry : entries) {
    index.Add(entry);
  }
  return index;
}

Standing PlaceFirst(const std::vector<CatalogueEntry>& entries, const FleetIndex& index) {
  PlacedLevel level = entries.front().Levels.at(MadeUpAt);
  ModerateNoise(level, entries.front().Sweeps, index.Typical(MadeUpAt));
  return index.PlaceAmongAll(level, MadeUpAt, &entries.front());
}

}  // namespace

TEST(StudentTable, ReadsStudentsDistributionFunctionInsideAndPastItsTable) {
  for (const int64_t degrees : {1, 4, 5, 13, 60, 1000, 5000}) {
    const StudentTable& table = StudentTable::For(degrees);
    for (const double z : {-300.0, -41.0, -39.99, -3.3, -0.01, 0.0, 0.7, 12.345, 39.9, 40.0, 55.0, 300.0}) {
      const double exact = StudentCdf(z, static_cast<double>(degrees));
      const double tail = std::min(exact, 1 - exact);
      // Inside the table, to 1e-8; past it, the tail to a thousandth of itself.
      const double allowed = std::fabs(z) < 40 ? 1e-8 : std::max(1e-3 * tail, 1e-15);
      EXPECT_NEAR(table.Cdf(z), exact, allowed) << "degrees " << degrees << ", z " << z;
    }
  }
}

// The index's share and interval ends fall within one peer of the exact
// count's, in fleets narrow and wide, and its error bound is below one.
TEST(FleetIndex, PlacesWithinOnePeerOfTheExactCount) {
  for (const double fleet : {0.01, 0.05, 0.5}) {
    for (uint64_t seed = 1; seed <= 2; ++seed) {
      CatalogueShape shape;
      shape.Machines = 1201;
      shape.MachineSpread = fleet;
      shape.Seed = seed;
      const MadeUpCatalogue catalogue = MakeUpCatalogue(shape);
      const Standing exact = PlaceAmong(catalogue.First, catalogue.Peers, SIZE_MAX);
      const Standing indexed = PlaceFirst(catalogue.Entries, IndexOf(catalogue.Entries));
      SCOPED_TRACE("fleet " + std::to_string(fleet) + ", seed " + std::to_string(seed));
      ASSERT_EQ(indexed.Peers, 1200u);
      EXPECT_NEAR(*indexed.Percent, *exact.Percent, 100.0 / 1200);
      EXPECT_NEAR(*indexed.LowPercent, *exact.LowPercent, 100.0 / 1200 + 1e-9);
      EXPECT_NEAR(*indexed.HighPercent, *exact.HighPercent, 100.0 / 1200 + 1e-9);
      EXPECT_LT(*indexed.CountError, 1.0);
    }
  }
}

// Among one processor's peers, as among all: within one peer of the
// exact count over that processor's peers alone.
TEST(FleetIndex, PlacesAmongOneProcessorsPeers) {
  CatalogueShape shape;
  shape.Machines = 1501;
  MadeUpCatalogue catalogue = MakeUpCatalogue(shape);
  std::vector<PlacedLevel> sameCpu;
  for (size_t place = 0; place < catalogue.Entries.size(); ++place) {
    catalogue.Entries[place].Cpu = place % 5 == 4 ? "other" : "made-up";
    if (place > 0 && place % 5 != 4) {
      sameCpu.push_back(catalogue.Peers[place - 1]);
    }
  }
  const FleetIndex index = IndexOf(catalogue.Entries);
  EXPECT_EQ(index.Peers(MadeUpAt, &catalogue.Entries.front().Cpu), 1201u);
  PlacedLevel level = catalogue.Entries.front().Levels.at(MadeUpAt);
  ModerateNoise(level, catalogue.Entries.front().Sweeps, index.Typical(MadeUpAt));
  const Standing indexed = index.PlaceAmongAll(level, MadeUpAt, &catalogue.Entries.front(), &catalogue.Entries.front().Cpu);
  const Standing exact = PlaceAmong(catalogue.First, sameCpu, SIZE_MAX);
  ASSERT_EQ(indexed.Peers, 1200u);
  EXPECT_NEAR(*indexed.Percent, *exact.Percent, 100.0 / 1200);
  EXPECT_NEAR(*indexed.LowPercent, *exact.LowPercent, 100.0 / 1200 + 1e-9);
  EXPECT_NEAR(*indexed.HighPercent, *exact.HighPercent, 100.0 / 1200 + 1e-9);
}

// The typical noise is the median of the own spreads, counted over every
// machine with sweeps enough (unconfirmed ones too), to its bins' width.
TEST(FleetIndex, TypicalNoiseIsTheMedianOfTheOwnSpreads) {
  const struct {
    std::vector<double> Spreads;
    double Median;
  } cases[] = {{{0.02}, 0.02}, {{0.01, 0.03, 0.02}, 0.02}, {{0.01, 0.04, 0.02, 0.03}, 0.025}, {{0.5, 0.001}, 0.2505}};
  for (const auto& tried : cases) {
    std::vector<CatalogueEntry> entries;
    for (const double spread : tried.Spreads) {
      entries.push_back({static_cast<int64_t>(entries.size()) + 1, "cpu", "", {}, 3, {{MadeUpAt, {100, 1, spread, 2}}},
                         {}, entries.size() % 2 == 1});
    }
    entries.push_back({99, "cpu", "", {}, 2, {{MadeUpAt, {100, 1, 9.0, 1}}}, {}, false});  // too few sweeps to count
    EXPECT_NEAR(*IndexOf(entries).Typical(MadeUpAt), tried.Median, tried.Median * 1e-4);
  }
  EXPECT_FALSE(IndexOf({}).Typical(MadeUpAt));
}

// Removing entries leaves the index that was built without them; an
// unconfirmed entry is no peer; the placed machine's own entry is none.
TEST(FleetIndex, KeepingItIsBuildingItAnew) {
  CatalogueShape shape;
  shape.Machines = 60;
  const MadeUpCatalogue catalogue = MakeUpCatalogue(shape);
  const std::vector<CatalogueEntry> first(catalogue.Entries.begin(), catalogue.Entries.begin() + 40);
  FleetIndex kept = IndexOf(catalogue.Entries);
  for (size_t place = 40; place < catalogue.Entries.size(); ++place) {
    kept.Remove(catalogue.Entries[place]);
  }
  const FleetIndex anew = IndexOf(first);
  EXPECT_EQ(kept.Peers(MadeUpAt), 40u);
  EXPECT_DOUBLE_EQ(*kept.Typical(MadeUpAt), *anew.Typical(MadeUpAt));
  const Standing keptStanding = PlaceFirst(first, kept), anewStanding = PlaceFirst(first, anew);
  EXPECT_EQ(keptStanding.Peers, 39u);
  EXPECT_NEAR(*keptStanding.Percent, *anewStanding.Percent, 1e-9);
  EXPECT_EQ(*keptStanding.LowPercent, *anewStanding.LowPercent);

  std::vector<CatalogueEntry> flagged = first;
  flagged[5].Unconfirmed = true;
  const FleetIndex withFlag = IndexOf(flagged);
  EXPECT_EQ(withFlag.Peers(MadeUpAt), 39u);
  EXPECT_DOUBLE_EQ(*withFlag.Typical(MadeUpAt), *anew.Typical(MadeUpAt));
  EXPECT_EQ(PlaceFirst(flagged, withFlag).Peers, 38u);

  for (const CatalogueEntry& entry : first) {
    kept.Remove(entry);
  }
  EXPECT_EQ(kept.Peers(MadeUpAt), 0u);
  EXPECT_FALSE(kept.Typical(MadeUpAt));
}

// The conditions most peers share are counted as every peer's are read,
// the placed machine's own entry left out.
TEST(FleetIndex, DiffersWhereEveryPeerReadWouldSay) {
  const auto withFileSystem = [](int64_t machine, const char* fileSystem, const char* governor) {
    RunConditions conditions;
    conditions.FileSystem = fileSystem;
    if (governor != nullptr) {
      conditions.Governor = governor;
    }
    return CatalogueEntry{machine, "cpu", "", conditions, 1, {{MadeUpAt, {100, 1, 0.01, 1}}}, {}, false};
  };
  const std::vector<CatalogueEntry> fleets[] = {
      {withFileSystem(1, "tmpfs", "performance"), withFileSystem(2, "ext4", nullptr), withFileSystem(3, "ext4", "powersave"),
       withFileSystem(4, "tmpfs", "powersave")},
      {withFileSystem(1, "ext4", "performance"), withFileSystem(2, "ext4", "performance"),
       withFileSystem(3, "tmpfs", "performance"), withFileSystem(4, "btrfs", "powersave")},
      {withFileSystem(1, "ext4", nullptr), withFileSystem(2, "xfs", "ondemand")},
  };
  for (const auto& fleet : fleets) {
    const FleetIndex index = IndexOf(fleet);
    std::vector<RunConditions> peers;
    for (size_t place = 1; place < fleet.size(); ++place) {
      peers.push_back(fleet[place].Conditions);
    }
    const auto expected = DifferingConditions(fleet.front().Conditions, peers);
    const auto found = index.Differing(fleet.front().Conditions, MadeUpAt, &fleet.front());
    ASSERT_EQ(found.size(), expected.size());
    for (size_t place = 0; place < found.size(); ++place) {
      EXPECT_EQ(found[place].Condition, expected[place].Condition);
      EXPECT_EQ(found[place].MostPeers, expected[place].MostPeers);
    }
  }
}

// Up to ExactPeers peers, a placement through the index reads every peer,
// as it always did.
TEST(FleetIndex, SmallCataloguesArePlacedAsBefore) {
  CatalogueShape shape;
  shape.Machines = 50;
  const MadeUpCatalogue catalogue = MakeUpCatalogue(shape);
  std::vector<const CatalogueEntry*> sameCpu;
  for (const CatalogueEntry& entry : catalogue.Entries) {
    sameCpu.push_back(&entry);
  }
  const auto before = PlaceSweep(catalogue.Entries.front(), catalogue.Entries);
  const auto through =
      PlaceSweep(catalogue.Entries.front(), catalogue.Entries, IndexOf(catalogue.Entries), sameCpu);
  ASSERT_EQ(through.size(), before.size());
  EXPECT_EQ(*through[0].All.Percent, *before[0].All.Percent);
  EXPECT_EQ(*through[0].SameCpu.HighPercent, *before[0].SameCpu.HighPercent);
}
