// SPDX-License-Identifier: MIT
// What the catalogue reads of a machine, kept beside its sweeps and made
// again by every write of them, inside the writing transaction: its
// summary (count, dates, latest complete sweep) and its noise between
// sweeps. A page or a placement then reads a row a machine, not a
// machine's history. Not part of the store's interface.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "store/engine.h"
#include "store/store.h"

// A machine's level series in date order, and its mark: its sweeps' count
// and newest id, which every write of its sweeps changes. With a window,
// only its latest `window` sweeps' levels.
std::string ReadMachineLevels(Engine& engine, int64_t machine, Archive::MachineLevels& levels,
                              std::optional<size_t> window = std::nullopt);
// What the catalogue reads of a machine, made again from its sweeps after
// they changed: each through the sweeps' index on the machine, O(its
// sweeps) for the count at most.
std::string RefreshMachine(Engine& engine, int64_t machine);
// Marks a machine changed at the archive's generation, after the write
// that changed it advanced it: its version, and what a reader of the
// machines changed since a generation finds.
std::string MarkChanged(Engine& engine, int64_t machine);
// The noise between sweeps of each machine whose sweeps were written, made
// again from its latest NoiseWindow sweeps inside the writing transaction,
// as its steps are tested (ChangeAlpha): an upload's cost stays bounded
// however long a machine's history grows.
std::string RefreshNoise(Engine& engine, const std::set<int64_t>& machines);

// The migrations' part: what each version adds, made for an older archive's sweeps.
// Version 1 to 2: the levels of every sweep archived, from its runs.
std::string AddLevels(Engine& engine);
// Version 2 to 3: the noise of every machine there.
std::string AddNoise(Engine& engine);
// Version 3 to 4: every machine's summary.
std::string AddMachineSummaries(Engine& engine);
