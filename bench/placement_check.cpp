// SPDX-License-Identifier: MIT
// Placements in made-up catalogues, counted (tests/support/made_up_catalogue.h):
// per case, how often the 90 % interval holds the true share of slower
// machines, and how wide it is, counted exactly and with the normal
// approximation forced; then, in catalogues of 1,000 to 5,000 peers, how
// far the approximation's and the fleet index's share and interval ends
// fall from the exact computation's, in peers; then the index's own costs
// at 20,000 and 100,000 peers. It ends with the two checks, and exits 1
// where one fails: coverage at least 90 % in every case, and the index
// within one peer of the exact count. Its times are figures only.
//   sievebench_placement_check [CATALOGUES [LARGE]]   (default 1000 and 5)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "results/fleet_index.h"
#include "tests/support/made_up_catalogue.h"

namespace {

// A placement's distance from the exact computation, in peers, at its
// worst over the catalogues of one size.
struct Distance {
  // Each field is the largest distance seen so far, in peers; Bound is the largest CountError the
  // approximate placement reported.
  double Share = 0, Low = 0, High = 0, Bound = 0;
  std::vector<double> Seconds;
  void Add(const Standing& exact, const Standing& approximate, double seconds) {
    // Dividing the peer count by 100 turns percent points into peers: with 1000 peers, a gap of
    // 0.2 points is 0.2 × 10 = 2 peers.
    const double peers = static_cast<double>(exact.Peers) / 100;
    // Both standings must carry Percent, LowPercent and HighPercent, since they are read without a
    // check.
    Share = std::max(Share, std::abs(*exact.Percent - *approximate.Percent) * peers);
    Low = std::max(Low, std::abs(*exact.LowPercent - *approximate.LowPercent) * peers);
    High = std::max(High, std::abs(*exact.HighPercent - *approximate.HighPercent) * peers);
    // A placement that reports no CountError counts as 0.
    Bound = std::max(Bound, approximate.CountError.value_or(0));
    Seconds.push_back(seconds);
  }
  double MedianSeconds() const {
    std::vector<double> sorted = Seconds;
    std::sort(sorted.begin(), sorted.end());
    // For an even count this takes the upper middle value: of four times it takes the third
    // smallest. No times gives 0.
    return sorted.empty() ? 0 : sorted[sorted.size() / 2];
  }
};

// Times one call of place on the monotonic clock, leaves the wall time in seconds and hands back
// the call's Standing.
template <typename Place>
Standing Timed(const Place& place, double& seconds) {
  const auto start = std::chrono::steady_clock::now();
  Standing standing = place();
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return standing;
}

// The first machine placed through a fleet index of the whole catalogue.
Standing PlaceThroughIndex(const MadeUpCatalogue& catalogue, const FleetIndex& index) {
  // A copy of the first entry's level at MadeUpAt; at() throws if that entry has none, and front()
  // needs a non-empty catalogue.
  PlacedLevel level = catalogue.Entries.front().Levels.at(MadeUpAt);
  // ModerateNoise changes only the copy, so the catalogue's entry stays as it was made.
  ModerateNoise(level, catalogue.Entries.front().Sweeps, index.Typical(MadeUpAt));
  return index.PlaceAmongAll(level, MadeUpAt, &catalogue.Entries.front());
}

// In large made-up catalogues, the normal approximation's and the fleet
// index's share and interval ends against the exact computation's, as
// counts of peers; then the index alone in larger ones, timed.
bool ApproximationAgainstExact(unsigned long catalogues) {
  bool withinOnePeer = true;
  std::printf("\n%lu catalogues a size; offsets 1.5 %%, 8 sweeps; against exact, most off, in peers\n", catalogues);
  std::printf("%-6s %-7s | %-23s | %-23s | %-12s | %s\n", "fleet", "peers", "normal: share, low, high",
              "index: share, low, high", "index bound", "seconds: exact, normal, index (median)");
  // Each machine count includes the machine being placed, so the peers are 1000, 2000 and 5000.
  for (const auto& [fleetSpread, machines] : std::vector<std::pair<double, size_t>>{
           {0.05, 1001}, {0.05, 2001}, {0.05, 5001}, {0.5, 1001}, {0.5, 5001}, {0.01, 5001}}) {
    Distance normal, indexed;
    double exactSeconds = 0;
    // With 0 catalogues every Distance stays 0 and this size passes the check.
    for (uint64_t seed = 1; seed <= catalogues; ++seed) {
      CatalogueShape shape;
      shape.Machines = machines;
      shape.MachineSpread = fleetSpread;
      shape.Seed = seed;
      const MadeUpCatalogue catalogue = MakeUpCatalogue(shape);
      FleetIndex index;
      for (const CatalogueEntry& entry : catalogue.Entries) {
        index.Add(entry);
      }
      double seconds = 0;
      // A third argument of SIZE_MAX gives the placement the table calls exact, and 0 forces the
      // normal approximation.
      const Standing exact = Timed([&] { return PlaceAmong(catalogue.First, catalogue.Peers, SIZE_MAX); }, seconds);
      // For the exact computation the slowest time is kept, while the other two keep every time
      // for a median.
      exactSeconds = std::max(exactSeconds, seconds);
      const Standing approximate = Timed([&] { return PlaceAmong(catalogue.First, catalogue.Peers, 0); }, seconds);
      normal.Add(exact, approximate, seconds);
      const Standing throughIndex = Timed([&] { return PlaceThroughIndex(catalogue, index); }, seconds);
      indexed.Add(exact, throughIndex, seconds);
    }
    // Share must be at most 1 peer exactly, while Low and High get 1e-9 of slack for rounding;
    // once false, the flag stays false.
    withinOnePeer = withinOnePeer && indexed.Share <= 1 && indexed.Low <= 1 + 1e-9 && indexed.High <= 1 + 1e-9;
    std::printf("%-6.2f %-7zu | %6.3f, %6.0f, %6.0f    | %6.3f, %6.0f, %6.0f    | %-12.4f | %.3f, %.4f, %.4f\n",
                fleetSpread, machines - 1,
                normal.Share, normal.Low, normal.High, indexed.Share, indexed.Low, indexed.High, indexed.Bound,
                exactSeconds, normal.MedianSeconds(), indexed.MedianSeconds());
  }
  std::printf("\nthe index alone, a level of 3 sweeps a machine: its build, a copy of it (as each fleet epoch\n"
              "makes), and a placement (medians of 3)\n");
  std::printf("%-7s | %-10s | %-10s | %s\n", "peers", "build s", "copy s", "placement s");
  // These counts give 20000 and 100000 peers, as the printed machines - 1 shows.
  for (const size_t machines : {20001u, 100001u}) {
    CatalogueShape shape;
    shape.Machines = machines;
    shape.Sweeps = 3;
    const MadeUpCatalogue catalogue = MakeUpCatalogue(shape);
    // These Distances are used only for their Seconds and MedianSeconds; their distance fields
    // stay 0.
    Distance build, copy, place;
    // Three repeats, so each median is the middle one of three times.
    for (int repeat = 0; repeat < 3; ++repeat) {
      double seconds = 0;
      // A fresh index each repeat, so every build starts empty.
      FleetIndex index;
      Timed(
          [&] {
            for (const CatalogueEntry& entry : catalogue.Entries) {
              index.Add(entry);
            }
            // The empty Standing is only there because Timed expects one back.
            return Standing();
          },
          seconds);
      build.Seconds.push_back(seconds);
      Timed(
          [&] {
            // The copy is read for its peer count, so the returned value comes from it.
            const FleetIndex copied = index;
            Standing standing;
            standing.Peers = copied.Peers(MadeUpAt);
            return standing;
          },
          seconds);
      copy.Seconds.push_back(seconds);
      Timed([&] { return PlaceThroughIndex(catalogue, index); }, seconds);
      place.Seconds.push_back(seconds);
    }
    std::printf("%-7zu | %-10.4f | %-10.4f | %.4f\n", machines - 1, build.MedianSeconds(), copy.MedianSeconds(),
                place.MedianSeconds());
  }
  // Only the within-one-peer result comes back; the timings decide nothing.
  return withinOnePeer;
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned long catalogues = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000;
  struct Case {
    double MachineSpread, SweepOffset;
    size_t Sweeps, Machines;
  };
  // Each case differs from the base {0.05, 0.015, 8, 40} in one field: machine spread, sweep
  // offset (with 3 sweeps), sweeps, or machines.
  const std::vector<Case> cases = {{0.10, 0.015, 8, 40}, {0.05, 0.015, 8, 40}, {0.02, 0.015, 8, 40},
                                   {0.05, 0.03, 3, 40},  {0.05, 0.015, 1, 40}, {0.05, 0.005, 8, 40},
                                   {0.05, 0.015, 8, 10}, {0.05, 0.015, 8, 100}};
  // Each case's slots are written only by the worker that claimed that case, so the threads share
  // no counter but next.
  std::vector<size_t> covered(cases.size(), 0), approximateCovered(cases.size(), 0);
  std::vector<double> width(cases.size(), 0);
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (unsigned core = 0; core < std::max(1u, std::thread::hardware_concurrency()); ++core) {
    workers.emplace_back([&] {
      for (size_t index = next++; index < cases.size(); index = next++) {
        for (uint64_t seed = 1; seed <= catalogues; ++seed) {
          CatalogueShape shape;
          shape.MachineSpread = cases[index].MachineSpread;
          shape.SweepOffset = cases[index].SweepOffset;
          shape.Sweeps = cases[index].Sweeps;
          shape.Machines = cases[index].Machines;
          shape.Seed = seed;
          const MadeUpCatalogue catalogue = MakeUpCatalogue(shape);
          const Standing exact = PlaceAmong(catalogue.First, catalogue.Peers, SIZE_MAX);
          const Standing approximate = PlaceAmong(catalogue.First, catalogue.Peers, 0);
          // The interval counts as holding the truth when the true share lies within it, inclusive
          // at both ends with 1e-9 of slack. The 1 or 0 it gives is added straight to the tally.
          const auto holds = [&](const Standing& standing) {
            return *standing.LowPercent <= catalogue.TruePercent + 1e-9 &&
                           catalogue.TruePercent <= *standing.HighPercent + 1e-9
                       ? 1u
                       : 0u;
          };
          covered[index] += holds(exact);
          approximateCovered[index] += holds(approximate);
          // Only the exact interval's width is averaged.
          width[index] += *exact.HighPercent - *exact.LowPercent;
        }
      }
    });
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  std::printf("%lu catalogues a case; the first machine placed among the others; spells of 1.5 %% within sweeps\n",
              catalogues);
  std::printf("%-10s %-10s %-7s %-9s %-22s %-22s %s\n", "fleet", "offsets", "sweeps", "machines",
              "interval holds truth", "so, approximated", "mean width (points)");
  for (size_t index = 0; index < cases.size(); ++index) {
    // Spread and offset are printed in percent, so 0.015 shows as 1.5.
    std::printf("%-10.1f %-10.1f %-7zu %-9zu %6zu of %-12lu %6zu of %-12lu %.1f\n", cases[index].MachineSpread * 100,
                cases[index].SweepOffset * 100, cases[index].Sweeps, cases[index].Machines, covered[index],
                catalogues, approximateCovered[index], catalogues, width[index] / static_cast<double>(catalogues));
  }
  bool covers = true;
  for (size_t index = 0; index < cases.size(); ++index) {
    // The 90 % test stays in integers: with 1000 catalogues each case needs at least 900 covered,
    // both exactly and approximated.
    covers = covers && covered[index] * 10 >= catalogues * 9 && approximateCovered[index] * 10 >= catalogues * 9;
  }
  // The second argument sets how many catalogues of each large size are made, 5 by default.
  const bool withinOnePeer = ApproximationAgainstExact(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 5);
  std::printf("\ncoverage at least 90 %% in every case: %s\nthe index within one peer of the exact count: %s\n",
              covers ? "pass" : "FAIL", withinOnePeer ? "pass" : "FAIL");
  // Exit 0 only when both checks pass, otherwise 1.
  return covers && withinOnePeer ? 0 : 1;
}
