// SPDX-License-Identifier: MIT
// The sequence that decides a sweep's cells round by round, counted over
// made-up sequences (tests/support/made_up_pairs.h): per case, how many
// ever called a change in 200 rounds, how many were called where they
// stopped, how many bands held the true shift there, and the rounds used.
// Figures only: it asserts nothing.
//   sievebench_sequence_check [SEQUENCES [PERCENT]]   (default 1000, 3)
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "results/sequence.h"
#include "tests/support/made_up_pairs.h"

namespace {

struct Tally {
  size_t Ever = 0, Called = 0, Decided = 0, Covered = 0;
  std::vector<uint32_t> Rounds;
};

uint32_t Quantile(std::vector<uint32_t> rounds, double q) {
  std::sort(rounds.begin(), rounds.end());
  return rounds[std::min(rounds.size() - 1, static_cast<size_t>(q * static_cast<double>(rounds.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned long sequences = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000;
  const double percent = argc > 2 ? std::strtod(argv[2], nullptr) : 3;
  std::vector<PairCase> cases = SequenceCases();
  cases.push_back({"quiet (runs within 1%), shift 30%", PairNoise::Independent, 0.01, std::log(1.30), 0});
  std::vector<Tally> tallies(cases.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (unsigned core = 0; core < std::max(1u, std::thread::hardware_concurrency()); ++core) {
    workers.emplace_back([&] {
      for (size_t index = next++; index < cases.size(); index = next++) {
        for (uint64_t seed = 1; seed <= sequences; ++seed) {
          const SequenceOutcome outcome = FollowMadeUp(cases[index], percent, DefaultMaxRounds, seed);
          Tally& tally = tallies[index];
          tally.Ever += outcome.EverCalled ? 1u : 0u;
          tally.Called += outcome.Called ? 1u : 0u;
          tally.Decided += outcome.Decided ? 1u : 0u;
          tally.Covered += outcome.Covered ? 1u : 0u;
          tally.Rounds.push_back(outcome.Rounds);
        }
      }
    });
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  std::printf("%lu sequences a case, runs of log spread 0.05 unless said, --until %g, at most %u rounds\n", sequences,
              percent, DefaultMaxRounds);
  std::printf("%-40s %12s %12s %12s %12s %16s\n", "case", "ever called", "called", "decided", "band holds",
              "rounds (median, p90)");
  for (size_t index = 0; index < cases.size(); ++index) {
    const Tally& tally = tallies[index];
    std::printf("%-40s %12zu %12zu %12zu %12zu %9u, %u\n", cases[index].Name.c_str(), tally.Ever, tally.Called,
                tally.Decided, tally.Covered, Quantile(tally.Rounds, 0.5), Quantile(tally.Rounds, 0.9));
  }
  return 0;
}
