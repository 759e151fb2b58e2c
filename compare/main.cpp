// SPDX-License-Identifier: MIT
// sievebench-compare: result files of several machines (or several sweeps of
// one) against the first, each file checked first; a table for the terminal,
// and Markdown, JSON, a page and a chart on request. The exit statuses are listed in
// ExitStatus below.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "results/comparison.h"
#include "results/history.h"
#include "host/files.h"
#include "results/result_file.h"
#include "host/system.h"
#include "views/text_safe.h"
#include "views/cell_text.h"
#include "cli/charts.h"
#include "views/html.h"
#include "views/json.h"
#include "views/markdown.h"
#include "views/text.h"

namespace {

constexpr char Program[] = "sievebench-compare";

enum ExitStatus {
  Compared = 0,       // every file was sound
  Refused = 1,        // a file was tampered with, or an output could not be written
  Malformed = 2,      // a file was malformed or unreadable, or an option was wrong
  SlowerThanGate = 3  // --fail-slower: a machine's total is significantly slower by more than the gate
};

struct CompareOptions {
  std::vector<std::string> Paths;
  std::string MarkdownPath;
  std::string JsonPath;
  std::string ChartPath;
  std::string HtmlPath;
  std::string ArchivePath;
  double Alpha = 0.05;
  std::optional<double> FailSlowerPercent;
};

int ParseCompareOptions(int argc, char** argv, CompareOptions& options) {
  CLI::App app("Compares sievebench-sweep result files against the first: per limit and phase, each machine's\n"
               "median with its 95% interval, its change, and whether the change is significant.",
               "sievebench-compare");
  app.add_option("files", options.Paths, "result files (sievebench-sweep --json); the first is the baseline")
      ->required();
  app.add_option("--alpha", options.Alpha, "a change is significant when its p-value is below this")
      ->check([](const std::string& text) {
        const double alpha = std::strtod(text.c_str(), nullptr);
        return alpha > 0 && alpha < 1 ? std::string() : "--alpha takes a number between 0 and 1, both left out";
      })
      ->capture_default_str();
  app.add_option("--fail-slower", options.FailSlowerPercent,
                 "exit with 3 when a machine's total geomean is significantly slower than the baseline by more "
                 "than this many percent")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--markdown", options.MarkdownPath, "the comparison as Markdown");
  app.add_option("--json", options.JsonPath, "the comparison as JSON");
  app.add_option("--html", options.HtmlPath, "the whole comparison as one self-contained page, charts inline");
  app.add_option("--chart", options.ChartPath, "one line per machine against N (.svg or .png; needs gnuplot)")
      ->check(ChartPathCheck);
  app.add_option("--archive", options.ArchivePath,
                 "take the noise between separate sweeps from this archive's history of their machines "
                 "(sievebench-archive beside this program)");
  return ParseCommandLine(app, std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}

void Complain(const std::string& path, const std::string& problem) {
  std::cerr << Program << ": " << TerminalSafe(path) << ": " << TerminalSafe(problem) << "\n";
}

// Reads and checks every file; each one that fails is named with what is wrong.
std::vector<ComparedFile> ReadFiles(const std::vector<std::string>& paths, bool& malformed, bool& tampered) {
  std::vector<ComparedFile> files;
  for (const std::string& path : paths) {
    ComparedFile file{path, {}, {}, {}, 0, {}};
    const std::string problem = ReadResultFile(path, file.Result);
    if (!problem.empty()) {
      Complain(path, problem);
      malformed = true;
      continue;
    }
    const std::vector<std::string> tampering = FindTampering(file.Result);
    for (const std::string& run : tampering) {
      Complain(path, "tampered: " + run);
    }
    if (!tampering.empty()) {
      tampered = true;
      continue;
    }
    files.push_back(std::move(file));
  }
  return files;
}

// The noise between sweeps of each file's machine, as the archive beside
// this program finds it in `archive`; false after a message when the
// archive cannot say. A machine it does not know keeps its halves, and a
// warning says so.
bool ReadArchiveNoise(const std::string& archive, std::vector<ComparedFile>& files, std::vector<std::string>& warnings) {
  for (ComparedFile& file : files) {
    const ArchivedMachine identity{file.Result.Label, file.Result.Host.Cpu, file.Result.Host.Cores, file.Result.Host.Arch};
    ProcessRequest request;
    request.Program = ProgramBesideSelf("sievebench-archive");
    request.Arguments = {"noise", archive, "--machine", identity.Label, "--cpu", identity.Cpu, "--cores",
                         std::to_string(identity.Cores), "--arch", identity.Arch};
    request.ErrorsApart = true;
    request.TimeoutSeconds = 600;
    const ProcessOutcome outcome = RunProcess(request);
    if (!outcome.StartError.empty() || outcome.ExitCode != 0) {
      Complain(archive, outcome.StartError.empty() ? "the archive could not tell the noise between sweeps"
                                                   : outcome.StartError);
      return false;
    }
    if (const std::string problem = ReadNoiseText(outcome.Output, identity, file.ArchiveNoise); !problem.empty()) {
      Complain(archive, problem);
      return false;
    }
    if (file.ArchiveNoise.empty()) {
      warnings.push_back(file.Name + " is not in the archive " + archive + ": its noise between sweeps is its halves'");
    }
  }
  return true;
}

// The outputs asked for, each opened before the files are read.
struct Outputs {
  OutputFile Markdown;
  OutputFile Json;
  OutputFile Html;
  OutputFile Chart;
};

bool WriteChart(OutputFile& output, const Comparison& comparison) {
  std::string skipped;
  const std::string problem = DrawComparisonChart(output, comparison, skipped);
  if (!problem.empty()) {
    std::cerr << Program << ": " << TerminalSafe(problem) << "\n";
    return false;
  }
  std::cout << (skipped.empty() ? "wrote " + TerminalSafe(output.Path()) : skipped) << "\n";
  return true;
}

// Writes every output asked for; false when any could not be written.
bool WriteOutputs(Outputs& outputs, const Comparison& comparison) {
  bool written = true;
  if (outputs.Markdown.IsOpen()) {
    written = WriteOutput(Program, outputs.Markdown, ComparisonMarkdown(comparison)) && written;
  }
  if (outputs.Json.IsOpen()) {
    written = WriteOutput(Program, outputs.Json, ComparisonJson(comparison, ToolVersion)) && written;
  }
  if (outputs.Html.IsOpen()) {
    written = WriteOutput(Program, outputs.Html,
                          ComparisonHtml(comparison, DrawPageCharts(comparison), UtcNow(), ToolVersion)) &&
              written;
  }
  if (outputs.Chart.IsOpen()) {
    written = WriteChart(outputs.Chart, comparison) && written;
  }
  return written;
}

// Names each machine that --fail-slower catches; true when there is one.
bool GateTripped(const Comparison& comparison, double percent) {
  const std::vector<size_t> slower = SignificantlySlower(comparison, percent);
  for (const size_t file : slower) {
    std::cerr << Program << ": " << TerminalSafe(comparison.Files[file].Name) << " is significantly slower than "
              << TerminalSafe(comparison.Files[0].Name) << ": its total geomean "
              << PercentText(*TotalGeomean(comparison, file)->ChangePercent) << " is past the gate of "
              << PlainNumber(percent) << "%\n";
  }
  return !slower.empty();
}

int Compare(int argc, char** argv) {
  PrepareConsole();
  CompareOptions options;
  const int status = ParseCompareOptions(argc, argv, options);
  if (status >= 0) {
    return status;
  }
  Outputs outputs;
  if (!OpenOutputs(Program, {{options.MarkdownPath, &outputs.Markdown},
                             {options.JsonPath, &outputs.Json},
                             {options.HtmlPath, &outputs.Html},
                             {options.ChartPath, &outputs.Chart}})) {
    return Refused;
  }
  bool malformed = false;
  bool tampered = false;
  std::vector<ComparedFile> files = ReadFiles(options.Paths, malformed, tampered);
  bool written = true;
  bool slower = false;
  if (!files.empty()) {
    NameFiles(files);
    std::vector<std::string> archiveWarnings;
    if (!options.ArchivePath.empty() && !ReadArchiveNoise(options.ArchivePath, files, archiveWarnings)) {
      return Malformed;
    }
    Comparison comparison = CompareFiles(std::move(files), options.Alpha);
    comparison.Warnings.insert(comparison.Warnings.end(), archiveWarnings.begin(), archiveWarnings.end());
    std::cout << ComparisonText(comparison);
    written = WriteOutputs(outputs, comparison);
    if (options.FailSlowerPercent) {
      slower = GateTripped(comparison, *options.FailSlowerPercent);
    }
  }
  if (malformed) {
    return Malformed;
  }
  if (tampered || !written) {
    return Refused;
  }
  return slower ? SlowerThanGate : Compared;
}

}  // namespace

int main(int argc, char** argv) {
  // Whatever a file holds has been checked before use; what is left to throw
  // is the machine itself (memory), which ends the run with a message.
  try {
    return Compare(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << Program << ": " << error.what() << "\n";
    return Refused;
  }
}
