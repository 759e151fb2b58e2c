// SPDX-License-Identifier: MIT
// A catalogue of a hundred thousand machines cannot be read peer by peer at
// every placement: each quadrature node would weigh every peer. So, per
// limit and phase, the peers are kept gathered in fine cells of the same
// noise class (their own degrees, whether their own noise counts, and
// their own log spread within 2 %) and the same observed log level within
// 0.2 %, each cell with the first and second moments of its levels and
// spreads; and so again per processor. Adding or removing a machine
// touches two cells a level: O(log P).
//
// A placement among more than ExactPeers peers reads the cells: each
// peer's chance of being slower is read at its cell's means, and the count
// of slower peers is the normal approximation of PlaceAmong. The cells'
// widths move each quadrature node's mean count and its variance only to
// second order; that is bounded from the cells' own second moments and
// added to the normal's Berry-Esseen bound (Standing::CountError).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "results/placement.h"

struct CellPoint;

class FleetIndex {
 public:
  using At = std::pair<uint32_t, TimedPhase>;

  // One machine's entry: its own noise toward each level's typical noise,
  // and, unless it is unconfirmed, its levels and conditions as peers.
  // Remove takes the entry exactly as it was added.
  void Add(const CatalogueEntry& entry);
  void Remove(const CatalogueEntry& entry);

  // The peers kept at a limit and phase (confirmed entries with a level
  // there), of every processor or of one.
  size_t Peers(const At& at, const std::string* cpu = nullptr) const;
  // The typical noise at a limit and phase (TypicalSpread), read from a
  // histogram of the own spreads 0.01 % wide.
  std::optional<double> Typical(const At& at) const;
  // Where `placed` (its noise moderated) stands among every peer at `at`
  // but `self` (the placed machine's kept entry, if any), or among those of
  // one processor.
  Standing PlaceAmongAll(const PlacedLevel& placed, const At& at, const CatalogueEntry* self,
                         const std::string* cpu = nullptr) const;
  // The conditions in which `placed` differs from most of those peers.
  std::vector<ConditionDiffers> Differing(const RunConditions& placed, const At& at, const CatalogueEntry* self) const;

  // A cell's place: its noise class and its level's bin.
  struct CellKey {
    int64_t Degrees = 0;
    bool OwnNoise = false;  // sweeps enough for the machine's own noise to count
    int32_t SpreadBin = 0, LevelBin = 0;
    bool operator==(const CellKey&) const = default;
  };
  // A cell's peers: their count, and the sums of their log levels' and log
  // spreads' offsets from the cell's middle, and of their squares and product.
  struct Cell {
    size_t Count = 0;
    double Level = 0, LevelSquares = 0, Spread = 0, SpreadSquares = 0, Product = 0;
    // Takes in (sign 1) or out (-1) one peer at this point.
    void Change(const CellPoint& point, int sign);
  };
  struct CellHash {
    size_t operator()(const CellKey& key) const;
  };

 private:
  struct Column {
    std::unordered_map<CellKey, Cell, CellHash> Cells;
    size_t Peers = 0;
    std::map<int32_t, size_t> OwnSpreads;  // by bin, of the machines whose own noise counts
    std::map<std::string, std::map<std::string, size_t>> Conditions;  // per condition, each value's peers
  };
  void Change(const CatalogueEntry& entry, int sign);
  static void ChangeCell(Column& column, const CellKey& key, const CellPoint& point, int sign);
  static CellKey KeyOf(const PlacedLevel& level, bool ownNoise, const CellPoint& point);
  const Column* ColumnAt(const At& at, const std::string* cpu) const;

  std::map<At, Column> columns_;
  std::map<std::pair<std::string, At>, Column> cpuColumns_;  // cells and peers alone
};

// PlaceSweep in a large catalogue: where a limit and phase has more than
// ExactPeers peers, the share among all of them is read from `index`
// (which holds `catalogue`), the typical noise too, and the share among
// the placed machine's processor from the index too where it has more
// than ExactPeers there, else from `sameCpu` (its entries). Elsewhere, as
// PlaceSweep.
std::vector<Placement> PlaceSweep(const CatalogueEntry& placed, const std::vector<CatalogueEntry>& catalogue,
                                  const FleetIndex& index, const std::vector<const CatalogueEntry*>& sameCpu);
