// SPDX-License-Identifier: MIT
// sievebench-archive: every sweep of every machine in one SQLite file or
// PostgreSQL database, and when each machine changed. add imports result
// files, checked as compare checks them; machines lists what is archived;
// history shows each series over time with its steps; check gates cron and
// CI on the latest step; export writes a sweep back as a result file; copy
// moves a whole archive to another, on either engine; prune drops the runs
// of old sweeps and keeps their levels. The exit statuses
// are listed in ExitStatus below.
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "archive/import.h"
#include "archive/options.h"
#include "store/store.h"
#include "cli/charts.h"
#include "cli/program.h"
#include "host/digest.h"
#include "host/files.h"
#include "host/system.h"
#include "results/comparison.h"
#include "results/history.h"
#include "results/result_file.h"
#include "results/statistics.h"
#include "views/cell_text.h"
#include "views/history.h"
#include "views/text_safe.h"

namespace {

constexpr char Program[] = "sievebench-archive";

enum ExitStatus {
  Done = 0,
  Refused = 1,         // a file was tampered with, or an output could not be written
  Malformed = 2,       // a file was malformed or unreadable, the archive is none or corrupt, or an option was wrong
  SlowerThanGate = 3   // check: a machine's latest level is significantly slower by more than the gate
};

void Complain(const std::string& what, const std::string& problem) {
  std::cerr << Program << ": " << TerminalSafe(what) << ": " << TerminalSafe(problem) << "\n";
}

// The outputs a command was asked for, each opened before the archive is.
struct ArchiveOutputs {
  OutputFile Json;
  OutputFile Markdown;
  OutputFile Html;
  OutputFile Export;
};

// --- add -------------------------------------------------------------------------

// The paths listed one a line in `list` ("-": standard input), blank lines
// skipped and a line's carriage return dropped; a line longer than any
// path is refused.
std::string ReadFileList(const std::string& list, std::vector<std::string>& files) {
  constexpr size_t LongestPath = 4096;
  std::ifstream file;
  if (list != "-") {
    file.open(list, std::ios::binary);
    if (!file) {
      return "cannot be read";
    }
  }
  std::istream& in = list == "-" ? std::cin : file;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.size() > LongestPath) {
      return "has a line longer than any path (" + std::to_string(LongestPath) + " bytes)";
    }
    if (!line.empty()) {
      files.push_back(line);
    }
  }
  return in.bad() ? "cannot be read to its end" : "";
}

// One malformed or tampered file keeps none of the others out. A malformed
// file outranks a tampered one in the status.
int Add(Archive& archive, const ArchiveOptions& options) {
  if (options.CheckWritable) {
    if (const std::string problem = archive.TryWrite(); !problem.empty()) {
      Complain(RedactedUrl(options.Database), problem);
      return Malformed;
    }
    std::cout << TerminalSafe(RedactedUrl(options.Database)) << " takes sweeps\n";
    return Done;
  }
  std::optional<int64_t> owner;
  if (options.Owner) {
    if (const std::string problem = archive.ActiveToken(*options.Owner, owner); !problem.empty() || !owner) {
      Complain(*options.Owner, problem.empty() ? "no active token of this name (sievebench-server token list)" : problem);
      return Malformed;
    }
  }
  std::vector<std::string> files = options.Files;
  if (options.FilesFrom) {
    if (const std::string problem = ReadFileList(*options.FilesFrom, files); !problem.empty()) {
      Complain(*options.FilesFrom, problem);
      return Malformed;
    }
  }
  const ImportReport report = ImportFiles(
      archive, files, owner, [](const std::string& line) { std::cout << line << "\n"; },
      [](const std::string& path, const std::string& problem) { Complain(path, problem); });
  return report.Malformed ? Malformed : report.Refused ? Refused : Done;
}

// --- copy ------------------------------------------------------------------------

int Copy(Archive& archive, const ArchiveOptions& options) {
  Archive target;
  if (const std::string problem = target.Open(options.CopyTarget, OpenMode::CreateIfMissing); !problem.empty()) {
    Complain(RedactedUrl(options.CopyTarget), problem);
    return Malformed;
  }
  if (const std::string problem = archive.CopyTo(target); !problem.empty()) {
    Complain(RedactedUrl(options.CopyTarget), problem);
    return Malformed;
  }
  std::vector<MachineEntry> machines;
  std::vector<TokenEntry> tokens;
  if (const std::string problem = target.Machines(machines) + target.Tokens(tokens); !problem.empty()) {
    Complain(RedactedUrl(options.CopyTarget), problem);
    return Malformed;
  }
  size_t sweeps = 0;
  for (const MachineEntry& machine : machines) {
    sweeps += machine.Sweeps;
  }
  std::cout << "copied " << machines.size() << " machines, " << sweeps << " sweeps and " << tokens.size()
            << " tokens into " << TerminalSafe(RedactedUrl(options.CopyTarget)) << "\n";
  return Done;
}

// --- prune -----------------------------------------------------------------------

int Prune(Archive& archive, const ArchiveOptions& options) {
  size_t pruned = 0;
  const std::string before = UtcDaysAgo(options.RunsOlderThanDays);
  const std::string problem = archive.PruneRuns(before, UtcNow(), pruned);
  // What was pruned before a failure stays pruned: each batch is whole.
  std::cout << "pruned the runs of " << pruned << " sweeps dated before " << before << "\n";
  if (!problem.empty()) {
    Complain(RedactedUrl(options.Database), problem);
    return Malformed;
  }
  return Done;
}

// --- machines --------------------------------------------------------------------

int ListMachines(Archive& archive, const ArchiveOptions& options, ArchiveOutputs& outputs) {
  std::vector<MachineEntry> machines;
  if (const std::string problem = archive.Machines(machines); !problem.empty()) {
    Complain(RedactedUrl(options.Database), problem);
    return Malformed;
  }
  nlohmann::json list = nlohmann::json::array();
  for (const MachineEntry& machine : machines) {
    std::cout << TerminalSafe(machine.Identity.Label) << "  " << TerminalSafe(machine.Identity.Cpu) << "  "
              << machine.Identity.Cores << " cores  " << TerminalSafe(machine.Identity.Arch) << "  " << machine.Sweeps
              << (machine.Sweeps == 1 ? " sweep  " : " sweeps  ") << TerminalSafe(machine.First) << " to "
              << TerminalSafe(machine.Last) << "\n";
    list.push_back({{"label", machine.Identity.Label}, {"cpu", machine.Identity.Cpu}, {"cores", machine.Identity.Cores},
                    {"arch", machine.Identity.Arch}, {"sweeps", machine.Sweeps}, {"first", machine.First},
                    {"last", machine.Last}});
  }
  if (machines.empty()) {
    std::cout << "no sweeps archived\n";
  }
  if (outputs.Json.IsOpen()) {
    const nlohmann::json document = {{"format", "sievebench-machines/1"}, {"machines", list}};
    return WriteOutput(Program, outputs.Json, document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n")
               ? Done
               : Refused;
  }
  return Done;
}

// --- history and check -------------------------------------------------------------

// The whole history the query needs, its steps found; false after a message.
bool ReadHistory(Archive& archive, const ArchiveOptions& options, const HistoryQuery& query, History& history) {
  std::vector<ArchivedMachine> machines;
  std::vector<std::vector<ArchivedSweep>> sweeps;
  std::vector<SeriesInput> series;
  if (const std::string problem = archive.HistoryInputs(query, machines, sweeps, series); !problem.empty()) {
    Complain(RedactedUrl(options.Database), problem);
    return false;
  }
  history = BuildHistory(std::move(machines), std::move(sweeps), std::move(series), options.Alpha);
  return true;
}

// Only the series the query names stay to be shown; the others served the fleet.
void KeepAsked(History& history, const HistoryQuery& query) {
  std::erase_if(history.Series, [&](const HistorySeries& series) {
    return (query.Label && history.Machines[series.Input.Machine].Label != *query.Label) ||
           (query.Phase && series.Input.Phase != *query.Phase);
  });
}

int ShowHistory(Archive& archive, const ArchiveOptions& options, ArchiveOutputs& outputs) {
  const HistoryQuery query{options.Machine, options.Limit, options.Phase, std::nullopt};
  History history;
  if (!ReadHistory(archive, options, query, history)) {
    return Malformed;
  }
  KeepAsked(history, query);
  if (history.Series.empty()) {
    std::cout << "no sweeps archived" << (options.Machine || options.Limit ? " that match" : "") << "\n";
  }
  std::cout << HistoryText(history);
  bool written = true;
  if (outputs.Json.IsOpen()) {
    written = WriteOutput(Program, outputs.Json, HistoryJson(history, ToolVersion)) && written;
  }
  if (outputs.Markdown.IsOpen()) {
    written = WriteOutput(Program, outputs.Markdown, HistoryMarkdown(history)) && written;
  }
  if (outputs.Html.IsOpen()) {
    const HistoryCharts charts = DrawHistoryCharts(history);
    if (!charts.Problem.empty()) {
      std::cerr << Program << ": " << charts.Problem << "\n";
    }
    written = WriteOutput(Program, outputs.Html, HistoryHtml(history, charts.Svgs, charts.Missing, UtcNow(), ToolVersion)) &&
              written;
  }
  return written ? Done : Refused;
}

// Each machine whose latest total level at some limit stepped up by more
// than the gate, named with the step; true when there is one.
int Check(Archive& archive, const ArchiveOptions& options) {
  const HistoryQuery query{options.Machine, std::nullopt, TimedPhase::Total, std::nullopt};
  History history;
  if (!ReadHistory(archive, options, query, history)) {
    return Malformed;
  }
  KeepAsked(history, query);
  bool slower = false;
  for (const HistorySeries& series : history.Series) {
    if (series.Changes.empty()) {
      continue;
    }
    const HistoryChange& latest = series.Changes.back();
    if (latest.Found.ChangePercent > options.FailSlowerPercent) {
      slower = true;
      std::cerr << Program << ": " << TerminalSafe(MachineTitle(history.Machines[series.Input.Machine]))
                << " at N = " << series.Input.Limit << ": the total has been slower since "
                << TerminalSafe(latest.Date) << ", " << StepText(latest.Found) << ", past the gate of "
                << PlainNumber(options.FailSlowerPercent) << "%\n";
    }
  }
  if (!slower) {
    std::cout << "no machine's latest level is significantly slower by more than "
              << PlainNumber(options.FailSlowerPercent) << "%\n";
  }
  return slower ? SlowerThanGate : Done;
}

// --- noise -------------------------------------------------------------------------

// The noise each of the machine's series was tested against, for a
// comparison of its sweeps (sievebench-compare --archive).
int ShowNoise(Archive& archive, const ArchiveOptions& options) {
  const HistoryQuery query{options.Machine, std::nullopt, std::nullopt, std::nullopt};
  History history;
  if (!ReadHistory(archive, options, query, history)) {
    return Malformed;
  }
  KeepAsked(history, query);
  std::erase_if(history.Series, [&](const HistorySeries& series) {
    const ArchivedMachine& machine = history.Machines[series.Input.Machine];
    return (options.Cpu && machine.Cpu != *options.Cpu) || (options.Cores && machine.Cores != *options.Cores) ||
           (options.Arch && machine.Arch != *options.Arch);
  });
  std::cout << NoiseJson(history);
  return std::cout.flush() ? Done : Refused;
}

// --- export ------------------------------------------------------------------------

int Export(Archive& archive, const ArchiveOptions& options, ArchiveOutputs& outputs) {
  SweepResult result;
  if (const std::string problem = archive.Export(*options.Machine, options.Date, result); !problem.empty()) {
    Complain(RedactedUrl(options.Database), problem);
    return Malformed;
  }
  result.Summaries = Summarize(result.Runs);
  const std::string text = ResultFileText(result);
  if (!outputs.Export.IsOpen()) {
    std::cout << text;
    return std::cout.flush() ? Done : Refused;
  }
  return WriteOutput(Program, outputs.Export, text) ? Done : Refused;
}

int Run(int argc, char** argv) {
  PrepareConsole();
  ArchiveOptions options;
  const int status = ParseArchiveOptions(std::vector<std::string>(argv + 1, argv + argc), options, std::cout, std::cerr);
  if (status >= 0) {
    return status;
  }
  ArchiveOutputs outputs;
  if (!OpenOutputs(Program, {{options.JsonPath, &outputs.Json},
                             {options.MarkdownPath, &outputs.Markdown},
                             {options.HtmlPath, &outputs.Html},
                             {options.OutputPath, &outputs.Export}})) {
    return Refused;
  }
  Archive archive;
  const OpenMode mode = options.Command == ArchiveCommand::Add ? OpenMode::CreateIfMissing : OpenMode::Existing;
  if (const std::string problem = archive.Open(options.Database, mode); !problem.empty()) {
    Complain(RedactedUrl(options.Database), problem);
    return Malformed;
  }
  switch (options.Command) {
    case ArchiveCommand::Add: return Add(archive, options);
    case ArchiveCommand::Machines: return ListMachines(archive, options, outputs);
    case ArchiveCommand::History: return ShowHistory(archive, options, outputs);
    case ArchiveCommand::Check: return Check(archive, options);
    case ArchiveCommand::Export: return Export(archive, options, outputs);
    case ArchiveCommand::Noise: return ShowNoise(archive, options);
    case ArchiveCommand::Copy: return Copy(archive, options);
    case ArchiveCommand::Prune: return Prune(archive, options);
  }
  return Malformed;
}

}  // namespace

int main(int argc, char** argv) {
  // Whatever a file or the archive holds is checked before use; what is
  // left to throw is the machine itself (memory), which ends with a message.
  try {
    return Run(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << Program << ": " << error.what() << "\n";
    return Refused;
  }
}
