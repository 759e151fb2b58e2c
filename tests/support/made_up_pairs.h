// SPDX-License-Identifier: MIT
// Made-up rounds of two variants, for the sequence that decides a cell
// round by round: each round's two runs, their log ratio, under the noises
// a shared machine makes. Shared by the unit tests (a few hundred sequences
// a case) and the bench's count (bench/sequence_check.cpp, thousands).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

enum class PairNoise {
  Independent,  // each run its own normal draw
  HeavyTailed,  // each run its own Student's t draw of 2 degrees of freedom
  Spells,       // the machine's speed in spells of 8 runs on average, which
                // now and then change between a round's two runs
};

struct PairCase {
  std::string Name;
  PairNoise Noise = PairNoise::Independent;
  double Spread = 0.05;   // a run's log spread (of the normal, or the t's scale)
  double Shift = 0;       // the second variant's log time over the first's
  double LevelMs = 0;     // whole-millisecond times of this level; 0 for exact times
};

// The (round, log ratio) of rounds 1 to `rounds` of one sequence.
std::vector<std::pair<uint32_t, double>> MadeUpRatios(const PairCase& pairCase, uint32_t rounds, uint64_t seed);

// One sequence followed as a sweep with --until follows it: looked at after
// every round from the first, stopped when decided or at `maxRounds`.
struct SequenceOutcome {
  bool EverCalled = false;  // the band excluded no change at some round
  bool Called = false;      // at the stop
  bool Decided = false;
  bool Covered = false;     // the band at the stop holds the true shift
  uint32_t Rounds = 0;      // the rounds it ran
};
SequenceOutcome FollowMadeUp(const PairCase& pairCase, double withinPercent, uint32_t maxRounds, uint64_t seed);

// The cases the unit tests and the bench's count share: A/A and known
// shifts under each noise.
std::vector<PairCase> SequenceCases();
