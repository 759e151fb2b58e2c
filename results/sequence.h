// SPDX-License-Identifier: MIT
// Rounds until the verdict is known. A sweep of variants that looks at its
// cells after every round and stops once each one is told must not call a
// change more often for having looked: a test that is repeated until it
// says p < 0.05 says so sooner or later, whatever the truth.
//
// So each paired cell follows a confidence sequence for the median of its
// per-round log ratios: a band that holds the true median at every round at
// once, with probability 1 - alpha, so it may be read after any round and
// the sweep stopped there. It is the sign test's mixture martingale: under
// "m is the median", each round's ratio falls above m with probability at
// most one half, and the likelihood ratio of "above with probability p"
// (p uniform on [1/2, 1]) stays a nonnegative supermartingale, which by
// Ville's inequality exceeds 2 / alpha with probability at most alpha / 2
// ever (Robbins 1970; Howard, Ramdas, McAuliffe and Sekhon, Annals of
// Statistics 2021). The same below m gives the other end.
//
// What it assumes: the rounds' ratios are independent of each other given
// the rounds before, and each has the cell's median. Nothing about their
// shape: heavy tails, ties of whole milliseconds and spells that slow both
// runs of a round alike leave it valid. Nothing in it is random.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "results/significance.h"

// The default and the most rounds a sweep with --until runs.
inline constexpr uint32_t DefaultMaxRounds = 200;
inline constexpr uint32_t MostRounds = 10000;

// The natural log of the mixture after `beyond` of `pairs` ratios fell on
// one side of m: 2^(n+1) B(s+1, n-s+1) P(Binomial(n+1, 1/2) <= s).
double SignMixtureLog(size_t beyond, size_t pairs);

// The fewest of `pairs` ratios beyond m on one side that rule m out at
// `alpha` (each side at alpha / 2); none while no count can.
std::optional<size_t> SignBoundary(size_t pairs, double alpha);

// The fewest pairs with which any count can rule anything out.
size_t FewestPairs(double alpha);

// A cell's sequence, read after its last pair.
struct SequenceVerdict {
  size_t Pairs = 0;
  double Estimate = 0;         // the median log ratio, within the band
  std::optional<Interval> Band;  // log ratios; none before any count can rule anything out
  // The anytime p-value of no change: alpha / 2 over the mixture at 0 on
  // its larger side, at its largest so far; the band excludes 0 when p < alpha.
  double P = 1;
  bool Called = false;   // the band excludes no change
  bool Within = false;   // the band lies within +-the sweep's percent of no change
  std::optional<uint32_t> DecidedRound;  // the round of the pair that first did either
};

// Follows the sequence over (round, log ratio) pairs in round order. The
// band read after each pair is the intersection of every band before it,
// which holds the median whenever they all do. `withinPercent` is --until's.
SequenceVerdict FollowSequence(const std::vector<std::pair<uint32_t, double>>& ratios, double alpha,
                               double withinPercent);
