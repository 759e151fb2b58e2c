// SPDX-License-Identifier: MIT
// A sweep far from every other machine of its processor is either a
// machine unlike its kind or a result made up or broken: one sweep cannot
// tell which. So it is shown, flagged as unconfirmed, and left out of
// everyone else's placements until a second sweep of the machine says the
// same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "results/placement.h"

// Far: a robust distance past this. The distance of a machine's total at
// a limit is |log level - median| / scale over the log totals of its
// processor's machines there (itself included), with scale = 1.4826 × the
// median absolute deviation (a standard deviation's estimate that a few
// wild values do not move), and never below LeastRobustScale.
inline constexpr double FarDistance = 5;
// A processor's machines often agree within a percent or two, and a
// machine's own sweeps differ by a few: a scale below 5 % (in log terms)
// would call ordinary noise far.
inline constexpr double LeastRobustScale = 0.05;
// Fewer machines of a processor than this tell no distance.
inline constexpr size_t FewestForDistance = 6;
// A second sweep agrees when its total at that limit is within 10 % of
// the first's (in log terms, log 1.1).
inline constexpr double AgreeingRatio = 1.1;

// Sets each entry's Unconfirmed: its total at some limit is far from its
// processor's, and its previous complete sweep there (PreviousTotals) is
// missing or does not agree with it.
void MarkUnconfirmed(std::vector<CatalogueEntry>& entries);
