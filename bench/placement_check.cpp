// SPDX-License-Identifier: MIT
// Placements in made-up catalogues, counted (tests/support/made_up_catalogue.h):
// per case, how often the 90 % interval holds the true share of slower
// machines, and how wide it is, counted exactly and with the normal
// approximation forced; then, in catalogues of 1,000 to 5,000 peers, how
// far the approximation's share and interval ends fall from the exact
// computation's, in peers. Figures only: it asserts nothing.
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

#include "tests/support/made_up_catalogue.h"

namespace {

// In large made-up catalogues, the approximation's share and interval ends
// against the exact computation's, as counts of peers.
void ApproximationAgainstExact(unsigned long catalogues) {
  std::printf("\n%lu catalogues a size; fleet 5 %%, offsets 1.5 %%, 8 sweeps; approximated against exact, in peers\n",
              catalogues);
  std::printf("%-9s %-16s %-16s %-16s %-18s %s\n", "peers", "share, most off", "low end, most", "high end, most",
              "error bound, most", "exact s, approx s (median)");
  for (const size_t machines : {1001u, 2001u, 5001u}) {
    double share = 0, low = 0, high = 0, bound = 0;
    std::vector<double> exactSeconds, approximateSeconds;
    for (uint64_t seed = 1; seed <= catalogues; ++seed) {
      CatalogueShape shape;
      shape.Machines = machines;
      shape.Seed = seed;
      const MadeUpCatalogue catalogue = MakeUpCatalogue(shape);
      const auto timed = [&](size_t exactUpTo, std::vector<double>& seconds) {
        const auto start = std::chrono::steady_clock::now();
        Standing standing = PlaceAmong(catalogue.First, catalogue.Peers, exactUpTo);
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        return standing;
      };
      const Standing exact = timed(SIZE_MAX, exactSeconds);
      const Standing approximate = timed(0, approximateSeconds);
      const double peers = static_cast<double>(machines - 1) / 100;
      share = std::max(share, std::abs(*exact.Percent - *approximate.Percent) * peers);
      low = std::max(low, std::abs(*exact.LowPercent - *approximate.LowPercent) * peers);
      high = std::max(high, std::abs(*exact.HighPercent - *approximate.HighPercent) * peers);
      bound = std::max(bound, approximate.CountError.value_or(0));
    }
    const auto median = [](std::vector<double> values) {
      std::sort(values.begin(), values.end());
      return values[values.size() / 2];
    };
    std::printf("%-9zu %-16.2f %-16.2f %-16.2f %-18.4f %.3f, %.4f\n", machines - 1, share, low, high, bound,
                median(exactSeconds), median(approximateSeconds));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned long catalogues = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000;
  struct Case {
    double MachineSpread, SweepOffset;
    size_t Sweeps, Machines;
  };
  const std::vector<Case> cases = {{0.10, 0.015, 8, 40}, {0.05, 0.015, 8, 40}, {0.02, 0.015, 8, 40},
                                   {0.05, 0.03, 3, 40},  {0.05, 0.015, 1, 40}, {0.05, 0.005, 8, 40},
                                   {0.05, 0.015, 8, 10}, {0.05, 0.015, 8, 100}};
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
          const auto holds = [&](const Standing& standing) {
            return *standing.LowPercent <= catalogue.TruePercent + 1e-9 &&
                           catalogue.TruePercent <= *standing.HighPercent + 1e-9
                       ? 1u
                       : 0u;
          };
          covered[index] += holds(exact);
          approximateCovered[index] += holds(approximate);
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
    std::printf("%-10.1f %-10.1f %-7zu %-9zu %6zu of %-12lu %6zu of %-12lu %.1f\n", cases[index].MachineSpread * 100,
                cases[index].SweepOffset * 100, cases[index].Sweeps, cases[index].Machines, covered[index],
                catalogues, approximateCovered[index], catalogues, width[index] / static_cast<double>(catalogues));
  }
  ApproximationAgainstExact(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 5);
  return 0;
}
