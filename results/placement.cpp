// SPDX-License-Identifier: MIT
// The count of peers slower than a placed level, as a distribution: a
// Poisson-binomial for each true level of the placed machine, averaged over
// that level by Gauss-Hermite quadrature.
#include "results/placement.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

#include "results/changes.h"
#include "results/comparison.h"
#include "results/conditions.h"
#include "results/statistics.h"
#include "results/sweep_noise.h"

// The roots of the physicists' Hermite polynomial of degree n, found by
// Newton's method on its normalized recurrence from the usual starting
// guesses (Numerical Recipes' gauher), with their weights, rescaled from
// the weight exp(-x^2) to the standard normal.
Quadrature NormalQuadrature(int n) {
  Quadrature quadrature;
  std::vector<double> x(static_cast<size_t>(n)), w(static_cast<size_t>(n));
  const double pim4 = std::pow(std::numbers::pi, -0.25);
  double z = 0;
  for (int i = 0; i < (n + 1) / 2; ++i) {
    if (i == 0) {
      z = std::sqrt(2.0 * n + 1) - 1.85575 * std::pow(2.0 * n + 1, -1.0 / 6);
    } else if (i == 1) {
      z -= 1.14 * std::pow(static_cast<double>(n), 0.426) / z;
    } else if (i == 2) {
      z = 1.86 * z - 0.86 * x[0];
    } else if (i == 3) {
      z = 1.91 * z - 0.91 * x[1];
    } else {
      z = 2.0 * z - x[static_cast<size_t>(i - 2)];
    }
    double derivative = 0;
    for (int iteration = 0; iteration < 100; ++iteration) {
      double p1 = pim4;
      double p2 = 0;
      for (int j = 1; j <= n; ++j) {
        const double p3 = p2;
        p2 = p1;
        p1 = z * std::sqrt(2.0 / j) * p2 - std::sqrt((j - 1.0) / j) * p3;
      }
      derivative = std::sqrt(2.0 * n) * p2;
      const double previous = z;
      z = previous - p1 / derivative;
      if (std::fabs(z - previous) <= 1e-14) {
        break;
      }
    }
    x[static_cast<size_t>(i)] = z;
    x[static_cast<size_t>(n - 1 - i)] = -z;
    w[static_cast<size_t>(i)] = 2.0 / (derivative * derivative);
    w[static_cast<size_t>(n - 1 - i)] = w[static_cast<size_t>(i)];
  }
  // Physicists' weight exp(-x^2) to the standard normal: z = sqrt 2 x.
  for (size_t i = 0; i < x.size(); ++i) {
    quadrature.Nodes.push_back(std::numbers::sqrt2 * x[i]);
    quadrature.Weights.push_back(w[i] / std::sqrt(std::numbers::pi));
  }
  return quadrature;
}

double NormalCdf(double z) {
  return 0.5 * std::erfc(-z / std::numbers::sqrt2);
}

double StudentCdf(double z, double degrees) {
  if (degrees > 1000) {
    return NormalCdf(z);
  }
  const double tail = StudentP(z, degrees) / 2;
  return z >= 0 ? 1 - tail : tail;
}

double StudentSpread(double degrees) {
  return degrees > 2 ? std::min(2.0, std::sqrt(degrees / (degrees - 2))) : 2.0;
}

std::vector<double> PoissonBinomial(const std::vector<double>& chances) {
  std::vector<double> counts{1.0};
  for (const double chance : chances) {
    counts.push_back(0);
    for (size_t k = counts.size() - 1; k > 0; --k) {
      counts[k] = counts[k] * (1 - chance) + counts[k - 1] * chance;
    }
    counts[0] *= 1 - chance;
  }
  return counts;
}

std::vector<double> SuccessCounts(const std::vector<double>& chances, size_t exactUpTo, double& error) {
  constexpr double Sure = 1e-12;
  size_t sure = 0;
  std::vector<double> doubtful;
  for (const double chance : chances) {
    if (chance >= 1 - Sure) {
      ++sure;
    } else if (chance > Sure) {
      doubtful.push_back(chance);
    }
  }
  std::vector<double> counts(chances.size() + 1, 0.0);
  error = 0;
  if (doubtful.size() <= exactUpTo) {
    const std::vector<double> exact = PoissonBinomial(doubtful);
    std::copy(exact.begin(), exact.end(), counts.begin() + static_cast<std::ptrdiff_t>(sure));
    return counts;
  }
  double mean = 0, variance = 0, third = 0;
  for (const double p : doubtful) {
    mean += p;
    variance += p * (1 - p);
    third += p * (1 - p) * (p * p + (1 - p) * (1 - p));  // E|X - p|^3
  }
  const double spread = std::sqrt(variance);
  error = std::min(1.0, 0.56 * third / (variance * spread));
  double below = 0;  // the chance of fewer than k doubtful successes
  for (size_t k = 0; k <= doubtful.size(); ++k) {
    const double upTo = k == doubtful.size() ? 1.0 : NormalCdf((static_cast<double>(k) + 0.5 - mean) / spread);
    counts[sure + k] = std::max(0.0, upTo - below);
    below = std::max(below, upTo);
  }
  return counts;
}

namespace {

// The least count whose cumulative chance reaches `share`.
size_t Quantile(const std::vector<double>& distribution, double share) {
  double cumulative = 0;
  for (size_t k = 0; k < distribution.size(); ++k) {
    cumulative += distribution[k];
    if (cumulative >= share - 1e-12) {
      return k;
    }
  }
  return distribution.size() - 1;
}

}  // namespace

namespace {

// A machine's true log level, given its observed one: normal, with this mean and spread.
struct TrueLevel {
  double Mean = 0, Spread = 0;
};

// Each machine's true level given the catalogue's (the placed machine
// first): empirical Bayes under the normal model, in which the fleet's true
// levels spread by tau around their mean m and each observed level strays
// from its machine's by its own s. Then the true level is normal with mean
// m + B (x - m) and variance B s^2, B = tau^2 / (tau^2 + s^2); tau^2 is the
// observed levels' variance less their mean s^2 (method of moments). A flat
// prior in its place would take the observed spread of the fleet for its
// true one and count ranks more surely than the noise allows.
std::vector<TrueLevel> TrueLevels(const std::vector<double>& observed, const std::vector<double>& spreads) {
  const auto n = static_cast<double>(observed.size());
  double mean = 0;
  double noise = 0;
  for (size_t i = 0; i < observed.size(); ++i) {
    mean += observed[i] / n;
    noise += spreads[i] * spreads[i] / n;
  }
  double variance = 0;
  for (const double x : observed) {
    variance += (x - mean) * (x - mean) / (n - 1);
  }
  const double fleet = std::max(variance - noise, LeastSpread * LeastSpread);
  std::vector<TrueLevel> levels;
  levels.reserve(observed.size());
  for (size_t i = 0; i < observed.size(); ++i) {
    const double shrink = fleet / (fleet + spreads[i] * spreads[i]);
    levels.push_back({mean + shrink * (observed[i] - mean), std::sqrt(shrink) * spreads[i]});
  }
  return levels;
}

}  // namespace

Standing PlaceAmong(const PlacedLevel& placed, const std::vector<PlacedLevel>& peers, size_t exactUpTo) {
  Standing standing;
  standing.Peers = peers.size();
  if (peers.size() < FewestPeers) {
    return standing;
  }
  static const Quadrature quadrature = NormalQuadrature(QuadratureNodes);
  std::vector<double> observed{LogTime(placed.LevelMs, placed.ResolutionMs)};
  std::vector<double> spreads{std::max(placed.LogSpread, LeastSpread)};
  for (const PlacedLevel& peer : peers) {
    observed.push_back(LogTime(peer.LevelMs, peer.ResolutionMs));
    spreads.push_back(std::max(peer.LogSpread, LeastSpread));
  }
  const std::vector<TrueLevel> levels = TrueLevels(observed, spreads);
  std::vector<double> distribution(peers.size() + 1, 0.0);
  std::vector<double> chances(peers.size());
  double countError = 0;  // the weighted bound of the nodes' approximations
  for (size_t node = 0; node < quadrature.Nodes.size(); ++node) {
    const double t = levels[0].Mean + std::max(levels[0].Spread, LeastSpread) * StudentSpread(placed.Degrees) *
                                          quadrature.Nodes[node];
    for (size_t j = 0; j < peers.size(); ++j) {
      const TrueLevel& peer = levels[j + 1];
      chances[j] = StudentCdf((peer.Mean - t) / std::max(peer.Spread, LeastSpread), peers[j].Degrees);
    }
    double error = 0;
    const std::vector<double> counts = SuccessCounts(chances, exactUpTo, error);
    for (size_t k = 0; k < counts.size(); ++k) {
      distribution[k] += quadrature.Weights[node] * counts[k];
    }
    countError += quadrature.Weights[node] * error;
  }
  double total = 0;
  double mean = 0;
  for (size_t k = 0; k < distribution.size(); ++k) {
    total += distribution[k];
    mean += static_cast<double>(k) * distribution[k];
  }
  for (double& chance : distribution) {
    chance /= total;
  }
  const auto share = [&](double count) { return 100 * count / static_cast<double>(peers.size()); };
  standing.Percent = share(mean / total);
  standing.LowPercent = share(static_cast<double>(Quantile(distribution, (1 - IntervalShare) / 2)));
  standing.HighPercent = share(static_cast<double>(Quantile(distribution, (1 + IntervalShare) / 2)));
  if (countError > 0) {
    standing.CountError = countError;
  }
  return standing;
}

std::vector<ConditionDiffers> DifferingConditions(const RunConditions& placed, const std::vector<RunConditions>& peers) {
  const auto own = ConditionValues(placed, ConditionScope::Machines);
  // Each peer's values read once, each condition the placed sweep records counted over them.
  std::vector<std::map<std::string, size_t>> counts(own.size());
  std::vector<size_t> known(own.size(), 0);
  for (const RunConditions& peer : peers) {
    const auto values = ConditionValues(peer, ConditionScope::Machines);
    for (size_t index = 0; index < own.size() && index < values.size(); ++index) {
      if (own[index].second && values[index].second) {
        ++counts[index][*values[index].second];
        ++known[index];
      }
    }
  }
  std::vector<ConditionDiffers> differs;
  for (size_t index = 0; index < own.size(); ++index) {
    if (!own[index].second) {
      continue;
    }
    const auto most = std::max_element(counts[index].begin(), counts[index].end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    // "Most of its peers": more than half of those that record it.
    if (most != counts[index].end() && most->second * 2 > known[index] && most->first != *own[index].second) {
      differs.push_back({own[index].first, *own[index].second, most->first});
    }
  }
  return differs;
}

std::optional<double> TypicalSpread(const std::vector<std::pair<double, size_t>>& machines) {
  std::vector<double> spreads;
  for (const auto& [spread, sweeps] : machines) {
    if (sweeps >= FewestSweepsForOwnNoise) {
      spreads.push_back(spread);
    }
  }
  return spreads.empty() ? std::nullopt : std::optional(Median(spreads));
}

void ModerateNoise(PlacedLevel& level, size_t sweeps, std::optional<double> typical) {
  if (!typical) {
    return;
  }
  if (sweeps < FewestSweepsForOwnNoise) {
    level.LogSpread = std::max(level.LogSpread, *typical);
    level.Degrees = TypicalWeight;
    return;
  }
  const double own = std::min(level.Degrees, 1e6);
  level.LogSpread =
      std::sqrt((own * level.LogSpread * level.LogSpread + TypicalWeight * *typical * *typical) / (own + TypicalWeight));
  level.Degrees = own + TypicalWeight;
}

namespace {

// The catalogue's typical noise at one limit and phase.
std::optional<double> TypicalAt(const std::vector<CatalogueEntry>& catalogue, const std::pair<uint32_t, TimedPhase>& at) {
  std::vector<std::pair<double, size_t>> machines;
  for (const CatalogueEntry& entry : catalogue) {
    if (const auto found = entry.Levels.find(at); found != entry.Levels.end()) {
      machines.emplace_back(found->second.LogSpread, entry.Sweeps);
    }
  }
  return TypicalSpread(machines);
}

}  // namespace

Placement PlaceLevel(const CatalogueEntry& placed, const std::vector<CatalogueEntry>& catalogue,
                     const std::pair<uint32_t, TimedPhase>& at) {
  const PlacedLevel& own = placed.Levels.at(at);
  const std::optional<double> typical = TypicalAt(catalogue, at);
  PlacedLevel level = own;
  ModerateNoise(level, placed.Sweeps, typical);
  std::vector<PlacedLevel> all, sameCpu;
  std::vector<RunConditions> conditions;
  for (const CatalogueEntry& entry : catalogue) {
    const auto found = entry.Levels.find(at);
    if (entry.Machine == placed.Machine || found == entry.Levels.end() || entry.Unconfirmed) {
      continue;
    }
    PlacedLevel peer = found->second;
    ModerateNoise(peer, entry.Sweeps, typical);
    all.push_back(peer);
    if (entry.Cpu == placed.Cpu) {
      sameCpu.push_back(peer);
    }
    conditions.push_back(entry.Conditions);
  }
  return {at.first, at.second, own.LevelMs, PlaceAmong(level, all), PlaceAmong(level, sameCpu),
          DifferingConditions(placed.Conditions, conditions)};
}

std::vector<Placement> PlaceSweep(const CatalogueEntry& placed, const std::vector<CatalogueEntry>& catalogue) {
  std::vector<Placement> placements;
  for (const auto& [at, own] : placed.Levels) {
    if (own.LevelMs >= FewestTicks * own.ResolutionMs) {  // else one tick would move it by 10 % or more
      placements.push_back(PlaceLevel(placed, catalogue, at));
    }
  }
  return placements;
}
