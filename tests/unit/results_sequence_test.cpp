// SPDX-License-Identifier: MIT
// The confidence sequence that decides a cell round by round: its mixture
// against values worked by hand and by numerical integration, Ville's bound
// counted over every sequence of signs, bands read off by hand, and made-up
// sequences stopped however their bands fall.
#include <cmath>
#include <map>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "results/sequence.h"
#include "tests/support/made_up_pairs.h"

namespace {

// The mixture by its definition, 2 * integral over [1/2, 1] of (2p)^s
// (2(1-p))^(n-s) dp, by Simpson's rule on 20,000 panels.
double MixtureByIntegral(size_t s, size_t n) {
  const int panels = 20000;
  const double step = 0.5 / panels;
  auto f = [&](double p) {
    return 2 * std::pow(2 * p, static_cast<double>(s)) * std::pow(2 * (1 - p), static_cast<double>(n - s));
  };
  double sum = f(0.5) + f(1.0);
  for (int i = 1; i < panels; ++i) {
    sum += (i % 2 == 1 ? 4 : 2) * f(0.5 + i * step);
  }
  return sum * step / 3;
}

std::vector<std::pair<uint32_t, double>> InRounds(const std::vector<double>& ratios) {
  std::vector<std::pair<uint32_t, double>> rounds;
  for (size_t index = 0; index < ratios.size(); ++index) {
    rounds.emplace_back(static_cast<uint32_t>(index + 1), ratios[index]);
  }
  return rounds;
}

}  // namespace

TEST(SignMixture, IsItsIntegral) {
  // By hand: all n beyond, 2^(n+1) / (n + 1) (1 - 2^-(n+1)); none, 1 / (n + 1).
  EXPECT_NEAR(std::exp(SignMixtureLog(8, 8)), 512.0 / 9 * (1 - 1.0 / 512), 1e-9);
  EXPECT_NEAR(std::exp(SignMixtureLog(0, 8)), 1.0 / 9, 1e-12);
  // 9 of 10: 2^11 9! 1! / 11! (1 - 12 / 2^11).
  EXPECT_NEAR(std::exp(SignMixtureLog(9, 10)), 2048.0 / 110 * (1 - 12.0 / 2048), 1e-9);
  for (const auto& [s, n] : std::vector<std::pair<size_t, size_t>>{{3, 5}, {17, 20}, {60, 100}, {140, 200}, {5, 40}}) {
    EXPECT_NEAR(SignMixtureLog(s, n), std::log(MixtureByIntegral(s, n)), 1e-6) << s << " of " << n;
  }
}

TEST(SignMixture, BoundaryIsTheLeastCountThatReachesTwoOverAlpha) {
  // 7 of 7 give 31.9, under 40: no count can rule anything out before 8.
  EXPECT_FALSE(SignBoundary(7, 0.05));
  EXPECT_EQ(SignBoundary(8, 0.05), 8u);
  EXPECT_EQ(SignBoundary(10, 0.05), 10u);  // 9 of 10 give 18.5, 10 of 10 give 186
  // The band read pair by pair takes each boundary as the last one or one
  // more, which holds only if the boundary never falls and never leaps.
  for (size_t n = 8; n < 1000; ++n) {
    const size_t now = *SignBoundary(n, 0.05);
    const size_t next = *SignBoundary(n + 1, 0.05);
    ASSERT_TRUE(next == now || next == now + 1) << n;
  }
  for (const size_t n : {8u, 20u, 57u, 200u}) {
    const size_t boundary = *SignBoundary(n, 0.05);
    EXPECT_GE(SignMixtureLog(boundary, n), std::log(40.0)) << n;
    EXPECT_LT(SignMixtureLog(boundary - 1, n), std::log(40.0)) << n;
  }
}

// Ville's inequality, counted: over every sequence of 24 fair signs, the
// chance that the mixture ever reaches 1 / b is at most b.
TEST(SignMixture, EverReachingOneOverBHasAChanceOfAtMostB) {
  for (const double b : {0.025, 0.1}) {
    std::map<size_t, double> alive{{0, 1.0}};  // beyond-count: chance, of sequences not yet over
    double crossed = 0;
    for (size_t n = 1; n <= 24; ++n) {
      std::map<size_t, double> next;
      for (const auto& [beyond, chance] : alive) {
        for (const size_t s : {beyond, beyond + 1}) {
          if (SignMixtureLog(s, n) >= std::log(1 / b)) {
            crossed += chance / 2;
          } else {
            next[s] += chance / 2;
          }
        }
      }
      alive = std::move(next);
    }
    EXPECT_LE(crossed, b) << b;
    EXPECT_GT(crossed, b / 10) << b;  // and it is not vacuous
  }
}

TEST(FollowSequence, BandsAreOrderStatisticsKeptNarrowing) {
  // Eight rounds: the boundary is 8, so the band is [d(1), d(8)].
  const std::vector<double> eight = {0.05, 0.01, 0.09, 0.03, 0.07, 0.02, 0.08, 0.04};
  SequenceVerdict verdict = FollowSequence(InRounds(eight), 0.05, 3);
  ASSERT_TRUE(verdict.Band);
  EXPECT_DOUBLE_EQ(verdict.Band->Low, 0.01);
  EXPECT_DOUBLE_EQ(verdict.Band->High, 0.09);
  EXPECT_TRUE(verdict.Called);
  EXPECT_EQ(verdict.DecidedRound, 8u);
  EXPECT_DOUBLE_EQ(verdict.Estimate, (0.04 + 0.05) / 2);
  // p = 2 / the mixture of 8 above 0 of 8.
  EXPECT_NEAR(verdict.P, 2 / (512.0 / 9 * (1 - 1.0 / 512)), 1e-12);
  // Seven rounds say nothing yet.
  EXPECT_FALSE(FollowSequence(InRounds({0.05, 0.01, 0.09, 0.03, 0.07, 0.02, 0.08}), 0.05, 3).Band);
  // Two more, wider: the ninth band [d(1), d(9)] is met with the eighth's.
  std::vector<double> ten = eight;
  ten.push_back(-0.2);
  ten.push_back(0.3);
  verdict = FollowSequence(InRounds(ten), 0.05, 3);
  EXPECT_DOUBLE_EQ(verdict.Band->Low, 0.01);
  EXPECT_DOUBLE_EQ(verdict.Band->High, 0.09);
}

TEST(FollowSequence, TiesAtNoChangeDecideWithinThePercentNotAChange) {
  // Whole milliseconds often tie: eight rounds of equal times pin the
  // median at no change, within +-3 %, and call nothing.
  const SequenceVerdict verdict = FollowSequence(InRounds(std::vector<double>(8, 0.0)), 0.05, 3);
  EXPECT_TRUE(verdict.Within);
  EXPECT_FALSE(verdict.Called);
  EXPECT_EQ(verdict.DecidedRound, 8u);
  EXPECT_EQ(verdict.P, 1);
  // Rounds without a pair (an invalid run) keep their numbers.
  const SequenceVerdict gaps = FollowSequence({{1, 0}, {2, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {9, 0}, {12, 0}}, 0.05, 3);
  EXPECT_EQ(gaps.DecidedRound, 12u);
  EXPECT_EQ(gaps.Pairs, 8u);
}

// Made-up sequences looked at after every round, 200 a case (the bench's
// count, bench/sequence_check.cpp, takes 1,000): over the A/A cases no
// change is called in more than 5 % of them however the stopping falls,
// and over the cases of exact times the band where each stops holds the
// true shift in 95 %.
TEST(FollowSequence, MadeUpSequencesKeepTheirErrorRatesHoweverTheyStop) {
  size_t aa = 0, aaCalled = 0, shifts = 0, covered = 0;
  for (const PairCase& pairCase : SequenceCases()) {
    for (uint64_t seed = 1; seed <= 200; ++seed) {
      const SequenceOutcome outcome = FollowMadeUp(pairCase, 3, DefaultMaxRounds, seed);
      if (pairCase.Shift == 0) {
        ++aa;
        aaCalled += outcome.EverCalled ? 1u : 0u;
      }
      if (pairCase.LevelMs == 0) {
        ++shifts;
        covered += outcome.Covered ? 1u : 0u;
      }
    }
  }
  EXPECT_LE(aaCalled * 20, aa) << aaCalled << " of " << aa;
  EXPECT_GE(covered * 20, shifts * 19) << covered << " of " << shifts;
}

// A clear case stops early: a 30 % slowdown on a quiet machine (runs within
// 1 %) is called within 15 rounds in every sequence, and a 10 % one on this
// 2-core machine's spread of pairs (quartiles 1.03 and 1.15) within the
// round limit in nearly all.
TEST(FollowSequence, ClearCasesStopEarly) {
  const PairCase quiet{"quiet", PairNoise::Independent, 0.01, std::log(1.30), 0};
  const PairCase noisy{"noisy", PairNoise::Independent, 0.06, std::log(1.09), 0};
  size_t noisyCalled = 0;
  for (uint64_t seed = 1; seed <= 100; ++seed) {
    const SequenceOutcome fast = FollowMadeUp(quiet, 3, DefaultMaxRounds, seed);
    EXPECT_TRUE(fast.Called) << seed;
    EXPECT_LT(fast.Rounds, 15u) << seed;
    noisyCalled += FollowMadeUp(noisy, 3, DefaultMaxRounds, seed).Called ? 1u : 0u;
  }
  EXPECT_GE(noisyCalled, 95u);
}
