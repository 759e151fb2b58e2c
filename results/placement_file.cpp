// SPDX-License-Identifier: MIT
// Every number is checked for its range (a share from 0 to 100, in order,
// counts that fit), every text for its length; the server's texts are kept
// as data, for the views to make safe.
#include "results/placement_file.h"

#include <nlohmann/json.hpp>

#include "results/bounded_json.h"
#include "results/phases.h"

namespace {

using nlohmann::json;

// Caps on the number of placements and on each text's length in bytes, so that a document from the
// server cannot make the reader hold more than this.
constexpr size_t MostPlacements = 10000;
constexpr size_t MostText = 256;

// Accepts only a non-negative JSON integer up to 10^9. A float, a negative number or a string
// fails and leaves `count` as it was.
bool Count(const json& value, size_t& count) {
  if (!value.is_number_unsigned() || value.get<uint64_t>() > 1000000000) {
    return false;
  }
  count = static_cast<size_t>(value.get<uint64_t>());
  return true;
}

// A share is either JSON null, which clears it and means no percentile, or a number from 0 to 100
// inclusive. Anything else refuses the placement.
bool Share(const json& value, std::optional<double>& share) {
  if (value.is_null()) {
    share.reset();
    return true;
  }
  if (!value.is_number() || value.get<double>() < 0 || value.get<double>() > 100) {
    return false;
  }
  share = value.get<double>();
  return true;
}

// The empty prefix reads the standing among all peers ("peers", "faster_than_percent" and the
// rest); "cpu_" reads the one among the same processor's ("cpu_peers", "cpu_faster_than_percent").
// A missing share key reads as null, but a missing peer count fails.
bool ReadStanding(const json& placement, const std::string& prefix, Standing& standing) {
  const char* const peers = prefix.empty() ? "peers" : "cpu_peers";
  const std::string base = prefix + "faster_than_";
  if (!placement.contains(peers) || !Count(placement[peers], standing.Peers) ||
      !Share(placement.value(base + "percent", json()), standing.Percent) ||
      !Share(placement.value(base + "low_percent", json()), standing.LowPercent) ||
      !Share(placement.value(base + "high_percent", json()), standing.HighPercent)) {
    return false;
  }
  // The three shares come all together or not at all, and the estimate must lie inside its
  // interval: low 40, percent 55, high 70 passes, while low 60 with percent 55 fails.
  const bool all = standing.Percent && standing.LowPercent && standing.HighPercent;
  const bool none = !standing.Percent && !standing.LowPercent && !standing.HighPercent;
  return none || (all && *standing.LowPercent <= *standing.Percent && *standing.Percent <= *standing.HighPercent);
}

// size() counts bytes, so a text of 256 bytes passes and one of 257 fails, whatever characters
// they encode.
bool ShortText(const json& value, std::string& text) {
  if (!value.is_string() || value.get<std::string>().size() > MostText) {
    return false;
  }
  text = value.get<std::string>();
  return true;
}

// Fills `placement` field by field and stops at the first field that does not hold, returning a
// sentence that names it. An empty string means every field held.
std::string ReadOne(const json& entry, Placement& placement) {
  if (!entry.is_object()) {
    return "a placement is not an object";
  }
  const json limit = entry.value("limit", json());
  if (!limit.is_number_unsigned() || limit.get<uint64_t>() > 0xFFFFFFFFu) {
    return "a placement's limit is not a 32-bit count";
  }
  placement.Limit = limit.get<uint32_t>();
  const json name = entry.value("phase", json());
  // A phase that is not a string, or a name PhaseNamed does not know, leaves `phase` empty.
  const std::optional<TimedPhase> phase = name.is_string() ? PhaseNamed(name.get<std::string>()) : std::nullopt;
  if (!phase) {
    return "a placement names no phase";
  }
  placement.Phase = *phase;
  const json level = entry.value("level_ms", json());
  if (!level.is_number() || level.get<double>() < 0 || level.get<double>() > 1e12) {
    return "a placement's level is not a time";
  }
  placement.LevelMs = level.get<double>();
  if (!ReadStanding(entry, "", placement.All) || !ReadStanding(entry, "cpu_", placement.SameCpu)) {
    return "a placement's shares are not percentages in order";
  }
  // An absent list defaults to an empty array, so a placement where no condition differs reads as
  // one with no differences.
  const json differs = entry.value("conditions_differ", json::array());
  if (!differs.is_array() || differs.size() > 64) {
    return "a placement's conditions are not a short list";
  }
  for (const json& differ : differs) {
    ConditionDiffers one;
    if (!differ.is_object() || !ShortText(differ.value("condition", json()), one.Condition) ||
        !ShortText(differ.value("this", json()), one.This) ||
        !ShortText(differ.value("most_peers", json()), one.MostPeers)) {
      return "a placement's condition is not three short texts";
    }
    placement.Differs.push_back(std::move(one));
  }
  return "";
}

}  // namespace

std::string ReadPlacementText(const std::string& text, std::vector<Placement>& placements) {
  json document;
  if (!ParseBoundedJson(text, document).empty() || !document.is_object()) {
    return "not JSON";
  }
  if (document.value("format", json()) != "sievebench-placement/1") {
    return "not a placement (sievebench-placement/1)";
  }
  const json list = document.value("placements", json());
  if (!list.is_array() || list.size() > MostPlacements) {
    return "no list of placements";
  }
  // Earlier contents of `placements` are dropped only once the format and the list's size have
  // passed.
  placements.clear();
  for (const json& entry : list) {
    Placement placement;
    if (std::string problem = ReadOne(entry, placement); !problem.empty()) {
      return problem;
    }
    placements.push_back(std::move(placement));
  }
  return "";
}
