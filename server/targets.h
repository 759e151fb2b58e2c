// SPDX-License-Identifier: MIT
// A request's target as the routes read it: its path checked and cut into
// pieces, its query's values decoded (Boost.URL reads the target's
// grammar), and the key a read's answer is kept under.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "results/machine_list.h"

struct Target {
  std::string Path;                           // as sent: a served path holds no escapes
  std::vector<std::string> Pieces;            // "/api/v1/sweeps/abc" as api, v1, sweeps, abc
  std::map<std::string, std::string> Values;  // the query's, decoded ('+' as a space)
};

// Reads `text` into `target`; why it is not a target this server serves
// (it climbs, doubles its slashes, escapes or controls its path's bytes,
// or breaks a URL's grammar), or "".
std::string ReadTarget(const std::string& text, Target& target);

// One value of a query, as far as a page reads it; "" when it is missing.
std::string QueryValue(const std::map<std::string, std::string>& values, const char* key);

// A list of machines' query as the index and the API read it (q, cpu,
// sort, desc, after): what else a query string holds changes nothing on
// the page, so it makes no answer of its own either. Why its cursor is no
// cursor this server gives, or "".
std::string MachineQueryOf(const std::map<std::string, std::string>& values, MachineQuery& query);

// A read's answer is kept under what it reads (its path and the query's
// known values), never under the target as sent: a query string made up
// to miss the cache meets the answer kept for its page.
std::string CacheKey(std::initializer_list<std::string> parts);
std::string ListKey(const std::string& path, const MachineQuery& query);
