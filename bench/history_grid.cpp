// SPDX-License-Identifier: MIT
// The archive's steps on made-up histories, counted: of HISTORIES steady
// histories a cell of the grid (tests/support/steady_grid.h), how many
// call any step; then the known steps found, placed and sized. Figures
// only: it asserts nothing.
//   sievebench_history_grid [HISTORIES [FIRST_SEED]]   (default 200 from seed 1)
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "results/changes.h"
#include "tests/support/steady_grid.h"

int main(int argc, char** argv) {
  const unsigned long histories = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  const unsigned long first = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1;
  const std::vector<SteadyCell> grid = SteadyGrid();
  // The cells are shared out among the cores; each cell's count is its own.
  std::vector<size_t> calls(grid.size(), 0);
  // Each worker takes the next cell index from this shared counter, so every cell is counted by
  // exactly one thread and its slot in calls needs no lock.
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  // At least one worker starts even when hardware_concurrency reports 0.
  for (unsigned core = 0; core < std::max(1u, std::thread::hardware_concurrency()); ++core) {
    workers.emplace_back([&] {
      // The counter keeps growing past the grid's size; a worker stops at its first index beyond
      // the last cell.
      for (size_t index = next++; index < grid.size(); index = next++) {
        // Seeds run from first to first + histories - 1; when histories is 0 (also what strtoul
        // gives for text that is not a number) no seed runs and every count stays 0.
        for (uint64_t seed = first; seed < first + histories; ++seed) {
          calls[index] += CallsAnyStep(grid[index], seed, ChangeAlpha) ? 1u : 0u;
        }
      }
    });
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  // Pairs of (count, cell index), so sorting orders cells by their count first.
  std::vector<std::pair<size_t, size_t>> worst;  // (false histories, cell)
  size_t total = 0;
  for (size_t index = 0; index < grid.size(); ++index) {
    total += calls[index];
    worst.emplace_back(calls[index], index);
    std::printf("%-80s %4zu of %lu\n", grid[index].Name().c_str(), calls[index], histories);
  }
  // Sorting through reverse iterators leaves the pairs in descending order; among equal counts the
  // higher cell index comes first.
  std::sort(worst.rbegin(), worst.rend());
  std::printf("\nsteady: %zu of %zu histories called a step (%zu cells of %lu)\nthe worst cells:\n", total,
              grid.size() * histories, grid.size(), histories);
  // At most the ten highest counts are printed, fewer when the grid has fewer cells.
  for (size_t rank = 0; rank < 10 && rank < worst.size(); ++rank) {
    std::printf("  %4zu of %lu  %s\n", worst[rank].first, histories, grid[worst[rank].second].Name().c_str());
  }
  std::printf("\nknown steps, sweeps offset within +-1.5%% (%lu histories each):\n", 5 * histories);
  for (const KnownSteps& known : KnownStepHistories()) {
    // Each known history is tried over five times as many seeds as a steady cell, starting at the
    // same first seed.
    const Power power = PowerOf(known, first, 5 * histories, ChangeAlpha);
    std::printf("  %-44s found as it is %zu of %zu, placed +-1 %zu of %zu steps, interval holds %zu of %zu\n",
                known.Name, power.AsItIs, power.Histories, power.Placed, power.Steps, power.Covered, power.Steps);
  }
  std::printf("\ntwo sweeps of one steady machine compared (every pair of 24 sweeps; runs within +-2%% in spells, 20 a sweep; "
              "%lu histories):\n", histories / 20);
  for (const double offset : {0.0, 0.005, 0.015, 0.03}) {
    // Only the offset changes across the four lines; the other fields stay the same for every
    // line.
    const SteadyCell cell{offset, OffsetShape::Uniform, false, 0.02, true, 20, 24};
    PairCount archive, halves;
    for (uint64_t seed = first; seed < first + histories / 20; ++seed) {
      // The flag picks the comparison the line labels --archive (true) or halves alone (false);
      // both run on the same cell and seed.
      const PairCount a = PairsCalled(cell, seed, true, 0.05);
      const PairCount h = PairsCalled(cell, seed, false, 0.05);
      // The comma operator adds both fields in one statement.
      archive.Called += a.Called, archive.Pairs += a.Pairs;
      halves.Called += h.Called, halves.Pairs += h.Pairs;
    }
    std::printf("  offsets %.1f%% uniform: any cell called in %zu of %zu pairs with --archive, %zu of %zu with halves alone\n",
                offset * 100, archive.Called, archive.Pairs, halves.Called, halves.Pairs);
  }
  return 0;
}
