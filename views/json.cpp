// SPDX-License-Identifier: MIT
// The comparison's JSON: nlohmann writes the strings, so text from a file
// stays JSON text, with its control characters as \u escapes.
#include "views/json.h"

#include "results/result_json.h"

using nlohmann::json;

// This is written as the top-level "format" value of every comparison document.
const char ComparisonFormat[] = "sievebench-compare/1";

namespace {

// An empty optional becomes JSON null rather than 0 or false, so a missing figure stays distinct
// from a measured zero.
template <typename Value>
json OrNull(const std::optional<Value>& value) {
  return value ? json(*value) : json(nullptr);
}

json RowJson(const ComparisonRow& row, size_t file, const std::string& machine) {
  const Cell& cell = row.Cells[file];
  // With no runs, median_ms is null, so a cell that was never measured shows no median.
  const bool measured = cell.Runs > 0;
  // Test and pairs are null together when no test is named. within_percent holds UntilPercent only
  // when Within is set, and a footnote of 0 means none and is written as null.
  return {{"limit", row.Limit},
          {"phase", PhaseName(row.Phase)},
          {"machine", machine},
          {"n", cell.Runs},
          {"median_ms", measured ? json(cell.MedianMs) : json(nullptr)},
          {"ci_low_ms", cell.MedianInterval ? json(cell.MedianInterval->Low) : json(nullptr)},
          {"ci_high_ms", cell.MedianInterval ? json(cell.MedianInterval->High) : json(nullptr)},
          {"change_percent", OrNull(cell.ChangePercent)},
          {"change_low_percent", OrNull(cell.ChangeLowPercent)},
          {"change_high_percent", OrNull(cell.ChangeHighPercent)},
          {"test", cell.Test.empty() ? json(nullptr) : json(cell.Test)},
          {"pairs", cell.Test.empty() ? json(nullptr) : json(cell.Pairs)},
          {"between_sweeps_percent", OrNull(cell.BetweenSweepsPercent)},
          {"between_sweeps_from", cell.BetweenSweepsFrom.empty() ? nlohmann::json(nullptr) : nlohmann::json(cell.BetweenSweepsFrom)},
          {"p_value", OrNull(cell.PValue)},
          {"significant", OrNull(cell.Significant)},
          {"note", cell.Note},
          {"decided_round", OrNull(cell.DecidedRound)},
          {"within_percent", cell.Within ? json(*cell.UntilPercent) : json(nullptr)},
          {"footnote", cell.Footnote == 0 ? json(nullptr) : json(cell.Footnote)}};
}

}  // namespace

std::string ComparisonJson(const Comparison& comparison, const std::string& version) {
  // The array keys start empty and are filled below. Warnings, footnotes and invalid runs are
  // copied from the comparison as they stand.
  json document = {{"format", std::string(ComparisonFormat)},
                   {"version", version},
                   {"alpha", comparison.Alpha},
                   {"baseline", comparison.Files[0].Name},
                   {"machines", json::array()},
                   {"rows", json::array()},
                   {"geomean", json::array()},
                   {"warnings", comparison.Warnings},
                   {"footnotes", comparison.Footnotes},
                   {"invalid_runs", comparison.InvalidRuns}};
  // Machines are listed in Files order, so the baseline comes first.
  for (const ComparedFile& file : comparison.Files) {
    document["machines"].push_back({{"name", file.Name},
                                    {"file", file.Path},
                                    {"label", file.Result.Label},
                                    {"machine", MachineJson(file.Result.Host)},
                                    {"conditions", ConditionsJson(file.Result.Conditions)}});
  }
  // Rows are flattened to one entry per limit, phase and file, each naming its machine. For
  // example, 4 rows of 3 files give 12 entries.
  for (const ComparisonRow& row : comparison.Rows) {
    for (size_t file = 0; file < row.Cells.size(); ++file) {
      document["rows"].push_back(RowJson(row, file, comparison.Files[file].Name));
    }
  }
  for (const GeomeanRow& row : comparison.Geomeans) {
    // The loop starts at file 1 because the baseline has no change against itself. The result is
    // one entry per other machine and phase.
    for (size_t file = 1; file < row.Cells.size(); ++file) {
      const GeomeanCell& cell = row.Cells[file];
      document["geomean"].push_back({{"phase", PhaseName(row.Phase)},
                                     {"machine", comparison.Files[file].Name},
                                     {"change_percent", OrNull(cell.ChangePercent)},
                                     {"significant", cell.Significant},
                                     {"limits", cell.Limits}});
    }
  }
  return JsonText(document);
}
