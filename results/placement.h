// SPDX-License-Identifier: MIT
// Where one machine stands among the others. A catalogue holds many
// machines, each with its sweeps; a sweep is placed at each limit and phase
// by the share of the other machines slower than it, each counted once, by
// its latest complete sweep.
//
// No level is a machine's true level: a sweep strays from its machine's
// own by the noise between sweeps, and so does every peer's latest sweep.
// The share is therefore given with an interval that holds both: each
// machine's true log level is normal around an empirical-Bayes estimate
// from its observed one (the fleet's spread against its noise between
// sweeps), so the count of peers truly slower is, given the placed
// machine's true level t, a sum of independent Bernoulli draws,
// P(peer j slower) = Phi((m_j - t) / s_j); t itself is normal around the
// placed machine's estimate. The count's distribution is that sum's (Poisson-binomial,
// counted exactly up to ExactPeers peers in doubt, by the normal past them,
// within a stated bound) averaged over t by Gauss-Hermite quadrature, and the
// interval is its central 90 %. Nothing is random: the same catalogue gives
// the same answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "results/model.h"
#include "results/phases.h"

// Fewer peers than this give no percentile: a share of 4 says little.
inline constexpr size_t FewestPeers = 5;

// One level to place or to place among: a sweep's median at one limit and
// phase, its timer's step, and how far a sweep of its machine strays from
// the machine's own level (a log spread).
struct PlacedLevel {
  double LevelMs = 0;
  double ResolutionMs = 1;
  double LogSpread = 0;
  // The degrees of freedom of that spread's estimate: a spread told by few
  // sweeps may be too small, so a level strays from its machine's by
  // Student's t with these degrees, not by the normal.
  double Degrees = 1e9;
};

// Where a level stands: the share of peers slower than it, in percent, with its
// 90 % interval; none below FewestPeers. Where the count of slower peers was
// approximated, CountError bounds how far the cumulative chances it was read
// from may stray from the exact ones.
struct Standing {
  size_t Peers = 0;
  std::optional<double> Percent, LowPercent, HighPercent;
  std::optional<double> CountError;
};

// Up to this many peers whose side is in doubt (a chance of being slower
// between 1e-12 and 1 - 1e-12), the count of slower peers is counted
// exactly, in O(n^2) a quadrature node; above it, by the normal
// approximation with a continuity correction, in O(n), whose error in any
// cumulative chance is at most 0.56 * sum p(1-p)(p^2 + (1-p)^2) / sigma^3
// (the Berry-Esseen bound for independent draws of unequal chances, with
// Shevtsova's constant, 2010), sigma^2 = sum p(1-p). Peers whose side is
// sure are counted as they are, which moves any chance by at most 1e-12
// each.
inline constexpr size_t ExactPeers = 1000;

Standing PlaceAmong(const PlacedLevel& placed, const std::vector<PlacedLevel>& peers, size_t exactUpTo = ExactPeers);

// The distribution of the count of draws that succeed, given their
// chances, as PlaceAmong counts it (sure draws apart, exact up to
// `exactUpTo` draws in doubt, then normal); `error` is the approximation's
// bound on any cumulative chance, 0 where it counted exactly.
std::vector<double> SuccessCounts(const std::vector<double>& chances, size_t exactUpTo, double& error);

// A log spread no level is told finer than, so that a peer of an exact
// level still counts as a draw; the quadrature's nodes over the placed
// machine's true level; the interval's share.
inline constexpr double LeastSpread = 1e-9;
inline constexpr int QuadratureNodes = 24;
inline constexpr double IntervalShare = 0.90;

// The normal's distribution function, and Student's at z with these
// degrees of freedom (the normal's beyond a thousand).
double NormalCdf(double z);
double StudentCdf(double z, double degrees);
// The spread of Student's t of these degrees against its scale (its
// variance is nu / (nu - 2)), capped at twice the scale where that is large
// or infinite.
double StudentSpread(double degrees);

// The Gauss-Hermite nodes and weights of the integral of f(z) against the
// standard normal density, exact for polynomials of degree below 2n.
struct Quadrature {
  std::vector<double> Nodes, Weights;
};
Quadrature NormalQuadrature(int n);

// The distribution of the number of successes of independent Bernoulli
// draws of these chances (Poisson-binomial), counted one draw at a time.
std::vector<double> PoissonBinomial(const std::vector<double>& chances);

// A condition in which the placed sweep differs from most of its peers
// that record it.
struct ConditionDiffers {
  std::string Condition;  // "file system"
  std::string This;       // "tmpfs"
  std::string MostPeers;  // "ext4"
};
std::vector<ConditionDiffers> DifferingConditions(const RunConditions& placed, const std::vector<RunConditions>& peers);

// The fewest sweeps of a machine whose own noise between sweeps tells
// anything: one or two sweeps cannot show what moves a whole sweep.
inline constexpr size_t FewestSweepsForOwnNoise = 3;

// The catalogue's typical noise between sweeps: the median of the own
// noises (log spreads) of the machines with FewestSweepsForOwnNoise sweeps
// or more, given as (spread, sweeps); none where no machine has so many.
std::optional<double> TypicalSpread(const std::vector<std::pair<double, size_t>>& machines);

// A machine's noise between sweeps is told by few sweeps, and may come out
// too small by chance; the catalogue's typical noise says what such
// machines usually show. So each level's noise is moderated toward it
// (Smyth's moderated variance, Statistical Applications in Genetics and
// Molecular Biology 3(1), 2004): s^2 = (d s_own^2 + d0 s_typical^2) /
// (d + d0) with d + d0 degrees of freedom, the typical weighing as d0 of
// them. A machine of too few sweeps to show its own takes the typical (or
// its own floor where that is larger) with d0 degrees. Without a typical
// noise (no machine has sweeps enough) a level keeps its own.
inline constexpr double TypicalWeight = 4;
void ModerateNoise(PlacedLevel& level, size_t sweeps, std::optional<double> typical);

// One machine of a catalogue as placements read it: its latest complete
// sweep's levels, each with the noise between the machine's sweeps at that
// limit and phase (as its history finds it), its conditions and processor.
struct CatalogueEntry {
  int64_t Machine = 0;
  std::string Cpu;
  std::string Sha256;  // of the sweep it stands for; empty for a sweep not archived
  RunConditions Conditions;
  size_t Sweeps = 0;
  std::map<std::pair<uint32_t, TimedPhase>, PlacedLevel> Levels;
  // The total per limit of the machine's complete sweep before this one.
  std::map<uint32_t, double> PreviousTotals;
  // Far from its processor's machines, and not yet borne out by a second
  // sweep (MarkUnconfirmed): no one's peer.
  bool Unconfirmed = false;
};

// One limit and phase of a placed sweep: among every other machine of the
// catalogue that has a level there, and among those of its processor.
struct Placement {
  uint32_t Limit = 0;
  TimedPhase Phase = TimedPhase::Total;
  double LevelMs = 0;
  Standing All, SameCpu;
  std::vector<ConditionDiffers> Differs;
};

// Places `placed` at each of its limits and phases whose level spans the
// fewest ticks a comparison needs. The catalogue's entry of the placed
// machine (by its id, where it is archived) is no peer; every level's noise
// is moderated toward the catalogue's typical one at that limit and phase.
std::vector<Placement> PlaceSweep(const CatalogueEntry& placed, const std::vector<CatalogueEntry>& catalogue);
// One limit and phase of PlaceSweep, reading every entry of the catalogue.
Placement PlaceLevel(const CatalogueEntry& placed, const std::vector<CatalogueEntry>& catalogue,
                     const std::pair<uint32_t, TimedPhase>& at);
