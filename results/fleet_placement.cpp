// SPDX-License-Identifier: MIT
// A placement read from the fleet index's cells: PlaceAmong's model (each
// true level normal around its empirical-Bayes estimate, the count of
// slower peers averaged over the placed machine's true level), with each
// cell's peers read at the cell's means and the count taken as normal.
#include <algorithm>
#include <cmath>

#include "results/comparison.h"
#include "results/fleet_cells.h"
#include "results/fleet_index.h"
#include "results/student_table.h"

namespace {

// A cell's peers as a placement reads them: how many, their mean observed
// log level and its spread's square within the cell, their moderated
// noise, and how the cell's width moves their log level and log spread.
struct CellReading {
  double Count = 0, Level = 0, LevelVariance = 0, SpreadVariance = 0, Covariance = 0;
  double Spread = 0, SpreadSlope = 0;  // moderated, and its derivative in the own log spread
  const StudentTable* Table = nullptr;
  // Once the fleet's spread is known: the true level's mean and spread, the
  // shrink toward the fleet's mean, and the mean level's offset from that.
  double Mean = 0, Sigma = 0, Shrink = 0, Offset = 0;
};

// A cell's own noise, moderated as ModerateNoise moderates a level's.
void Moderate(CellReading& reading, double ownSpread, const FleetIndex::CellKey& key, std::optional<double> typical) {
  PlacedLevel level{1, 1, ownSpread, static_cast<double>(key.Degrees)};
  ModerateNoise(level, key.OwnNoise ? FewestSweepsForOwnNoise : 1, typical);
  reading.Spread = std::max(level.LogSpread, LeastSpread);
  reading.Table = &StudentTable::For(static_cast<int64_t>(level.Degrees));
  if (!typical || (!key.OwnNoise && ownSpread < *typical)) {
    reading.SpreadSlope = typical ? 0 : ownSpread;
  } else if (key.OwnNoise) {
    const double own = std::min(static_cast<double>(key.Degrees), 1e6);
    reading.SpreadSlope = own * ownSpread * ownSpread / ((own + TypicalWeight) * reading.Spread);
  } else {
    reading.SpreadSlope = ownSpread;
  }
}

// The count of slower peers at one quadrature node, as a normal: its mean
// and variance, and the bound on its error in any cumulative chance.
struct NodeCount {
  double Weight = 0, Mean = 0, Sigma = 0, Error = 0;
  double Below(size_t k, size_t peers) const {
    if (k >= peers) {
      return 1;
    }
    const double at = static_cast<double>(k) + 0.5 - Mean;
    return Sigma > 0 ? NormalCdf(at / Sigma) : (at >= 0 ? 1.0 : 0.0);
  }
};

// Bounds on the second derivatives in z of Student's distribution
// function F and of F (1 - F), over every degrees: the cells' widths move
// a peer's chance and its variance by at most half these times z's
// variance within the cell.
constexpr double ChanceCurvature = 0.25, VarianceCurvature = 0.6;

NodeCount CountAt(double t, double weight, const std::vector<CellReading>& cells) {
  double mean = 0, variance = 0, third = 0, meanError = 0, varianceError = 0;
  for (const CellReading& cell : cells) {
    const double z = (cell.Mean - t) / cell.Sigma;
    const double p = cell.Table->Cdf(z);
    const double q = p * (1 - p);
    mean += cell.Count * p;
    variance += cell.Count * q;
    third += cell.Count * q * (p * p + (1 - p) * (1 - p));
    // How z moves across the cell, to first order: by the level (through
    // the mean), and by the spread (through the shrink, B = tau^2 / (tau^2 +
    // s^2), and the sigma, sqrt(B) s, whose derivative in s is B^(3/2)).
    const double dz = cell.Shrink / cell.Sigma;
    const double dShrink = -2 * cell.Shrink * (1 - cell.Shrink) / cell.Spread;
    const double dzds = (dShrink * cell.Offset - z * cell.Shrink * std::sqrt(cell.Shrink)) / cell.Sigma;
    const double du = dzds * cell.SpreadSlope;
    const double zVariance =
        std::max(0.0, dz * dz * cell.LevelVariance + 2 * dz * du * cell.Covariance + du * du * cell.SpreadVariance);
    meanError += ChanceCurvature / 2 * cell.Count * zVariance;
    varianceError += VarianceCurvature / 2 * cell.Count * zVariance;
  }
  NodeCount count{weight, mean, std::sqrt(variance), 0};
  if (variance > 1e-300) {
    // Berry-Esseen (Shevtsova's constant), and how far the cells' error moves the normal's mean and spread.
    count.Error = std::min(1.0, 0.56 * third / (variance * count.Sigma) + 0.4 * meanError / count.Sigma +
                                    0.25 * varianceError / variance);
  } else {
    count.Error = std::min(1.0, meanError);
  }
  return count;
}

}  // namespace

namespace {

// Quadrature nodes of less weight than this are left out: together they
// move any cumulative chance by at most their weight, which the error
// bound counts.
constexpr double NegligibleWeight = 1e-9;

// The mixture over the nodes: its mean count and the least count whose
// cumulative chance reaches a share, as PlaceAmong reads its distribution.
struct Mixture {
  const std::vector<NodeCount>& Nodes;
  size_t Peers = 0;
  double Total = 0;

  double Below(size_t k) const {
    double below = 0;
    for (const NodeCount& node : Nodes) {
      below += node.Weight * node.Below(k, Peers);
    }
    return below / Total;
  }
  // Each node's mean count, summed over the counts where it is neither
  // sure to be passed nor sure not to be (twelve spreads either side).
  double MeanCount() const {
    double mean = 0;
    const auto last = static_cast<double>(Peers);
    for (const NodeCount& node : Nodes) {
      const auto from = static_cast<size_t>(std::clamp(std::floor(node.Mean - 12 * node.Sigma - 1), 0.0, last));
      const auto to = static_cast<size_t>(std::clamp(std::ceil(node.Mean + 12 * node.Sigma + 1), 0.0, last));
      double count = static_cast<double>(from);
      for (size_t k = from; k < to; ++k) {
        count += 1 - node.Below(k, Peers);
      }
      mean += node.Weight * count;
    }
    return mean / Total;
  }
  size_t Quantile(double share) const {
    size_t low = 0, high = Peers;
    while (low < high) {
      const size_t middle = low + (high - low) / 2;
      if (Below(middle) >= share - 1e-12) {
        high = middle;
      } else {
        low = middle + 1;
      }
    }
    return low;
  }
};

}  // namespace

Standing FleetIndex::PlaceAmongAll(const PlacedLevel& placed, const At& at, const CatalogueEntry* self,
                                   const std::string* cpu) const {
  Standing standing;
  const Column* column = ColumnAt(at, cpu);
  if (column == nullptr) {
    return standing;
  }
  // The placed machine's kept entry is no peer of its own: it is taken out of its cell.
  std::optional<CellKey> selfKey;
  CellPoint selfPoint;
  if (self != nullptr && !self->Unconfirmed && (cpu == nullptr || self->Cpu == *cpu)) {
    if (const auto level = self->Levels.find(at); level != self->Levels.end()) {
      selfPoint = PointOf(level->second);
      selfKey = KeyOf(level->second, self->Sweeps >= FewestSweepsForOwnNoise, selfPoint);
    }
  }
  standing.Peers = column->Peers - (selfKey ? 1 : 0);
  if (standing.Peers < FewestPeers) {
    return standing;
  }
  const std::optional<double> typical = Typical(at);
  std::vector<CellReading> cells;
  cells.reserve(column->Cells.size());
  for (const auto& [key, kept] : column->Cells) {
    Cell cell = kept;
    if (selfKey && key == *selfKey) {
      cell.Change(selfPoint, -1);
    }
    if (cell.Count == 0) {
      continue;
    }
    const auto n = static_cast<double>(cell.Count);
    const double level = cell.Level / n, spread = cell.Spread / n;
    CellReading reading;
    reading.Count = n;
    reading.Level = MiddleOf(key.LevelBin, LevelWidth) + level;
    reading.LevelVariance = std::max(0.0, cell.LevelSquares / n - level * level);
    reading.SpreadVariance = std::max(0.0, cell.SpreadSquares / n - spread * spread);
    reading.Covariance = cell.Product / n - level * spread;
    Moderate(reading, std::exp(MiddleOf(key.SpreadBin, SpreadWidth) + spread), key, typical);
    cells.push_back(reading);
  }
  // The fleet's mean, mean noise and spread of observed levels, the placed one's among them (TrueLevels).
  const double machines = static_cast<double>(standing.Peers) + 1;
  const double placedLevel = LogTime(placed.LevelMs, placed.ResolutionMs);
  const double placedSpread = std::max(placed.LogSpread, LeastSpread);
  double sum = placedLevel, noise = placedSpread * placedSpread;
  for (const CellReading& cell : cells) {
    sum += cell.Count * cell.Level;
    noise += cell.Count * cell.Spread * cell.Spread;
  }
  const double mean = sum / machines;
  double variance = (placedLevel - mean) * (placedLevel - mean);
  for (const CellReading& cell : cells) {
    variance += cell.Count * ((cell.Level - mean) * (cell.Level - mean) + cell.LevelVariance);
  }
  const double fleet = std::max(variance / (machines - 1) - noise / machines, LeastSpread * LeastSpread);
  for (CellReading& cell : cells) {
    cell.Shrink = fleet / (fleet + cell.Spread * cell.Spread);
    cell.Offset = cell.Level - mean;
    cell.Mean = mean + cell.Shrink * cell.Offset;
    cell.Sigma = std::max(std::sqrt(cell.Shrink) * cell.Spread, LeastSpread);
  }
  const double shrink = fleet / (fleet + placedSpread * placedSpread);
  const double trueMean = mean + shrink * (placedLevel - mean);
  const double trueSpread = std::max(std::sqrt(shrink) * placedSpread, LeastSpread) * StudentSpread(placed.Degrees);
  static const Quadrature quadrature = NormalQuadrature(QuadratureNodes);
  std::vector<NodeCount> nodes;
  double leftOut = 0;
  for (size_t node = 0; node < quadrature.Nodes.size(); ++node) {
    if (quadrature.Weights[node] < NegligibleWeight) {
      leftOut += quadrature.Weights[node];
      continue;
    }
    nodes.push_back(CountAt(trueMean + trueSpread * quadrature.Nodes[node], quadrature.Weights[node], cells));
  }
  Mixture mixture{nodes, standing.Peers, 0};
  double error = leftOut;
  for (const NodeCount& node : nodes) {
    mixture.Total += node.Weight;
    error += node.Weight * node.Error;
  }
  const auto share = [&](double count) { return 100 * count / static_cast<double>(standing.Peers); };
  standing.Percent = share(mixture.MeanCount());
  standing.LowPercent = share(static_cast<double>(mixture.Quantile((1 - IntervalShare) / 2)));
  standing.HighPercent = share(static_cast<double>(mixture.Quantile((1 + IntervalShare) / 2)));
  standing.CountError = error;
  return standing;
}

std::vector<Placement> PlaceSweep(const CatalogueEntry& placed, const std::vector<CatalogueEntry>& catalogue,
                                  const FleetIndex& index, const std::vector<const CatalogueEntry*>& sameCpu) {
  const auto kept = std::find_if(catalogue.begin(), catalogue.end(),
                                 [&](const CatalogueEntry& entry) { return entry.Machine == placed.Machine; });
  const CatalogueEntry* self = kept == catalogue.end() ? nullptr : &*kept;
  std::vector<Placement> placements;
  for (const auto& [at, own] : placed.Levels) {
    if (own.LevelMs < FewestTicks * own.ResolutionMs) {
      continue;  // one tick would move it by 10 % or more
    }
    if (index.Peers(at) <= ExactPeers) {
      placements.push_back(PlaceLevel(placed, catalogue, at));
      continue;
    }
    const std::optional<double> typical = index.Typical(at);
    PlacedLevel level = own;
    ModerateNoise(level, placed.Sweeps, typical);
    // The processor's own peers: through the index where they are many, else each read.
    const bool manyOfCpu = index.Peers(at, &placed.Cpu) > ExactPeers;
    std::vector<PlacedLevel> same;
    for (const CatalogueEntry* entry : sameCpu) {
      if (manyOfCpu) {
        break;
      }
      const auto found = entry->Levels.find(at);
      if (entry->Machine != placed.Machine && found != entry->Levels.end() && !entry->Unconfirmed) {
        same.push_back(found->second);
        ModerateNoise(same.back(), entry->Sweeps, typical);
      }
    }
    placements.push_back({at.first, at.second, own.LevelMs, index.PlaceAmongAll(level, at, self),
                          manyOfCpu ? index.PlaceAmongAll(level, at, self, &placed.Cpu) : PlaceAmong(level, same),
                          index.Differing(placed.Conditions, at, self)});
  }
  return placements;
}
