// SPDX-License-Identifier: MIT
// The cells a sweep with --until decides after each round: each variant
// against the first, at every limit and phase long enough to compare, each
// followed as its confidence sequence (results/sequence.h). The sweep and
// the comparison read the same cells, so a file's verdicts are the ones
// its sweep stopped on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "results/model.h"
#include "results/phases.h"
#include "results/sequence.h"

// The confidence the sweep decides at.
inline constexpr double UntilAlpha = 0.05;

struct UntilCell {
  uint32_t Limit = 0;
  TimedPhase Phase = TimedPhase::Total;
  std::string Variant;  // against the sweep's first
  SequenceVerdict Verdict;
};

// The compared cells of `result`'s runs so far: where both medians span the
// comparison's fewest ticks.
std::vector<UntilCell> UntilCells(const SweepResult& result);

// Whether a sweep with --until is done after `rounds` whole rounds: at its
// least rounds, and every compared cell decided.
bool UntilDone(const SweepResult& result, uint32_t rounds, const std::vector<UntilCell>& cells);
