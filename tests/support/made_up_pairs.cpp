// SPDX-License-Identifier: MIT
// Draws from a seeded mt19937_64 by hand (tests/support/draws.h, and t from
// a normal over a chi-square's root), so every machine makes the same
// sequences.
#include "tests/support/made_up_pairs.h"

#include <cmath>
#include <numbers>
#include <random>

#include "results/sequence.h"
#include "tests/support/draws.h"

namespace {

// Student's t of 2 degrees of freedom: a normal over the root of a
// chi-square of 2 (an exponential of mean 2) over 2.
double StudentTwo(std::mt19937_64& engine) {
  return Normal(engine) / std::sqrt(-std::log(Uniform(engine)));
}

// The machine's spells: each run ends the spell it is in with one chance in
// 8, and a new spell slows or speeds every run in it by a normal draw of
// three times the run's spread.
struct NoisyMachine {
  double Spell = 0;
  double Next(const PairCase& pairCase, std::mt19937_64& engine) {
    if (pairCase.Noise == PairNoise::Spells && Uniform(engine) < 1.0 / 8) {
      Spell = 3 * pairCase.Spread * Normal(engine);
    }
    const double own = pairCase.Noise == PairNoise::HeavyTailed ? StudentTwo(engine) : Normal(engine);
    return Spell + pairCase.Spread * own;
  }
};

double Timed(const PairCase& pairCase, double logTime) {
  if (pairCase.LevelMs == 0) {
    return logTime;
  }
  // A 0 ms reading counts as half a tick, as the comparison counts it.
  return std::log(std::max(0.5, std::round(pairCase.LevelMs * std::exp(logTime))) / pairCase.LevelMs);
}

}  // namespace

std::vector<std::pair<uint32_t, double>> MadeUpRatios(const PairCase& pairCase, uint32_t rounds, uint64_t seed) {
  std::mt19937_64 engine(seed);
  NoisyMachine machine;
  std::vector<std::pair<uint32_t, double>> ratios;
  for (uint32_t round = 1; round <= rounds; ++round) {
    // The variants take turns to run first, as the sweep's rotation has them.
    const double first = machine.Next(pairCase, engine);
    const double second = machine.Next(pairCase, engine);
    const bool baselineFirst = round % 2 == 1;
    const double baseline = Timed(pairCase, baselineFirst ? first : second);
    const double other = Timed(pairCase, pairCase.Shift + (baselineFirst ? second : first));
    ratios.emplace_back(round, other - baseline);
  }
  return ratios;
}

SequenceOutcome FollowMadeUp(const PairCase& pairCase, double withinPercent, uint32_t maxRounds, uint64_t seed) {
  std::vector<std::pair<uint32_t, double>> ratios = MadeUpRatios(pairCase, maxRounds, seed);
  SequenceOutcome outcome;
  // The band only narrows, so one that never leaves no change over every
  // round never did at any of them.
  const SequenceVerdict whole = FollowSequence(ratios, 0.05, withinPercent);
  outcome.EverCalled = whole.Called;
  outcome.Decided = whole.DecidedRound.has_value();
  outcome.Rounds = whole.DecidedRound.value_or(maxRounds);
  ratios.resize(outcome.Rounds);
  const SequenceVerdict stopped = FollowSequence(ratios, 0.05, withinPercent);
  outcome.Called = stopped.Called;
  outcome.Covered = stopped.Band && stopped.Band->Low <= pairCase.Shift && pairCase.Shift <= stopped.Band->High;
  return outcome;
}

std::vector<PairCase> SequenceCases() {
  std::vector<PairCase> cases;
  const struct {
    PairNoise Noise;
    const char* Name;
  } noises[] = {{PairNoise::Independent, "i.i.d."}, {PairNoise::HeavyTailed, "heavy-tailed"}, {PairNoise::Spells, "spells"}};
  for (const auto& noise : noises) {
    for (const double shift : {0.0, std::log(1.02), std::log(1.10), std::log(0.90), std::log(1.30)}) {
      const std::string name = std::string(noise.Name) + ", shift " +
                               std::to_string(static_cast<int>(std::lround(std::expm1(shift) * 100))) + "%";
      cases.push_back({name, noise.Noise, 0.05, shift, 0});
    }
    // A/A in whole milliseconds, where most ratios tie.
    cases.push_back({std::string(noise.Name) + ", A/A in whole ms of 25", noise.Noise, 0.05, 0, 25});
  }
  return cases;
}
