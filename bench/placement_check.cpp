// SPDX-License-Identifier: MIT
// Placements in made-up catalogues, counted (tests/support/made_up_catalogue.h):
// per case, how often the 90 % interval holds the true share of slower
// machines, and how wide it is. Figures only: it asserts nothing.
//   sievebench_placement_check [CATALOGUES]   (default 1000)
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "tests/support/made_up_catalogue.h"

int main(int argc, char** argv) {
  const unsigned long catalogues = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000;
  struct Case {
    double MachineSpread, SweepOffset;
    size_t Sweeps, Machines;
  };
  const std::vector<Case> cases = {{0.10, 0.015, 8, 40}, {0.05, 0.015, 8, 40}, {0.02, 0.015, 8, 40},
                                   {0.05, 0.03, 3, 40},  {0.05, 0.015, 1, 40}, {0.05, 0.005, 8, 40},
                                   {0.05, 0.015, 8, 10}, {0.05, 0.015, 8, 100}};
  std::vector<size_t> covered(cases.size(), 0);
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
          const MadeUpPlacement placement = PlaceFirstMachine(shape);
          covered[index] += *placement.Placed.LowPercent <= placement.TruePercent + 1e-9 &&
                                    placement.TruePercent <= *placement.Placed.HighPercent + 1e-9
                                ? 1u
                                : 0u;
          width[index] += *placement.Placed.HighPercent - *placement.Placed.LowPercent;
        }
      }
    });
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  std::printf("%lu catalogues a case; the first machine placed among the others; spells of 1.5 %% within sweeps\n",
              catalogues);
  std::printf("%-10s %-10s %-7s %-9s %-22s %s\n", "fleet", "offsets", "sweeps", "machines", "interval holds truth",
              "mean width (points)");
  for (size_t index = 0; index < cases.size(); ++index) {
    std::printf("%-10.1f %-10.1f %-7zu %-9zu %6zu of %-12lu %.1f\n", cases[index].MachineSpread * 100,
                cases[index].SweepOffset * 100, cases[index].Sweeps, cases[index].Machines, covered[index],
                catalogues, width[index] / static_cast<double>(catalogues));
  }
  return 0;
}
