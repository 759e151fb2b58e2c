// SPDX-License-Identifier: MIT
// How a sweep's runs, levels and header become the store's rows and come
// back: one place for each table's columns, shared by every room of the
// store that writes or reads them. Not part of the store's interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "results/model.h"
#include "store/engine.h"
#include "store/store.h"

// A stored number that must fit 32 bits unsigned; a damaged archive's
// other values read as 0 rather than wrap.
uint32_t Stored32(int64_t value);

// A sweep's levels, as results/ made them, as the levels table's rows.
void LevelRows(int64_t sweep, const std::vector<SweepLevel>& levels, std::vector<Field>& rows);
inline constexpr size_t LevelColumns = 9;
// A sweep's runs as the runs table's rows.
void RunRows(int64_t sweep, const std::vector<RunRecord>& runs, std::vector<Field>& rows);
inline constexpr size_t RunColumns = 18;
inline constexpr size_t NoiseColumns = 6;

// What the archive keeps of a file besides its runs: all of it but the runs
// and the summaries, which are made again from the runs.
std::string HeaderOf(const SweepResult& result);
// A sweep's runs, in their file's order.
std::string ReadRuns(Engine& engine, int64_t sweep, std::vector<RunRecord>& runs);
// A level as a statement reads it from `first`: limit, phase, runs,
// median, halves' shift, resolution.
SweepLevel StoredSweepLevel(Query& select, int first);
// A level's point as a statement reads it from `first`: runs, median, its
// interval's low and high, halves' shift, resolution.
SeriesPoint StoredPoint(Query& select, int first);
// A stored phase, or none for a number that names none (a damaged row).
std::optional<TimedPhase> StoredPhase(int64_t value);

// The rows a transaction of imports has yet to write, each table's in one go.
class Archive::Pending {
 public:
  std::vector<Field> Runs, Levels;
  std::string Flush(Engine& engine);
};
