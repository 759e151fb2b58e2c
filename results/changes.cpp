// SPDX-License-Identifier: MIT
// Steps in a series of sweep levels. A level is a log median; the noise of a
// level is what its sweeps' successive differences show, with the sweeps'
// halves and the timer's step as floors.
#include "results/changes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "results/comparison.h"
#include "results/statistics.h"
#include "results/sweep_noise.h"

SeriesPoint LevelOf(const std::vector<double>& timesInOrder, double resolutionMs) {
  SeriesPoint point;
  point.Runs = timesInOrder.size();
  point.ResolutionMs = resolutionMs;
  if (timesInOrder.empty()) {
    return point;
  }
  point.MedianMs = Median(timesInOrder);
  point.MedianIntervalMs = MedianInterval(timesInOrder);
  point.HalvesLogShift = HalvesShift(timesInOrder, resolutionMs);
  return point;
}

namespace {

double Level(const SeriesPoint& point) {
  return LogTime(point.MedianMs, point.ResolutionMs);
}

// The finest a level of whole-tick times is told, in ticks: made-up steady
// machines whose runs spread by less than a tick keep within the false
// alarms alpha allows at this floor, and not at half a tick.
constexpr double TickFloor = 0.75;

// A difference of successive levels further off than this many robust
// spreads of the differences is a step or a sweep in a bad spell, not the
// noise between sweeps: a normal difference strays so far once in 16,000.
constexpr double WildDifference = 4;
// A sweep stands alone when both its differences go this far, out and
// back: a normal level strays so far from both neighbours about once in
// 2,000 sweeps, and one that does is only left out of the steps' search.
constexpr double AloneDifference = 2.5;

// How far off a difference of successive levels is wild, from the sizes of
// the differences: a difference of two levels spreads by sqrt 2 levels'
// spreads, and whole ticks often make most differences nothing, so the
// floor bounds it too.
double WildLimit(const std::vector<double>& sizes, double floor, double spreads = WildDifference) {
  return spreads * std::max(1.4826 * Median(sizes), std::numbers::sqrt2 * floor);
}

// The halves' estimate of a level's spread, sum h^2 / 4k with k degrees of
// freedom: each half-sweep meets a spell of its own, so halves differ with
// four times a level's variance.
SeriesNoise HalvesNoise(const std::vector<SeriesPoint>& points) {
  double squares = 0;
  size_t halves = 0;
  for (const SeriesPoint& point : points) {
    if (point.HalvesLogShift) {
      squares += *point.HalvesLogShift * *point.HalvesLogShift;
      ++halves;
    }
  }
  if (halves == 0) {
    return {0, 0, SeriesNoise::From::Halves};
  }
  return {std::sqrt(squares / (4 * static_cast<double>(halves))), static_cast<double>(halves),
          SeriesNoise::From::Halves};
}

// Three quarters of the timer's step, relative to the levels (their median).
double TickSpread(const std::vector<SeriesPoint>& points) {
  std::vector<double> ticks;
  ticks.reserve(points.size());
  for (const SeriesPoint& point : points) {
    ticks.push_back(point.ResolutionMs / std::max(point.MedianMs, point.ResolutionMs / 2));
  }
  return ticks.empty() ? 0 : Median(ticks) * TickFloor;
}

// The successive levels' estimate: half the mean square of their
// differences, over the runs of differences that no step breaks and no wild
// difference interrupts; none where no difference is left.
std::optional<SeriesNoise> SweepsNoise(const std::vector<SeriesPoint>& points, const std::vector<size_t>& steps,
                                       double floor) {
  std::vector<std::optional<double>> differences;  // none across a step
  std::vector<double> sizes;
  for (size_t index = 1; index < points.size(); ++index) {
    if (std::find(steps.begin(), steps.end(), index) != steps.end()) {
      differences.emplace_back();
      continue;
    }
    differences.emplace_back(Level(points[index]) - Level(points[index - 1]));
    sizes.push_back(std::fabs(*differences.back()));
  }
  if (sizes.empty()) {
    return std::nullopt;
  }
  const double wild = WildLimit(sizes, floor);
  double squares = 0;
  std::vector<size_t> runs{0};
  for (const std::optional<double>& difference : differences) {
    if (!difference || std::fabs(*difference) > wild) {
      runs.push_back(0);
      continue;
    }
    squares += *difference * *difference;
    ++runs.back();
  }
  std::erase(runs, 0);
  if (runs.empty()) {
    return std::nullopt;
  }
  size_t kept = 0;
  for (const size_t run : runs) {
    kept += run;
  }
  return SeriesNoise{std::sqrt(squares / (2 * static_cast<double>(kept))), SuccessiveDegrees(runs),
                     SeriesNoise::From::Sweeps};
}

}  // namespace

double SuccessiveDegrees(const std::vector<size_t>& runs) {
  double kept = 0;
  double spread = 0;
  for (const size_t run : runs) {
    kept += static_cast<double>(run);
    spread += 3 * static_cast<double>(run) - 1;
  }
  return spread > 0 ? 2 * kept * kept / spread : 0;
}

SeriesNoise NoiseOf(const std::vector<SeriesPoint>& points, const std::vector<size_t>& steps) {
  const SeriesNoise halves = HalvesNoise(points);
  const double tick = TickSpread(points);
  const std::optional<SeriesNoise> sweeps = SweepsNoise(points, steps, std::max(halves.LogSpread, tick));
  // The largest of the estimates, with its own degrees of freedom; the tick
  // floor, which is no estimate, with those of the estimate it replaces.
  SeriesNoise noise = sweeps.value_or(halves);
  if (sweeps && halves.LogSpread > sweeps->LogSpread) {
    noise = halves;
  }
  if (tick > noise.LogSpread) {
    noise = {tick, noise.Degrees, SeriesNoise::From::Tick};
  }
  noise.Degrees = std::max(1.0, std::floor(noise.Degrees));
  return noise;
}

double StudentP(double t, double degrees) {
  // Abramowitz and Stegun 26.7.3 and 26.7.4: for whole degrees of freedom
  // the distribution function is a finite sum in theta = atan(t / sqrt(nu)).
  const auto nu = static_cast<long>(std::max(1.0, std::floor(degrees)));
  const double theta = std::atan(std::fabs(t) / std::sqrt(static_cast<double>(nu)));
  const double c2 = std::cos(theta) * std::cos(theta);
  double within = 0;  // P(|T| <= |t|)
  if (nu % 2 == 0) {
    double term = 1;
    double sum = 1;
    for (long k = 2; k <= nu - 2; k += 2) {
      term *= c2 * static_cast<double>(k - 1) / static_cast<double>(k);
      sum += term;
    }
    within = std::sin(theta) * sum;
  } else {
    double sum = 0;
    if (nu > 1) {
      double term = std::cos(theta);
      sum = term;
      for (long k = 3; k <= nu - 2; k += 2) {
        term *= c2 * static_cast<double>(k - 1) / static_cast<double>(k);
        sum += term;
      }
    }
    within = 2 / std::numbers::pi * (theta + std::sin(theta) * sum);
  }
  return std::clamp(1 - within, 0.0, 1.0);
}

double StudentCritical(double p, double degrees) {
  double low = 0;
  double high = 1e6;
  for (int step = 0; step < 200; ++step) {
    const double middle = (low + high) / 2;
    (StudentP(middle, degrees) > p ? low : high) = middle;
  }
  return (low + high) / 2;
}

namespace {

// The step is sized this far either side of it: the level just before a
// step is what it changed from, and a long history costs no more.
constexpr size_t NearestSweeps = 100;
// A step's place is chosen again among this many places either side of the
// one the whole segment's holding finds.
constexpr size_t NearPlaces = 2;

struct Split {
  size_t At = 0;
  double Before = 0;  // median log levels
  double After = 0;
  double Shift = 0;   // the difference of the two sides' held means
  double StandardError = 0;
  double P = 1;  // bounded over every place tried
};

// Levels [from, to), each held within HeldSpreads noise spreads of their
// median, so that one sweep in a bad spell moves a mean by that at most.
constexpr double HeldSpreads = 2.5;
std::vector<double> Held(const std::vector<double>& levels, size_t from, size_t to, double spread) {
  std::vector<double> held(levels.begin() + static_cast<std::ptrdiff_t>(from),
                           levels.begin() + static_cast<std::ptrdiff_t>(to));
  const double centre = Median(held);
  for (double& level : held) {
    level = std::clamp(level, centre - HeldSpreads * spread, centre + HeldSpreads * spread);
  }
  return held;
}

double Mean(const std::vector<double>& values) {
  double total = 0;
  for (const double value : values) {
    total += value;
  }
  return total / static_cast<double>(values.size());
}

// Two levels that disagree by more than two levels of this noise could
// (three spreads of their difference) become the one of them nearer `other`.
void WeakerOfTwo(std::vector<double>& side, double other, double spread) {
  if (side.size() == LeastSegment && std::fabs(side[0] - side[1]) > 3 * std::numbers::sqrt2 * spread) {
    side = {std::fabs(side[0] - other) < std::fabs(side[1] - other) ? side[0] : side[1]};
  }
}

// The score of a step at `at` in levels [from, to): the difference of the
// two sides' plain means, in standard errors. Held levels cannot place a
// large step: a side holds a sweep of the other level as one of its own
// gone wild, and takes it; a plain mean does not.
double SideScore(const std::vector<double>& levels, size_t from, size_t at, size_t to) {
  const auto begin = levels.begin();
  const std::vector<double> before(begin + static_cast<std::ptrdiff_t>(from), begin + static_cast<std::ptrdiff_t>(at));
  const std::vector<double> after(begin + static_cast<std::ptrdiff_t>(at), begin + static_cast<std::ptrdiff_t>(to));
  return std::fabs(Mean(after) - Mean(before)) /
         std::sqrt(1 / static_cast<double>(before.size()) + 1 / static_cast<double>(after.size()));
}

// Where a step in levels [from, to) most likely is. Each place is scored
// by the means of the segment's levels held around its median, which one
// sweep in a bad spell cannot pull far; then the places nearest the best
// by their plain means, which place a step too large for the holding.
size_t LikeliestPlace(const std::vector<double>& levels, size_t from, size_t to, double spread) {
  const std::vector<double> segment = Held(levels, from, to, spread);
  const double total = Mean(segment) * static_cast<double>(segment.size());
  const auto n = static_cast<double>(segment.size());
  size_t best = from + LeastSegment;
  double bestScore = -1;
  double sumBefore = 0;
  for (size_t count = 1; count + LeastSegment <= segment.size(); ++count) {
    sumBefore += segment[count - 1];
    const auto before = static_cast<double>(count);
    const double score =
        std::fabs((total - sumBefore) / (n - before) - sumBefore / before) * std::sqrt(before * (n - before) / n);
    if (count >= LeastSegment && score > bestScore) {
      bestScore = score;
      best = from + count;
    }
  }
  const size_t first = std::max(from + LeastSegment, best - std::min(best, NearPlaces));
  const size_t last = std::min(to - LeastSegment, best + NearPlaces);
  size_t placed = best;
  double placedScore = -1;
  for (size_t at = first; at <= last; ++at) {
    if (const double score = SideScore(levels, from, at, to); score > placedScore) {
      placedScore = score;
      placed = at;
    }
  }
  return placed;
}

// The step at its likeliest place in levels [from, to), tested against the
// noise between sweeps; none where no place leaves LeastSegment sweeps on
// each side. Each side is held around its own median, so the step is
// sized whole, and their means differ with the spread of a difference of
// means. Levels are medians of whole ticks: a mean of them moves smoothly,
// where a median of their differences jumps by whole ticks.
std::optional<Split> BestSplit(const std::vector<double>& levels, size_t from, size_t to, const SeriesNoise& noise) {
  if (to - from < 2 * LeastSegment) {
    return std::nullopt;
  }
  const size_t at = LikeliestPlace(levels, from, to, noise.LogSpread);
  const size_t first = std::max(from, at - std::min(at - from, NearestSweeps));
  const size_t last = std::min(to, at + NearestSweeps);
  std::vector<double> before = Held(levels, first, at, noise.LogSpread);
  std::vector<double> after = Held(levels, at, last, noise.LogSpread);
  Split split;
  split.At = at;
  split.Before = Median(before);
  split.After = Median(after);
  // A side of the fewest sweeps has no median to hold a wild one of them
  // to: where its two disagree beyond the noise, its step must stand at each
  // of them, so the one nearer the other side stands for it.
  WeakerOfTwo(before, Mean(after), noise.LogSpread);
  WeakerOfTwo(after, Mean(before), noise.LogSpread);
  split.Shift = Mean(after) - Mean(before);
  split.StandardError = noise.LogSpread * std::sqrt(1 / static_cast<double>(before.size()) +
                                                    1 / static_cast<double>(after.size()));
  // Bounded over every place of the whole series, not of the segment
  // alone: a segment exists because a step was found, and a sweep in a
  // spell beside that step must not make a second one.
  const double places = static_cast<double>(levels.size() - 2 * LeastSegment + 1);
  split.P = std::min(1.0, places * StudentP(std::fabs(split.Shift) / split.StandardError, noise.Degrees));
  return split;
}

void Segment(const std::vector<double>& levels, size_t from, size_t to, const SeriesNoise& noise, double alpha,
             std::vector<size_t>& found) {
  const std::optional<Split> split = BestSplit(levels, from, to, noise);
  if (!split || split->P >= alpha) {
    return;
  }
  Segment(levels, from, split->At, noise, alpha, found);
  found.push_back(split->At);
  Segment(levels, split->At, to, noise, alpha, found);
}

// Each step placed again between its neighbours, where the levels on both
// sides belong to it alone; a step that no longer stands out is dropped, and
// the rest placed again, until nothing moves.
std::vector<Split> Refined(const std::vector<double>& levels, std::vector<size_t> at, const SeriesNoise& noise,
                           double alpha) {
  for (int pass = 0; pass < 20; ++pass) {
    std::vector<Split> splits;
    bool moved = false;
    for (size_t index = 0; index < at.size(); ++index) {
      const size_t from = index == 0 ? 0 : at[index - 1];
      const size_t to = index + 1 == at.size() ? levels.size() : at[index + 1];
      const std::optional<Split> split = BestSplit(levels, from, to, noise);
      if (!split || split->P >= alpha) {
        at.erase(at.begin() + static_cast<std::ptrdiff_t>(index));
        moved = true;
        break;
      }
      moved = moved || split->At != at[index];
      at[index] = split->At;
      splits.push_back(*split);
    }
    if (!moved) {
      return splits;
    }
  }
  return {};  // a step that keeps moving between two places is no clear step
}

}  // namespace

namespace {

// The steps of `levels` against `noise`, placed and tested.
std::vector<Split> StepsAgainst(const std::vector<double>& levels, const SeriesNoise& noise, double alpha) {
  std::vector<size_t> at;
  Segment(levels, 0, levels.size(), noise, alpha, at);
  return Refined(levels, at, noise, alpha);
}

std::vector<size_t> Places(const std::vector<Split>& splits) {
  std::vector<size_t> at;
  at.reserve(splits.size());
  for (const Split& split : splits) {
    at.push_back(split.At);
  }
  return at;
}

// The first search's alpha: a step it finds only leaves its difference
// out of the noise, and the steps are then tested at the history's alpha.
constexpr double LenientAlpha = 0.2;

// Of the places `at`, those whose difference of levels lies beyond three
// robust spreads of the differences (a normal one does so once in 370): the
// median of the differences' sizes, which a step barely moves, where the
// mean square it inflates would let it hide.
constexpr double LargeDifference = 3;
std::vector<size_t> LargeDifferences(const std::vector<double>& levels, const std::vector<size_t>& at, double floor) {
  std::vector<double> sizes;
  for (size_t index = 1; index < levels.size(); ++index) {
    sizes.push_back(std::fabs(levels[index] - levels[index - 1]));
  }
  std::vector<size_t> large;
  if (sizes.empty()) {
    return large;
  }
  const double limit = WildLimit(sizes, floor, LargeDifference);
  for (const size_t place : at) {
    if (std::fabs(levels[place] - levels[place - 1]) > limit) {
      large.push_back(place);
    }
  }
  return large;
}

// Measuring the noise again without the steps found changes what is
// found; a few rounds settle it, and one that keeps changing ends at the
// steps of the noisier of its last two rounds.
constexpr int NoiseRounds = 5;

}  // namespace

namespace {

// The sweeps that stand alone: a wild difference out to a sweep and a wild
// one back, or at either end a wild one to a sweep whose neighbour agrees
// with the next. A sweep in a bad spell is no step, and at an end it would
// hold half of a shortest segment; the steps are looked for without them.
std::vector<bool> StandingAlone(const std::vector<double>& levels, double floor) {
  const size_t n = levels.size();
  std::vector<bool> alone(n, false);
  if (n < 3) {
    return alone;
  }
  std::vector<double> sizes;
  for (size_t index = 1; index < n; ++index) {
    sizes.push_back(std::fabs(levels[index] - levels[index - 1]));
  }
  const double wild = WildLimit(sizes, floor, AloneDifference);
  auto jump = [&](size_t a, size_t b) { return levels[b] - levels[a]; };
  for (size_t index = 1; index + 1 < n; ++index) {
    const double out = jump(index - 1, index);
    const double back = jump(index, index + 1);
    alone[index] = std::fabs(out) > wild && std::fabs(back) > wild && (out > 0) != (back > 0);
  }
  alone[0] = std::fabs(jump(0, 1)) > wild && std::fabs(jump(1, 2)) <= wild;
  alone[n - 1] = std::fabs(jump(n - 2, n - 1)) > wild && std::fabs(jump(n - 3, n - 2)) <= wild;
  return alone;
}

}  // namespace

SeriesSteps FindChanges(const std::vector<SeriesPoint>& points, double alpha) {
  SeriesSteps result;
  result.Noise = NoiseOf(points);
  if (points.size() < 2 * LeastSegment) {
    return result;
  }
  std::vector<double> all;
  std::vector<double> medians;
  for (const SeriesPoint& point : points) {
    all.push_back(Level(point));
    medians.push_back(point.MedianMs / point.ResolutionMs);
  }
  if (Median(medians) < FewestTicks) {
    return result;  // one tick more or less would be a step of 10 % or more
  }
  // The steps are found among the sweeps that do not stand alone; `kept`
  // maps their places back to the series'.
  const double floor = std::max(HalvesNoise(points).LogSpread, TickSpread(points));
  const std::vector<bool> alone = StandingAlone(all, floor);
  std::vector<double> levels;
  std::vector<size_t> kept;
  for (size_t index = 0; index < all.size(); ++index) {
    if (!alone[index]) {
      levels.push_back(all[index]);
      kept.push_back(index);
    }
  }
  auto inSeries = [&](std::vector<size_t> at) {
    for (size_t& place : at) {
      place = kept[place];
    }
    return at;
  };
  // A first, lenient search finds the places where a step too small to be
  // wild may inflate the mean square; those whose difference is large
  // besides are left out of it, and the steps found against what remains.
  const std::vector<Split> first = StepsAgainst(levels, result.Noise, LenientAlpha);
  result.Noise = NoiseOf(points, LargeDifferences(all, inSeries(Places(first)), floor));
  std::vector<Split> splits = StepsAgainst(levels, result.Noise, alpha);
  for (int round = 1; round < NoiseRounds && !splits.empty(); ++round) {
    const SeriesNoise again = NoiseOf(points, inSeries(Places(splits)));
    std::vector<Split> found = StepsAgainst(levels, again, alpha);
    const bool settled = Places(found) == Places(splits);
    if (again.LogSpread >= result.Noise.LogSpread && !settled) {
      break;  // the noisier of the two rounds, and its steps, stand
    }
    result.Noise = again;
    splits = std::move(found);
    if (settled) {
      break;
    }
  }
  const double critical = StudentCritical(0.05, result.Noise.Degrees);
  for (const Split& split : splits) {
    FoundChange change;
    change.At = kept[split.At];
    change.BeforeMs = std::exp(split.Before);
    change.AfterMs = std::exp(split.After);
    change.ChangePercent = std::expm1(split.Shift) * 100;
    change.LowPercent = std::expm1(split.Shift - critical * split.StandardError) * 100;
    change.HighPercent = std::expm1(split.Shift + critical * split.StandardError) * 100;
    change.P = split.P;
    result.Changes.push_back(change);
  }
  return result;
}
