// SPDX-License-Identifier: MIT
// What the API and the pages both read of the catalogue: a machine and its
// history, a sweep's flag, and the machines' levels as a chart's dots.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "results/history.h"
#include "results/machine_list.h"
#include "server/catalogue.h"
#include "store/store.h"
#include "views/catalogue.h"

// The history of one machine, as the archive's history command builds it,
// from its own sweeps and the fleet's steps as last found.
std::string MachineHistory(Archive& archive, const CatalogueMachine& machine, ::History& history);

// The index lists this many processors at most.
inline constexpr size_t MostCpusListed = 50;
// The processors of the fleet's machines that the query could find (its
// processor, or those whose name holds its search), the most machines
// first, `most` of them at most.
std::vector<std::pair<std::string, size_t>> MostMachinesCpus(const std::vector<CatalogueEntry>& entries,
                                                             const MachineQuery& query, size_t most);

// Whether this sweep is its machine's latest and flagged unconfirmed.
bool Unconfirmed(const std::vector<CatalogueEntry>& entries, const std::string& sha256);

// The machines' levels of the total at each limit, as a chart's dots:
// `picked` says which to colour, `marked` adds a ringed one.
std::vector<Distribution> Distributions(const std::vector<CatalogueEntry>& entries, const std::string& cpu,
                                        const CatalogueEntry* marked);
