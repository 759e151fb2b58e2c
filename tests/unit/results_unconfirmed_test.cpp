// SPDX-License-Identifier: MIT
// Which machines are far from their processor's others, by distances
// worked out by hand, and what a second sweep changes; an unconfirmed
// machine is nobody's peer.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "results/unconfirmed.h"

namespace {

// A machine of `cpu` whose total at 10^6 is 1000 e^log ms (many ticks of
// 1 ms), with its previous sweep's there when given.
CatalogueEntry MachineAt(int64_t id, const std::string& cpu, double log, std::optional<double> previousLog = {}) {
  CatalogueEntry entry;
  entry.Machine = id;
  entry.Cpu = cpu;
  entry.Sweeps = previousLog ? 2 : 1;
  entry.Levels[{1000000, TimedPhase::Total}] = {1000 * std::exp(log), 1, 0.01, 4};
  if (previousLog) {
    entry.PreviousTotals[1000000] = 1000 * std::exp(*previousLog);
  }
  return entry;
}

}  // namespace

// Six log totals -0.02, -0.01, 0, 0.01, 0.02 and `last`: with last = 1 the
// median is 0.005, the absolute deviations 0.025 0.015 0.005 0.005 0.015
// 0.995 have the median 0.015, and 1.4826 × 0.015 = 0.022 is below the
// least scale, so the scale is 0.05: the last is (1 - 0.005) / 0.05 = 19.9
// away, and the one at 0.02 is 0.3 away.
TEST(Unconfirmed, AFarSweepIsFlaggedUntilASecondAgrees) {
  const struct {
    const char* What;
    double Last;
    std::optional<double> Previous;
    size_t Machines;  // of the CPU, the last included
    bool Flagged;
  } cases[] = {
      {"19.9 scales away, one sweep", 1, std::nullopt, 6, true},
      {"a previous sweep 10.5 % off", 1, 1 - 0.1, 6, true},
      {"a previous sweep within 10 %", 1, 1 - 0.09, 6, false},
      {"(0.25 - 0.005) / 0.05 = 4.9 away", 0.25, std::nullopt, 6, false},
      {"(0.26 - 0.005) / 0.05 = 5.1 away", 0.26, std::nullopt, 6, true},
      {"too few machines of the CPU", 1, std::nullopt, 5, false},
  };
  const double near[] = {-0.02, -0.01, 0, 0.01, 0.02};
  for (const auto& one : cases) {
    std::vector<CatalogueEntry> entries;
    for (size_t index = 0; index + 1 < one.Machines; ++index) {
      entries.push_back(MachineAt(static_cast<int64_t>(index + 1), "cpu", near[index]));
    }
    entries.push_back(MachineAt(99, "cpu", one.Last, one.Previous));
    // Machines of another CPU, all far from these, change nothing.
    for (int64_t other = 0; other < 6; ++other) {
      entries.push_back(MachineAt(200 + other, "other", 3 + 0.01 * static_cast<double>(other)));
    }
    MarkUnconfirmed(entries);
    for (const CatalogueEntry& entry : entries) {
      EXPECT_EQ(entry.Unconfirmed, entry.Machine == 99 && one.Flagged) << one.What << ", machine " << entry.Machine;
    }
  }
}

TEST(Unconfirmed, AnUnconfirmedMachineIsNoOnesPeer) {
  std::vector<CatalogueEntry> entries;
  for (int64_t id = 1; id <= 8; ++id) {
    entries.push_back(MachineAt(id, "cpu", 0.01 * static_cast<double>(id)));
  }
  entries.push_back(MachineAt(9, "cpu", 2));
  MarkUnconfirmed(entries);
  ASSERT_TRUE(entries.back().Unconfirmed);
  const std::vector<Placement> ofFirst = PlaceSweep(entries.front(), entries);
  ASSERT_EQ(ofFirst.size(), 1u);
  EXPECT_EQ(ofFirst[0].All.Peers, 7u);  // the other seven; not itself, not the far one
  EXPECT_EQ(ofFirst[0].SameCpu.Peers, 7u);
  const std::vector<Placement> ofFar = PlaceSweep(entries.back(), entries);
  ASSERT_EQ(ofFar.size(), 1u);
  EXPECT_EQ(ofFar[0].All.Peers, 8u);  // it is placed itself, among all the others
}
