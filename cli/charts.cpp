// SPDX-License-Identifier: MIT
// The one place that starts gnuplot. gnuplot draws into a temporary file,
// whose bytes then go where they were asked for, as every output goes
// (host/output.h): a chart replaces a file whole and writes through a device.
#include "cli/charts.h"

#include <filesystem>
#include <random>

#include "host/files.h"
#include "host/system.h"
#include "views/history.h"
#include "views/text_safe.h"

std::string GnuplotMissing() {
  return FindOnPath("gnuplot") ? "" : "no chart: gnuplot is not installed (Debian: apt-get install gnuplot-nox)";
}

std::string Draw(const std::string& script, const std::string& path, std::string& skipped) {
  skipped = GnuplotMissing();
  if (!skipped.empty()) {
    return "";
  }
  if (script.empty()) {
    skipped = "no chart: every time was 0 ms, which a log axis cannot show";
    return "";
  }
  ProcessRequest request;
  request.Program = *FindOnPath("gnuplot");
  request.Input = script;
  request.TimeoutSeconds = 120;
  const ProcessOutcome outcome = RunProcess(request);
  if (!outcome.StartError.empty() || outcome.ExitCode != 0) {
    return "gnuplot could not draw " + path + (outcome.Output.empty() ? "" : ": " + TerminalSafe(outcome.Output));
  }
  return "";
}

namespace {

// Draws the script `makeScript` makes for a temporary file of the kind
// `extension` names (".svg", ".png") and reads the chart back into
// `bytes`; `shown` names the chart in a complaint. An error message, or ""
// when it was drawn or skipped (`skipped` says why).
template <typename MakeScript>
std::string DrawnBytes(const MakeScript& makeScript, const std::string& extension, const std::string& shown,
                       std::string& bytes, std::string& skipped) {
  std::error_code error;
  const std::filesystem::path file = std::filesystem::temp_directory_path(error) /
                                     ("sievebench-chart-" + std::to_string(std::random_device{}()) + extension);
  std::string problem = Draw(makeScript(file.string()), shown, skipped);
  if (problem.empty() && skipped.empty()) {
    problem = ReadWholeFile(file.string(), bytes);
    problem = problem.empty() ? "" : "gnuplot could not draw " + shown + ": its chart " + problem;
  }
  std::filesystem::remove(file, error);  // a temporary file left behind is only clutter
  return problem;
}

// A script that draws into a temporary file, made with that file's path;
// returns the SVG for a page, or "".
template <typename MakeScript>
std::string SvgFor(const MakeScript& makeScript, const std::string& prefix, std::string& problem) {
  std::string svg;
  std::string skipped;
  problem = DrawnBytes(makeScript, ".svg", "a chart of the page", svg, skipped);
  return problem.empty() && skipped.empty() ? InlineSvg(svg, prefix) : "";
}

// Draws a chart into `output`, of the kind its path names.
template <typename MakeScript>
std::string DrawInto(const MakeScript& makeScript, OutputFile& output, std::string& skipped) {
  std::string bytes;
  const std::string& path = output.Path();
  std::string problem = DrawnBytes(makeScript, path.substr(path.size() - 4), path, bytes, skipped);
  return problem.empty() && skipped.empty() ? output.Write(bytes) : problem;
}

}  // namespace

std::string DrawSweepChart(OutputFile& output, const std::vector<LimitSummary>& summaries, std::string& skipped) {
  return DrawInto([&](const std::string& file) { return SweepChartScript(file, summaries); }, output, skipped);
}

std::string DrawComparisonChart(OutputFile& output, const Comparison& comparison, std::string& skipped) {
  return DrawInto([&](const std::string& file) { return ComparisonChartScript(file, comparison); }, output, skipped);
}

PageCharts DrawPageCharts(const Comparison& comparison) {
  PageCharts charts;
  charts.Missing = GnuplotMissing();
  if (!charts.Missing.empty()) {
    return charts;
  }
  charts.Geomean =
      SvgFor([&](const std::string& path) { return GeomeanBarsScript(path, comparison); }, "geomean-", charts.Problem);
  for (const TimedPhase phase : PagePhaseOrder) {
    std::string problem;
    const std::string svg = SvgFor([&](const std::string& path) { return PhaseChartScript(path, comparison, phase); },
                                   std::string(PhaseName(phase)) + "-", problem);
    if (!svg.empty()) {
      charts.Phases.emplace_back(phase, svg);
    }
    if (charts.Problem.empty()) {
      charts.Problem = problem;  // the first complaint says enough
    }
  }
  return charts;
}

HistoryCharts DrawHistoryCharts(const History& history) {
  HistoryCharts charts;
  charts.Missing = GnuplotMissing();
  if (!charts.Missing.empty()) {
    return charts;
  }
  for (const uint32_t limit : ChartedLimits(history)) {
    std::string problem;
    charts.Svgs.emplace_back(
        limit, SvgFor([&](const std::string& path) { return HistoryChartScript(path, history, limit); },
                      "history-" + std::to_string(limit) + "-", problem));
    if (charts.Problem.empty()) {
      charts.Problem = problem;
    }
  }
  return charts;
}
