// SPDX-License-Identifier: MIT
// JSON from other people (result files, placements, a server's answers),
// parsed within bounds: a text nested deeper, or holding more values, than
// any file of ours is refused as soon as the parse passes the bound, before
// it has built more than the bound allows. 8 MiB of "[" would otherwise
// build eight million arrays.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

struct JsonBounds {
  size_t Depth = 16;           // a result file nests 4 deep
  size_t Values = 2500000;     // a result file of the most runs holds about 2 million
};

// Parses `text` into `value`; returns what is wrong ("not JSON: ...", or
// the bound it passed), "" when `value` holds the text.
std::string ParseBoundedJson(const std::string& text, nlohmann::json& value, const JsonBounds& bounds = {});
