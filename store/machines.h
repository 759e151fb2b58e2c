// SPDX-License-Identifier: MIT
// What the store's other rooms ask of a machine: its id (made with its
// first sweep) and its owner, which decides who may write it. Not part of
// the store's interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "results/model.h"
#include "store/engine.h"
#include "store/store.h"

// The machine's id, made when it is new, as `owner`'s or (none) unclaimed.
// Writers take turns, so a look first and an insert after cannot race; an
// insert that may conflict would use up one of PostgreSQL's ids each time,
// and the engines' ids would part.
std::string MachineId(Engine& engine, const SweepResult& result, std::optional<int64_t> owner, int64_t& id);

// A machine's owner (none: unclaimed), and whether the machine is there.
std::string OwnerOf(Engine& engine, int64_t machine, std::optional<int64_t>& owner, bool& found);

// Whether an upload may write the machine: a token writes the machines it
// owns, an upload without one (an open catalogue's) the unclaimed ones.
// No upload changes a machine's owner: only an administrator does.
std::string MayWrite(Engine& engine, int64_t machine, std::optional<int64_t> token, UploadOutcome& refusal);
