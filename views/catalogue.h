// SPDX-License-Identifier: MIT
// The catalogue server's answers as text: its JSON documents and its
// pages. Pages carry the same policy as the comparison's (nothing loaded,
// nothing run), but for the index's own GET form; their charts are SVG
// drawn here. Every text that comes from a file is escaped.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "results/history.h"
#include "results/machine_list.h"
#include "results/placement.h"
#include "views/svg.h"

// The pages' policy: the comparison page's, with forms sent to the server
// itself (the index's filter) allowed.
extern const char CataloguePolicy[];

extern const char PlacementFormat[];  // "sievebench-placement/1"
extern const char MachinesFormat[];   // "sievebench-machines/1"

// `unconfirmed`: the sweep is its machine's latest, far from its CPU's
// and not yet borne out, so no other machine's peer.
// `runsPruned`: when the sweep's runs were pruned, if they were.
std::string PlacementJson(const std::optional<std::string>& sha256, const std::vector<Placement>& placements,
                          bool unconfirmed = false, const std::optional<std::string>& runsPruned = std::nullopt);
// A page of the machines, and the link to the next one (none: the last).
std::string CatalogueMachinesJson(const std::vector<CatalogueMachine>& machines,
                                  const std::optional<std::string>& next = std::nullopt);
// {"error": "..."}, the body of every failure.
std::string ErrorJson(const std::string& error);

// "10^7: faster than 63 % [55–71] of 40 machines (12 with this CPU: 58 % [41–75])",
// the total at each limit, as the sweep prints it after publishing.
std::vector<std::string> PlacementLines(const std::vector<Placement>& placements);

// The index's filter and order, as its GET form sends them.
// The link to a list of machines at `path` ("/" or "/api/v1/machines") as
// the query asks for it.
std::string MachineListLink(const std::string& path, const MachineQuery& query);
// One page of the index; `next`, the link to the page after it, if any.
// `cpus`: the processors with the most machines, and how many each has.
std::string IndexPage(const std::vector<CatalogueMachine>& machines, const MachineQuery& query,
                      const std::optional<std::string>& next,
                      const std::vector<std::pair<std::string, size_t>>& cpus);

// The distribution of the machines' total at one limit.
struct Distribution {
  uint32_t Limit = 0;
  std::vector<StripDot> Dots;
};

// `unconfirmed`: its latest sweep is far from its CPU's and not yet borne out.
std::string MachinePage(const CatalogueMachine& machine, const History& history,
                        const std::vector<Placement>& placements, const std::string& latestSha256,
                        bool unconfirmed = false);
std::string CpuPage(const std::string& cpu, const std::vector<Distribution>& distributions);
std::string SweepPage(const SweepResult& sweep, const std::string& sha256, int64_t machine,
                      const std::vector<Placement>& placements, const std::vector<Distribution>& distributions,
                      bool unconfirmed = false, const std::optional<std::string>& runsPruned = std::nullopt);
std::string NotFoundPage(const std::string& what);

// A value as a URL's query part: every byte but letters, digits and -._~
// as %XX.
std::string QueryValue(const std::string& text);
