// SPDX-License-Identifier: MIT
// The fleet index's grid, shared by its keeping and its placements: how
// fine its cells are, and where a level falls in them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "results/placement.h"
#include "results/sweep_noise.h"

// A cell's width in observed log level (0.2 %) and in log own spread (2 %):
// fine enough that the second-order error stays under a tenth of a peer
// in thousands, coarse enough that a fleet's peers share cells.
inline constexpr double LevelWidth = 0.002;
inline constexpr double SpreadWidth = 0.02;
// The typical noise's histogram: 0.01 % in log spread.
inline constexpr double TypicalWidth = 1e-4;
// A spread no log spread is taken below (its log must be finite).
inline constexpr double LeastOwnSpread = 1e-12;

inline int32_t BinOf(double value, double width) {
  return static_cast<int32_t>(std::clamp(std::floor(value / width), -2e9, 2e9));
}
inline double MiddleOf(int32_t bin, double width) {
  return (static_cast<double>(bin) + 0.5) * width;
}

// A level's place in the grid, and its offsets from its cell's middle.
struct CellPoint {
  int32_t LevelBin = 0, SpreadBin = 0;
  double Level = 0, Spread = 0;
};
inline CellPoint PointOf(const PlacedLevel& level) {
  const double x = LogTime(level.LevelMs, level.ResolutionMs);
  const double u = std::log(std::max(level.LogSpread, LeastOwnSpread));
  const int32_t levelBin = BinOf(x, LevelWidth), spreadBin = BinOf(u, SpreadWidth);
  return {levelBin, spreadBin, x - MiddleOf(levelBin, LevelWidth), u - MiddleOf(spreadBin, SpreadWidth)};
}

// Own degrees are whole numbers (a noise's degrees are floored); past a
// million they count as a million, as ModerateNoise takes them.
inline int64_t DegreesClass(double degrees) {
  return static_cast<int64_t>(std::min(std::round(degrees), 1e6));
}

inline int32_t TypicalBin(double spread) {
  return BinOf(std::log(std::max(spread, LeastOwnSpread)), TypicalWidth);
}
inline double TypicalOfBin(int32_t bin) {
  return std::exp(MiddleOf(bin, TypicalWidth));
}
