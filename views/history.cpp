// SPDX-License-Identifier: MIT
// The history as text, Markdown and JSON: the fleet's steps first, then each
// machine's series with its sweeps and its own steps. Labels, processors,
// dates and the facts of a step come from files and are escaped everywhere.
#include "views/history.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "views/cell_text.h"
#include "views/text_safe.h"

// The format names that open the history and noise JSON documents.
const char HistoryFormat[] = "sievebench-history/1";
const char NoiseFormat[] = "sievebench-noise/1";

// For example, "+8.1% [+6.2, +10.0] (p<0.001)".
std::string StepText(const FoundChange& change) {
  return PercentText(change.ChangePercent) + " " + PercentInterval(change.LowPercent, change.HighPercent) + " (" +
         PValueText(change.P) + ")";
}

namespace {

// These are the words the text views print. NoiseSourceKey gives the short key the JSON uses for
// the same source. A value outside the three sources yields "".
const char* NoiseSource(SeriesNoise::From source) {
  switch (source) {
    case SeriesNoise::From::Sweeps:
      return "from successive sweeps";
    case SeriesNoise::From::Halves:
      return "the floor the sweeps' halves set";
    case SeriesNoise::From::Tick:
      return "the floor of three quarters of a tick";
  }
  return "";
}

std::string NoiseSourceKey(SeriesNoise::From source) {
  switch (source) {
    case SeriesNoise::From::Sweeps:
      return "sweeps";
    case SeriesNoise::From::Halves:
      return "halves";
    case SeriesNoise::From::Tick:
      return "tick";
  }
  return "";
}

// A figure computed through the C library's log, exp and trigonometry,
// to 9 significant digits: libraries differ in the last bits of those, and
// an archive must read the same on every system.
double Figure(double value) {
  // The value goes through text with 9 significant digits, so 1.0/3 comes back as 0.333333333 on
  // every system.
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return std::strtod(text, nullptr);
}

// A log spread as the percentage a level strays by.
double SpreadPercent(double logSpread) {
  // expm1 turns a log spread into a ratio minus 1. A spread of 0.05 gives 0.0512710964 and so
  // 5.12710964%.
  return Figure(std::expm1(logSpread) * 100);
}

}  // namespace

// For example, "noise between sweeps 5.1% a sweep (from successive sweeps, 12 degrees of
// freedom)".
std::string NoiseText(const SeriesNoise& noise) {
  char spread[32];
  std::snprintf(spread, sizeof spread, "%.1f%%", SpreadPercent(noise.LogSpread));
  return std::string("noise between sweeps ") + spread + " a sweep (" + NoiseSource(noise.Source) + ", " +
         PlainNumber(noise.Degrees) + " degrees of freedom)";
}

std::string MachineTitle(const ArchivedMachine& machine) {
  // The label, processor and architecture are raw here, and each caller escapes the whole title
  // for its own view.
  return machine.Label + " (" + machine.Cpu + ", " + std::to_string(machine.Cores) + " cores, " + machine.Arch + ")";
}

namespace {

// The day of a sweep's date, as the tables show it.
std::string Day(const std::string& date) {
  // This keeps the first ten characters, the day of a date that begins with year, month and day. A
  // shorter date is kept whole.
  return date.substr(0, 10);
}

std::string LevelText(const SeriesPoint& point) {
  // For example, "115 ms [113–118]", or "115 ms" when there is no interval.
  return Milliseconds(point.MedianMs) + " ms" + (point.MedianIntervalMs ? " [" + RangeText(*point.MedianIntervalMs) + "]" : "");
}

// Each series in order, its machine's heading before the first of its
// series: the walk the text and the Markdown share.
template <typename Heading, typename Block>
std::string BySeries(const History& history, const Heading& heading, const Block& block) {
  std::string text;
  // The walk starts from Machines.size(), an index no machine has, so the first series always gets
  // a heading. A heading is printed at every change of machine, so one machine's series must be
  // adjacent or its heading repeats.
  size_t shown = history.Machines.size();
  for (const HistorySeries& series : history.Series) {
    if (series.Input.Machine != shown) {
      shown = series.Input.Machine;
      text += heading(history.Machines[shown]);
    }
    // Sweeps are kept per machine, and a series' Sweeps entries index into its machine's list.
    text += block(series, history.Sweeps[shown]);
  }
  return text;
}

std::string SeriesTitle(const HistorySeries& series) {
  // For example, "limit 10000000, " then the phase, then " (14 sweeps)".
  return std::string("limit ") + std::to_string(series.Input.Limit) + ", " + PhaseName(series.Input.Phase) + " (" +
         std::to_string(series.Input.Points.size()) + " sweeps)";
}

// "+8.1% [+6.2, +10.0] (p<0.001), 200 → 216 ms; kernel 6.1 → 6.8": the
// tool's own words through `own`, the facts from files through `escape`.
template <typename Own, typename Escape>
std::string StepLine(const HistoryChange& change, const Own& own, const Escape& escape) {
  // `own` receives only the tool's numbers, and `escape` receives each changed condition from a
  // file. The facts follow a "; " and are joined by ", ".
  std::string line = own(StepText(change.Found)) + ", " + Milliseconds(change.Found.BeforeMs) + " \u2192 " +
                     Milliseconds(change.Found.AfterMs) + " ms";
  std::string facts;
  for (const std::string& fact : change.ConditionsChanged) {
    facts += (facts.empty() ? "" : ", ") + escape(fact);
  }
  return line + (facts.empty() ? "" : "; " + facts);
}

// A plain function pointer, so the same walk serves the terminal's escaping and Markdown's.
std::string FleetMachines(const History& history, const FleetChange& fleet, std::string (*escape)(const std::string&)) {
  std::string names;
  for (const size_t machine : fleet.Machines) {
    names += (names.empty() ? "" : ", ") + escape(history.Machines[machine].Label);
  }
  return names;
}

// The text view's escape for text from files.
std::string Alone(const std::string& text) {
  return TerminalSafe(text);
}

// The text view needs nothing done to the tool's own words.
std::string AsItIs(const std::string& text) {
  return text;
}

// The tool's own brackets, which Markdown would read as a link's.
std::string UnlinkedBrackets(const std::string& text) {
  // For example, "[+6.2, +10.0]" becomes "\[+6.2, +10.0\]".
  std::string escaped;
  for (const char byte : text) {
    escaped += byte == '[' || byte == ']' ? std::string("\\") + byte : std::string(1, byte);
  }
  return escaped;
}

}  // namespace

std::string HistoryText(const History& history) {
  // The header states the rule every step below was found under: its alpha and the least segment
  // length.
  std::string text = "steps called where p < " + PlainNumber(history.Alpha) + ", at least " +
                     std::to_string(LeastSegment) + " sweeps on each side\n";
  if (!history.Fleet.empty()) {
    text += "\nsteps of the fleet (most machines within a day):\n";
    for (const FleetChange& fleet : history.Fleet) {
      text += "  " + Alone(Day(fleet.Date)) + "  " + PercentText(fleet.ChangePercent) + "  " +
              FleetMachines(history, fleet, Alone) + "\n";
    }
  }
  return text + BySeries(
                    history,
                    [](const ArchivedMachine& machine) { return "\n" + TerminalSafe(MachineTitle(machine)) + "\n"; },
                    [](const HistorySeries& series, const std::vector<ArchivedSweep>& sweeps) {
                      std::string block = "  " + SeriesTitle(series) + "\n    " + NoiseText(series.Noise) + "\n";
                      for (size_t index = 0; index < series.Input.Points.size(); ++index) {
                        const ArchivedSweep& sweep = sweeps[series.Input.Sweeps[index]];
                        // Each point's date comes from its own sweep. A sweep marked incomplete is
                        // flagged on its line.
                        block += "    " + TerminalSafe(Day(sweep.Date)) + "  " + LevelText(series.Input.Points[index]) +
                                 "  n=" + std::to_string(series.Input.Points[index].Runs) +
                                 (sweep.Complete ? "" : "  (incomplete)") + "\n";
                      }
                      for (const HistoryChange* change : OwnChanges(series)) {
                        // Only the series' own steps are listed here, after its points.
                        block += "    step at " + TerminalSafe(Day(change->Date)) + ": " + StepLine(*change, AsItIs, Alone) + "\n";
                      }
                      return block;
                    });
}

std::string HistoryMarkdown(const History& history) {
  std::string text = "# sievebench history\n\nSteps called where p < " + PlainNumber(history.Alpha) +
                     ", at least " + std::to_string(LeastSegment) + " sweeps on each side.\n";
  if (!history.Fleet.empty()) {
    text += "\n## Steps of the fleet\n\n| date | change | machines |\n|---|---:|---|\n";
    for (const FleetChange& fleet : history.Fleet) {
      text += "| " + MarkdownText(Day(fleet.Date)) + " | " + PercentText(fleet.ChangePercent) + " | " +
              FleetMachines(history, fleet, MarkdownText) + " |\n";
    }
  }
  return text + BySeries(
                    history,
                    [](const ArchivedMachine& machine) { return "\n## " + MarkdownText(MachineTitle(machine)) + "\n"; },
                    [](const HistorySeries& series, const std::vector<ArchivedSweep>& sweeps) {
                      // The noise sentence goes through UnlinkedBrackets like the other own text,
                      // and the table follows it.
                      std::string block = "\n### " + SeriesTitle(series) + "\n\n" +
                                          UnlinkedBrackets(NoiseText(series.Noise)) +
                                          ".\n\n| date | median ms | 95% interval | n |\n|---|---:|---:|---:|\n";
                      for (size_t index = 0; index < series.Input.Points.size(); ++index) {
                        const SeriesPoint& point = series.Input.Points[index];
                        // An empty interval cell keeps the row's four columns when a point has no
                        // interval.
                        block += "| " + MarkdownText(Day(sweeps[series.Input.Sweeps[index]].Date)) + " | " +
                                 Milliseconds(point.MedianMs) + " | " +
                                 (point.MedianIntervalMs ? RangeText(*point.MedianIntervalMs) : "") + " | " +
                                 std::to_string(point.Runs) + " |\n";
                      }
                      for (const HistoryChange* change : OwnChanges(series)) {
                        // The step's percentage interval is own text whose brackets are escaped.
                        // Conditions go through MarkdownText.
                        block += "\n**Step at " + MarkdownText(Day(change->Date)) + "**: " +
                                 StepLine(*change, UnlinkedBrackets, MarkdownText) + "\n";
                      }
                      return block;
                    });
}

namespace {

nlohmann::json OrNull(const std::optional<double>& value) {
  // A missing value becomes JSON null, not a missing key, so every point has the same fields.
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json SeriesJson(const History& history, const HistorySeries& series) {
  const ArchivedMachine& machine = history.Machines[series.Input.Machine];
  const std::vector<ArchivedSweep>& sweeps = history.Sweeps[series.Input.Machine];
  nlohmann::json points = nlohmann::json::array();
  for (size_t index = 0; index < series.Input.Points.size(); ++index) {
    const SeriesPoint& point = series.Input.Points[index];
    const ArchivedSweep& sweep = sweeps[series.Input.Sweeps[index]];
    // Strings from files go in as they are, and the JSON library escapes them when it dumps.
    points.push_back({{"date", sweep.Date},
                      {"median_ms", point.MedianMs},
                      {"ci_low_ms", OrNull(point.MedianIntervalMs ? std::optional(point.MedianIntervalMs->Low) : std::nullopt)},
                      {"ci_high_ms", OrNull(point.MedianIntervalMs ? std::optional(point.MedianIntervalMs->High) : std::nullopt)},
                      {"n", point.Runs},
                      {"complete", sweep.Complete}});
  }
  nlohmann::json changes = nlohmann::json::array();
  for (const HistoryChange* change : OwnChanges(series)) {
    // Every computed figure of a step passes through Figure, so an archived file reads the same on
    // every system.
    changes.push_back({{"date", change->Date},
                       {"before_ms", Figure(change->Found.BeforeMs)},
                       {"after_ms", Figure(change->Found.AfterMs)},
                       {"change_percent", Figure(change->Found.ChangePercent)},
                       {"change_low_percent", Figure(change->Found.LowPercent)},
                       {"change_high_percent", Figure(change->Found.HighPercent)},
                       {"p_value", Figure(change->Found.P)},
                       {"conditions_changed", change->ConditionsChanged}});
  }
  nlohmann::json segments = nlohmann::json::array();
  for (const HistorySegment& segment : SegmentsOf(series)) {
    // A segment covers points From up to but not including To. From 0 and To 5 gives 5 sweeps,
    // with dates taken from points 0 and 4.
    segments.push_back({{"from_date", sweeps[series.Input.Sweeps[segment.From]].Date},
                        {"to_date", sweeps[series.Input.Sweeps[segment.To - 1]].Date},
                        {"sweeps", segment.To - segment.From},
                        {"level_ms", Figure(segment.LevelMs)},
                        {"band_low_ms", Figure(segment.LowMs)},
                        {"band_high_ms", Figure(segment.HighMs)}});
  }
  // The percent is already passed through Figure by SpreadPercent.
  const nlohmann::json noise = {{"percent", SpreadPercent(series.Noise.LogSpread)},
                                {"degrees_of_freedom", series.Noise.Degrees},
                                {"from", NoiseSourceKey(series.Noise.Source)}};
  return {{"machine", machine.Label}, {"cpu", machine.Cpu},       {"cores", machine.Cores},
          {"arch", machine.Arch},     {"limit", series.Input.Limit}, {"phase", PhaseName(series.Input.Phase)},
          {"points", points},         {"changes", changes},        {"noise_between_sweeps", noise},
          {"segments", segments}};
}

}  // namespace

std::string HistoryJson(const History& history, const std::string& version) {
  nlohmann::json series = nlohmann::json::array();
  for (const HistorySeries& one : history.Series) {
    series.push_back(SeriesJson(history, one));
  }
  nlohmann::json fleet = nlohmann::json::array();
  for (const FleetChange& change : history.Fleet) {
    nlohmann::json machines = nlohmann::json::array();
    // The fleet's machine indices are written as their labels.
    for (const size_t machine : change.Machines) {
      machines.push_back(history.Machines[machine].Label);
    }
    fleet.push_back({{"date", change.Date}, {"machines", machines}, {"change_percent", Figure(change.ChangePercent)}});
  }
  const nlohmann::json document = {{"format", HistoryFormat}, {"version", version}, {"alpha", history.Alpha},
                                   {"least_segment", LeastSegment}, {"series", series}, {"fleet_changes", fleet}};
  // The dump indents by two and keeps non-ASCII as UTF-8. Invalid UTF-8 from a file is replaced
  // with U+FFFD instead of throwing.
  return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string NoiseJson(const History& history) {
  nlohmann::json series = nlohmann::json::array();
  for (const HistorySeries& one : history.Series) {
    const ArchivedMachine& machine = history.Machines[one.Input.Machine];
    // One entry per series gives the raw log spread next to its percentage, for readers who
    // combine spreads.
    series.push_back({{"machine", machine.Label},
                      {"cpu", machine.Cpu},
                      {"cores", machine.Cores},
                      {"arch", machine.Arch},
                      {"limit", one.Input.Limit},
                      {"phase", PhaseName(one.Input.Phase)},
                      {"sweeps", one.Input.Points.size()},
                      {"log_spread", Figure(one.Noise.LogSpread)},
                      {"percent", SpreadPercent(one.Noise.LogSpread)},
                      {"degrees_of_freedom", one.Noise.Degrees},
                      {"from", NoiseSourceKey(one.Noise.Source)}});
  }
  const nlohmann::json document = {{"format", NoiseFormat}, {"series", series}};
  return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}
