// SPDX-License-Identifier: MIT
// The sign test's confidence sequence for a median, from its mixture. A
// band for the median follows from counts alone: m is ruled out as too
// low when too many ratios lie above it, so the band's ends are order
// statistics of the ratios, read off the boundary count.
#include "results/sequence.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "results/statistics.h"

namespace {

// ln P(Binomial(n, 1/2) <= s), summed as ratios to its largest term, so
// that nothing underflows however far into the tail s lies. The terms fall
// away from n / 2 on either side: each is its neighbour's times j / (n - j
// + 1) below the peak and (n - j) / (j + 1) above it, all at most 1, so
// one lgamma (the peak's) serves the whole sum.
double LogBinomialHalfAtMost(size_t s, size_t n) {
  const size_t peak = std::min(s, n / 2);
  const double largest = std::lgamma(static_cast<double>(n) + 1) - std::lgamma(static_cast<double>(peak) + 1) -
                         std::lgamma(static_cast<double>(n - peak) + 1) - static_cast<double>(n) * std::numbers::ln2;
  double sum = 1;
  double term = 1;
  for (size_t j = peak; j > 0; --j) {  // term j - 1 from term j
    term *= static_cast<double>(j) / static_cast<double>(n - j + 1);
    sum += term;
  }
  term = 1;
  for (size_t j = peak; j < s; ++j) {  // term j + 1 from term j
    term *= static_cast<double>(n - j) / static_cast<double>(j + 1);
    sum += term;
  }
  return largest + std::log(sum);
}

// The log ratios' running band and the mixture's largest value at 0 so far.
struct Running {
  std::optional<Interval> Band;
  double MostAtZero = 0;  // ln of the larger side's mixture at no change
  std::optional<size_t> Boundary;  // SignBoundary at the last look
};

// The boundary one pair on: the same count or one more. One more pair that
// falls short weakens a count's mixture (its posterior factor 2(1 - p) is
// at most 1 for p >= 1/2), and one beyond strengthens it (2p >= 1).
std::optional<size_t> NextBoundary(std::optional<size_t> boundary, size_t pairs, double threshold) {
  if (!boundary) {
    return SignMixtureLog(pairs, pairs) >= threshold ? std::optional(pairs) : std::nullopt;
  }
  return SignMixtureLog(*boundary, pairs) >= threshold ? *boundary : *boundary + 1;
}

// Reads the sequence once more after its newest ratio: `sorted` holds every
// ratio so far in order, `above` and `below` count those beyond 0.
void Look(Running& running, const std::vector<double>& sorted, size_t above, size_t below, double alpha) {
  const size_t n = sorted.size();
  running.MostAtZero = std::max({running.MostAtZero, SignMixtureLog(above, n), SignMixtureLog(below, n)});
  running.Boundary = NextBoundary(running.Boundary, n, std::log(2 / alpha));
  const std::optional<size_t> boundary = running.Boundary;
  if (!boundary) {
    return;
  }
  // m stays while fewer than `boundary` ratios lie above it (m at or above
  // the (n - boundary + 1)th) and fewer below it (m at or below the boundary-th).
  const Interval now{sorted[n - *boundary], sorted[*boundary - 1]};
  if (!running.Band) {
    running.Band = now;
    return;
  }
  const Interval both{std::max(running.Band->Low, now.Low), std::min(running.Band->High, now.High)};
  // Bands that do not meet can only come of ratios that break the
  // assumptions; the band so far stands then, so that nothing once
  // decided is undone.
  if (both.Low <= both.High) {
    running.Band = both;
  }
}

}  // namespace

double SignMixtureLog(size_t beyond, size_t pairs) {
  const auto n = static_cast<double>(pairs);
  const auto s = static_cast<double>(beyond);
  return (n + 1) * std::numbers::ln2 + std::lgamma(s + 1) + std::lgamma(n - s + 1) - std::lgamma(n + 2) +
         LogBinomialHalfAtMost(beyond, pairs + 1);
}

std::optional<size_t> SignBoundary(size_t pairs, double alpha) {
  const double threshold = std::log(2 / alpha);
  if (SignMixtureLog(pairs, pairs) < threshold) {
    return std::nullopt;
  }
  // The mixture grows with the count beyond m: the least count that reaches
  // the threshold, by bisection.
  size_t low = pairs / 2;  // never reaches it: the mixture is below 1 there
  size_t high = pairs;     // reaches it
  while (high - low > 1) {
    const size_t middle = low + (high - low) / 2;
    (SignMixtureLog(middle, pairs) >= threshold ? high : low) = middle;
  }
  return high;
}

size_t FewestPairs(double alpha) {
  size_t pairs = 1;
  while (!SignBoundary(pairs, alpha)) {
    ++pairs;
  }
  return pairs;
}

SequenceVerdict FollowSequence(const std::vector<std::pair<uint32_t, double>>& ratios, double alpha,
                               double withinPercent) {
  SequenceVerdict verdict;
  const double lowest = std::log1p(-withinPercent / 100);
  const double highest = std::log1p(withinPercent / 100);
  std::vector<double> sorted;
  size_t above = 0;
  size_t below = 0;
  Running running;
  for (const auto& [round, ratio] : ratios) {
    sorted.insert(std::upper_bound(sorted.begin(), sorted.end(), ratio), ratio);
    above += ratio > 0 ? 1u : 0u;
    below += ratio < 0 ? 1u : 0u;
    Look(running, sorted, above, below, alpha);
    if (!verdict.DecidedRound && running.Band) {
      const bool called = running.Band->Low > 0 || running.Band->High < 0;
      const bool within = running.Band->Low >= lowest && running.Band->High <= highest;
      if (called || within) {
        verdict.DecidedRound = round;
      }
    }
  }
  verdict.Pairs = sorted.size();
  verdict.Band = running.Band;
  // Each side is ruled out where its mixture reaches 2 / alpha: p = 2 / the larger one.
  verdict.P = std::min(1.0, 2 * std::exp(-running.MostAtZero));
  if (!sorted.empty()) {
    verdict.Estimate = MedianOfSorted(sorted);
  }
  if (verdict.Band) {
    verdict.Estimate = std::clamp(verdict.Estimate, verdict.Band->Low, verdict.Band->High);
    verdict.Called = verdict.Band->Low > 0 || verdict.Band->High < 0;
    verdict.Within = verdict.Band->Low >= lowest && verdict.Band->High <= highest;
  }
  return verdict;
}
