// SPDX-License-Identifier: MIT
// sievebench-sweep: runs the benchmark for each limit, warm-up runs first,
// then the measured ones; checks every run on its own terms, marks outliers,
// and summarises the times, with the machine and the conditions it ran
// under. Every output is opened before the first run. The result file is
// rewritten after every run, so a sweep that is stopped, killed or cut off
// loses at most the run in progress, and --resume completes it; one whose
// checkpoint cannot be written stops there. Exit status: 0 when every run
// was valid, 1 when any was not (or an output could not be written), 2 for
// bad options or a sweep that cannot start (an output among them), 128 +
// the signal's number when a signal stopped it.
#include <algorithm>
#include <chrono>
#include <iterator>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "cli/program.h"
#include "results/conditions.h"
#include "results/model.h"
#include "host/files.h"
#include "results/result_file.h"
#include "host/digest.h"
#include "results/statistics.h"
#include "results/sweep_noise.h"
#include "results/until.h"
#include "host/system.h"
#include "views/text_safe.h"
#include "cli/charts.h"
#include "views/csv.h"
#include "views/text.h"
#include "sweep/capacity.h"
#include "sweep/noise.h"
#include "sweep/options.h"
#include "sweep/plan.h"
#include "sweep/progress.h"
#include "sweep/publish.h"
#include "sweep/runs.h"

namespace fs = std::filesystem;

namespace {

constexpr char Program[] = "sievebench-sweep";

void Complain(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", Program, TerminalSafe(message).c_str());
}

// A fresh folder under the system's temporary folder ($TMPDIR on POSIX).
std::optional<fs::path> MakeScratchFolder() {
  std::random_device seed;
  std::error_code error;
  const fs::path parent = fs::temp_directory_path(error);
  for (int attempt = 0; !error && attempt < 100; ++attempt) {
    const fs::path folder = parent / ("sievebench-sweep-" + std::to_string(seed() % 1000000000u));
    if (fs::create_directory(folder, error) && !error) {
      return folder;
    }
  }
  return std::nullopt;
}

uint64_t FreshSeed() {
  std::random_device device;
  return (uint64_t{device()} << 32) ^ device();
}

// The one setup of a sweep without variants of its own.
Variant SweepVariant(const SweepSettings& settings, const ProgramInfo& program) {
  Variant variant;
  variant.Name = DefaultVariant;
  variant.Program = settings.Program;
  variant.Dir = settings.Dir;
  variant.Cpu = settings.Cpu;
  variant.Sha256 = program.Sha256;
  return variant;
}

// Why a program whose build cannot be told (its SHA-256) is not run: a
// sweep names the build it measured, and resumes only with the same one.
std::string UnknownBuild(const std::string& program) {
  return "cannot tell the build of '" + program + "': its SHA-256 could not be computed";
}

// A --variant with the sweep's own options where it names none; "" or why
// its program cannot run (its CPU is checked with every sweep's, CpusProblem).
std::string ResolveVariant(const VariantOption& given, const SweepSettings& settings, Variant& variant) {
  variant = {};
  variant.Name = given.Name;
  variant.Program = given.Program.value_or(settings.Program);
  variant.Dir = given.Dir.value_or(settings.Dir);
  variant.Cpu = given.Cpu ? given.Cpu : settings.Cpu;
  if (!IsExecutable(variant.Program)) {
    return "--variant " + given.Name + ": cannot run '" + variant.Program + "'";
  }
  variant.Program = fs::absolute(variant.Program).lexically_normal().string();
  variant.Dir = variant.Dir.empty() ? "" : fs::absolute(variant.Dir).lexically_normal().string();
  variant.Sha256 = FileSha256(variant.Program);
  return variant.Sha256 ? "" : "--variant " + given.Name + ": " + UnknownBuild(variant.Program);
}

// Why a variant of a sweep cut short cannot go on: its program is not the
// build it began with.
std::string VariantsProblem(const std::vector<Variant>& variants) {
  for (const Variant& variant : variants) {
    const std::optional<std::string> now = variant.Sha256 ? FileSha256(variant.Program) : std::nullopt;
    if (variant.Sha256 && !now) {
      return "the variant " + variant.Name + ": " + UnknownBuild(variant.Program);
    }
    if (variant.Sha256 && now != variant.Sha256) {
      return "the variant " + variant.Name + "'s program " + variant.Program + " is not the build the sweep began with";
    }
  }
  return "";
}

std::vector<std::string> VariantNames(const SweepResult& result) {
  std::vector<std::string> names;
  for (const Variant& variant : result.Variants) {
    names.push_back(variant.Name);
  }
  return names;
}

ProgramInfo DescribeProgram(const std::string& path) {
  ProgramInfo program;
  program.Path = path;
  std::error_code error;
  program.SizeBytes = fs::file_size(path, error);
  program.Sha256 = FileSha256(path);
  return program;
}

// Every run the sweep may make: with --until, as many rounds as it may
// take; it stops sooner once every cell is decided.
std::vector<PlannedRun> PlanOf(const SweepResult& result) {
  SweepSettings settings = *result.Options;
  if (settings.UntilPercent) {
    settings.Repeat = settings.MaxRounds;
  }
  return PlanRuns(settings, result.Variants.size());
}

// A new sweep from the command line: its settings, and the file's head.
int BeginNew(const SweepOptions& options, SweepResult& result) {
  SweepSettings settings;
  settings.Limits = options.Limits;
  settings.Repeat = options.Repeat;
  settings.Warmup = options.Warmup;
  settings.Label = options.Label.empty() ? HostName() : options.Label;
  settings.Program = options.Program;
  settings.Dir = options.Dir;
  settings.Cpu = options.Cpu;
  settings.TimeoutSeconds = options.TimeoutSeconds;
  settings.Seed = options.Seed ? *options.Seed : FreshSeed();
  if (options.UntilPercent) {
    settings.UntilPercent = options.UntilPercent;
    settings.MaxRounds = options.MaxRounds;
  }
  if (settings.Program.empty()) {
    settings.Program = ProgramBesideSelf("sievebench");
  }
  if (!IsExecutable(settings.Program)) {
    Complain("cannot run '" + settings.Program + "'");
    return 2;
  }
  settings.Program = fs::absolute(settings.Program).string();
  if (!settings.Dir.empty()) {
    settings.Dir = fs::absolute(settings.Dir).string();
  }
  result.Format = ResultFormat;
  result.Version = ToolVersion;
  result.Label = settings.Label;
  result.Date = UtcNow();
  result.Host = DescribeMachine();
  result.Program = DescribeProgram(settings.Program);
  if (!result.Program.Sha256) {
    Complain(UnknownBuild(settings.Program));
    return 2;
  }
  std::fprintf(stderr, "seed %llu (--seed %llu runs the rounds in this order again)\n",
               static_cast<unsigned long long>(*settings.Seed), static_cast<unsigned long long>(*settings.Seed));
  result.Options = settings;
  result.Variants = {SweepVariant(settings, result.Program)};
  if (!options.Variants.empty()) {
    result.Variants.clear();
    for (const VariantOption& given : options.Variants) {
      result.Variants.emplace_back();
      if (const std::string problem = ResolveVariant(given, settings, result.Variants.back()); !problem.empty()) {
        Complain(problem);
        return 2;
      }
    }
  }
  return -1;
}

// A sweep cut short, from its file: the same program on the same machine
// goes on where it stopped.
int BeginResumed(const std::string& path, SweepResult& result) {
  std::string problem = ReadResultFile(path, result);
  if (problem.empty() && result.Options) {
    if (result.Variants.empty()) {
      result.Variants = {SweepVariant(*result.Options, result.Program)};
    }
    const ProgramInfo program = DescribeProgram(result.Options->Program);
    problem = program.Sha256 ? ResumeProblem(result, program, DescribeMachine()) : UnknownBuild(program.Path);
    if (problem.empty()) {
      problem = VariantsProblem(result.Variants);
    }
    if (problem.empty()) {
      problem = PlanProblem(PlanOf(result), result.Runs, VariantNames(result));
    }
  } else if (problem.empty()) {
    problem = "it does not record the options that made it";
  }
  if (!problem.empty()) {
    Complain("cannot resume " + path + ": " + problem);
    return 2;
  }
  if (!IsExecutable(result.Options->Program)) {
    Complain("cannot resume " + path + ": cannot run '" + result.Options->Program + "'");
    return 2;
  }
  result.Version = ToolVersion;
  result.Format = ResultFormat;  // rewritten in the current format, older runs as they were
  return -1;
}

// The outputs a sweep was asked for, each opened before the first run: the
// result file and the CSV, rewritten after every run where they are files,
// and the chart.
struct Outputs {
  OutputFile Json;
  OutputFile Csv;
  OutputFile Chart;
  size_t SavedRuns = 0;          // the runs the result file held at its last good write
  bool Failed = false;           // a write failed; the file before it stays whole
  bool CheckpointFailed = false; // ... after a run, which ended the sweep there
};

// Opens every output asked for, and checks what must be read back later:
// a result file to resume, archive or publish is a file, not a stream.
// False after a message.
bool OpenSweepOutputs(const SweepOptions& options, Outputs& outputs) {
  const std::string& json = options.ResumePath.empty() ? options.JsonPath : options.ResumePath;
  if (!OpenOutputs(Program, {{json, &outputs.Json}, {options.CsvPath, &outputs.Csv}, {options.ChartPath, &outputs.Chart}})) {
    return false;
  }
  const bool readBack = !options.ResumePath.empty() || !options.ArchivePath.empty() || !options.PublishUrl.empty();
  if (outputs.Json.IsOpen() && !outputs.Json.Replaces() && readBack) {
    Complain(json + " is not a file: " +
             (options.ResumePath.empty() ? "--archive and --publish read the result file back" : "it cannot be resumed"));
    return false;
  }
  return true;
}

// The archive the finished sweep goes to, made sure of now: the archive
// beside this program opens it (making it where it is missing) and tries
// a write. False after its message.
bool ArchiveTakesSweeps(const std::string& archive) {
  ProcessRequest request;
  request.Program = ProgramBesideSelf("sievebench-archive");
  request.Arguments = {"add", archive, "--check-writable"};
  request.TimeoutSeconds = 600;
  const ProcessOutcome outcome = RunProcess(request);
  if (!outcome.StartError.empty()) {
    Complain("cannot add to " + archive + ": " + outcome.StartError);
    return false;
  }
  if (outcome.ExitCode != 0) {
    std::fputs(outcome.Output.c_str(), stderr);  // the archive makes its own text safe
    return false;
  }
  return true;
}

// The file as it stands, with outliers and summaries over the runs so far.
SweepResult Snapshot(const SweepResult& result) {
  SweepResult snapshot = result;
  MarkOutliers(snapshot.Runs);
  snapshot.Summaries = Summarize(snapshot.Runs);
  return snapshot;
}

// `text` into one output; a failure keeps the file it replaces.
bool SaveOne(OutputFile& output, const std::string& text) {
  if (const std::string problem = output.Write(text); !problem.empty()) {
    Complain(problem + (output.Replaces() ? " (the previous file is kept)" : ""));
    return false;
  }
  return true;
}

// Which outputs a save writes: after a run the files alone (a stream takes
// the finished sweep once), at the end every one.
enum class Saving { Files, Streams, Everything };

bool Saves(const OutputFile& output, Saving which) {
  return output.IsOpen() && (which == Saving::Everything || output.Replaces() == (which == Saving::Files));
}

// Each output `which` names; one not asked for is not even formatted.
void Save(const SweepResult& snapshot, Outputs& outputs, Saving which) {
  if (Saves(outputs.Json, which)) {
    if (SaveOne(outputs.Json, ResultFileText(snapshot))) {
      outputs.SavedRuns = outputs.Json.Replaces() ? snapshot.Runs.size() : outputs.SavedRuns;
    } else {
      outputs.Failed = true;
    }
  }
  if (Saves(outputs.Csv, which) && !SaveOne(outputs.Csv, RunsCsv(snapshot.Runs))) {
    outputs.Failed = true;
  }
}

// The first line of `text`, with its line end.
std::string FirstLine(const std::string& text) {
  const size_t end = text.find('\n');
  return end == std::string::npos ? text : text.substr(0, end + 1);
}

// Before the first run: a file gets the sweep as it starts (a checkpoint
// of no runs yet, a CSV's header), and a stream its first line, so that
// one that takes nothing (a full device) is known now. False after a message.
bool StartOutputs(const SweepResult& snapshot, Outputs& outputs) {
  const auto start = [](OutputFile& output, const std::string& text) {
    return SaveOne(output, output.Replaces() ? text : FirstLine(text));
  };
  if ((outputs.Json.IsOpen() && !start(outputs.Json, ResultFileText(snapshot))) ||
      (outputs.Csv.IsOpen() && !start(outputs.Csv, RunsCsv(snapshot.Runs)))) {
    return false;
  }
  outputs.SavedRuns = snapshot.Runs.size();
  return true;
}

// Whether run `index` of the plan ends its round.
bool EndsRound(const std::vector<PlannedRun>& plan, size_t index) {
  return plan[index].Round != 0 && (index + 1 == plan.size() || plan[index + 1].Round != plan[index].Round);
}

// Whether a sweep with --until has decided every cell by the end of its
// runs so far (which end a round); the progress is told what it decided.
bool DecidedAll(const SweepResult& result, uint32_t round, Progress& progress) {
  const std::vector<UntilCell> cells = UntilCells(result);
  progress.Decisions(UntilStatus(cells, round));
  return UntilDone(result, round, cells);
}

// Whether the sweep has all it will run: every planned run, or with
// --until every cell decided after a whole round.
bool Finished(const SweepResult& result) {
  const std::vector<PlannedRun> plan = PlanOf(result);
  if (result.Runs.size() == plan.size()) {
    return true;
  }
  const size_t last = result.Runs.size();
  return result.Options->UntilPercent && last > 0 && EndsRound(plan, last - 1) &&
         UntilDone(result, plan[last - 1].Round, UntilCells(result));
}

// Where a variant's runs write: its own folder, kept, or the sweep's scratch folder.
fs::path VariantRoot(const Variant& variant, const fs::path& scratch) {
  return variant.Dir.empty() ? scratch : fs::path(variant.Dir);
}

// The runs that are left, each in a folder of its own, with a checkpoint
// after each; a stop request ends them, and the run it cut short is left out.
void RunTheRest(SweepResult& result, const fs::path& scratch, Outputs& outputs) {
  const SweepSettings& settings = *result.Options;
  const std::vector<PlannedRun> plan = PlanOf(result);
  const bool several = result.Variants.size() > 1;
  Progress progress(plan, VariantNames(result), StandardErrorIsTerminal(), stderr);
  if (Finished(result)) {
    return;  // a resumed sweep whose last round decided it
  }
  for (size_t index = result.Runs.size(); index < plan.size() && !StopRequested(); ++index) {
    const PlannedRun& next = plan[index];
    const Variant& variant = result.Variants[next.Variant];
    const bool temporary = variant.Dir.empty();
    progress.Starting(index);
    const fs::path folder = VariantRoot(variant, scratch) / ((several ? variant.Name + "-" : std::string()) + "limit-" +
                                                             std::to_string(next.Limit) + "-run-" +
                                                             std::to_string(next.Run));
    const auto start = std::chrono::steady_clock::now();
    ProcessOutcome outcome;
    RunRecord record = RunOnce(
        {variant.Program, folder.string(), next.Limit, next.Run, next.Warmup, settings.TimeoutSeconds, variant.Cpu},
        outcome);
    progress.Finished(index, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    progress.Clear();
    if (temporary) {
      std::error_code ignored;  // a scratch folder left behind is only clutter
      fs::remove_all(folder, ignored);
    }
    if (outcome.Stopped) {
      break;
    }
    if (!record.Valid) {
      ShowInvalidRun(record, outcome.Output);
    }
    record.Round = next.Round;
    record.Sequence = static_cast<uint32_t>(index + 1);
    record.Variant = variant.Name;
    result.Runs.push_back(std::move(record));
    Save(Snapshot(result), outputs, Saving::Files);
    if (outputs.Failed) {
      outputs.CheckpointFailed = true;  // no run is kept in memory alone: the sweep ends here
      break;
    }
    if (settings.UntilPercent && EndsRound(plan, index) && DecidedAll(result, next.Round, progress)) {
      break;
    }
  }
  progress.Clear();
}

// 'a b.json' for a shell; plain paths stay plain.
std::string ShellWord(const std::string& word) {
  if (!word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._/-+=:,") ==
                           std::string::npos) {
    return word;
  }
  std::string quoted = "'";
  for (const char c : word) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

void WarnOfChangedConditions(const RunConditions& before, const RunConditions& now) {
  for (const ConditionChange& change : ChangedConditions(before, now, ConditionScope::OneMachine)) {
    std::fprintf(stderr, "warning: the resumed runs have another %s (%s, was %s)\n", change.Name.c_str(),
                 TerminalSafe(change.Is).c_str(), TerminalSafe(change.Was).c_str());
  }
}

// Refuses at once a sweep whose largest run cannot fit the memory or a run
// folder's disk; the variants that share a kept folder fill it together.
bool FitsTheMachine(const SweepResult& result, const fs::path& scratch) {
  const SweepSettings& settings = *result.Options;
  std::vector<std::pair<fs::path, uint32_t>> roots;  // each folder, and the runs per limit it keeps
  for (const Variant& variant : result.Variants) {
    const fs::path root = VariantRoot(variant, scratch);
    auto known = std::find_if(roots.begin(), roots.end(), [&](const auto& entry) { return entry.first == root; });
    if (known == roots.end()) {
      roots.emplace_back(root, 0);
      known = roots.end() - 1;
    }
    known->second += variant.Dir.empty() ? 0 : settings.Warmup + settings.Repeat;
  }
  for (const auto& [root, kept] : roots) {
    std::error_code error;
    fs::create_directories(root, error);
    const fs::space_info space = fs::space(root, error);
    const std::string problem = CapacityProblem({settings.Limits, std::max(kept, 1u), kept != 0}, AvailableMemory(),
                                                error ? std::nullopt : std::optional(space.available));
    if (!problem.empty()) {
      Complain(problem);
      return false;
    }
  }
  return true;
}

// What each variant's own keys can change, recorded per variant: the file
// system of its folder, the CPUs it may use, its program's page policy. A
// sweep of one setup has them in its conditions alone.
void RecordVariantConditions(SweepResult& result, const fs::path& scratch) {
  if (result.Variants.size() < 2) {
    return;
  }
  for (Variant& variant : result.Variants) {
    const RunConditions own = DescribeConditions(VariantRoot(variant, scratch).string(), variant.Cpu);
    variant.FileSystem = own.FileSystem;
    variant.CpuAffinity = own.CpuAffinity;
    variant.PagePolicy = ProgramPagePolicy(variant.Program);
  }
}

// "" or why a variant's CPU cannot be used here, named as the command line
// named it: --cpu for a sweep's own setup, --variant for one of several.
std::string CpusProblem(const std::vector<Variant>& variants) {
  for (const Variant& variant : variants) {
    if (variant.Cpu && !CpuProblem(*variant.Cpu).empty()) {
      const std::string cpu = std::to_string(*variant.Cpu);
      return (variants.size() > 1 ? "--variant " + variant.Name + ": cpu " + cpu : "--cpu " + cpu) + ": " +
             CpuProblem(*variant.Cpu);
    }
  }
  return "";
}

// The command that completes a sweep cut short: the same result file, and
// the same outputs and destinations again.
std::string ResumeCommand(const SweepOptions& options, const Outputs& outputs) {
  std::string command = "sievebench-sweep --resume " + ShellWord(outputs.Json.Path());
  for (const auto& [option, value] : {std::pair{"--csv", options.CsvPath}, std::pair{"--chart", options.ChartPath},
                                      std::pair{"--archive", options.ArchivePath},
                                      std::pair{"--publish", options.PublishUrl},
                                      std::pair{"--token-file", options.TokenFile}}) {
    if (!value.empty()) {
      command += std::string(" ") + option + " " + ShellWord(value);
    }
  }
  return options.InsecureHttp ? command + " --insecure-http" : command;
}

// How a sweep cut short goes on: from the result file, where there is one.
std::string HowToResume(const SweepOptions& options, const Outputs& outputs) {
  return outputs.Json.IsOpen() && outputs.Json.Replaces()
             ? "resume with: " + ResumeCommand(options, outputs)
             : "without --json there is no result file to resume from";
}

// The chart of a finished sweep: one variant's lines, as sievebench-compare
// --chart sets the variants side by side.
void DrawChart(const SweepResult& final, Outputs& outputs) {
  std::string skipped;
  std::vector<LimitSummary> first;
  std::copy_if(final.Summaries.begin(), final.Summaries.end(), std::back_inserter(first),
               [&](const LimitSummary& row) { return row.Variant == final.Summaries.front().Variant; });
  const std::string problem = DrawSweepChart(outputs.Chart, first, skipped);
  if (!problem.empty()) {
    Complain(problem);
    outputs.Failed = true;
    return;
  }
  std::printf("%s\n", TerminalSafe(skipped.empty() ? "wrote " + outputs.Chart.Path() : skipped).c_str());
}

// The table, the outputs written, the chart of a finished sweep, and the
// exit status.
int ReportAndFinish(const SweepResult& final, const SweepOptions& options, Outputs& outputs) {
  std::fputs(SweepTable(final.Summaries).c_str(), stdout);
  const bool alone = final.Variants.size() == 1;
  for (const Variant& variant : final.Variants) {
    for (const std::string& warning :
         DriftWarnings(final, alone ? "" : variant.Name, alone ? final.Label : variant.Name)) {
      std::fprintf(stderr, "warning: %s\n", TerminalSafe(warning).c_str());
    }
  }
  for (const OutputFile* output : {&outputs.Json, &outputs.Csv}) {
    if (output->IsOpen() && !outputs.Failed) {
      std::printf("wrote %s\n", TerminalSafe(output->Path()).c_str());
    }
  }
  // gnuplot runs as a child, which a stop request would end at once.
  if (outputs.Chart.IsOpen() && !StopRequested() && !outputs.CheckpointFailed) {
    DrawChart(final, outputs);
  }
  size_t invalid = 0;
  for (const RunRecord& run : final.Runs) {
    invalid += run.Valid ? 0 : 1;
  }
  if (invalid != 0) {
    std::fprintf(stderr, "sievebench-sweep: %zu of %zu runs FAILED validation\n", invalid, final.Runs.size());
  }
  if (StopRequested()) {
    const std::string how = final.Complete ? "the sweep is complete" : HowToResume(options, outputs);
    std::fprintf(stderr, "sievebench-sweep: interrupted by %s after %zu of %zu runs; %s\n", StopName().c_str(),
                 final.Runs.size(), PlanOf(final).size(), TerminalSafe(how).c_str());
    StopHandled();
    return StopStatus();
  }
  if (outputs.CheckpointFailed) {
    const std::string kept = outputs.Json.IsOpen() ? "; " + outputs.Json.Path() + " holds the last good checkpoint, of " +
                                                         std::to_string(outputs.SavedRuns) +
                                                         (outputs.SavedRuns == 1 ? " run" : " runs")
                                                   : "";
    Complain("stopped after " + std::to_string(final.Runs.size()) + " of " + std::to_string(PlanOf(final).size()) +
             " runs, as its outputs could not be written" + kept + "; once they can be, " +
             HowToResume(options, outputs));
    return 1;
  }
  return invalid == 0 && !outputs.Failed ? 0 : 1;
}

// The finished sweep's file added by the archive beside this program, which
// prints what it did; a file it cannot add fails the sweep with its status.
int AddToArchive(const std::string& archive, const Outputs& outputs) {
  if (outputs.Failed) {
    Complain("not added to " + archive + ": the result file was not written");
    return 1;
  }
  ProcessRequest request;
  request.Program = ProgramBesideSelf("sievebench-archive");
  request.Arguments = {"add", archive, outputs.Json.Path()};
  const ProcessOutcome outcome = RunProcess(request);
  std::fputs(outcome.Output.c_str(), stdout);  // the archive makes its own text safe
  if (!outcome.StartError.empty()) {
    Complain("cannot add to " + archive + ": " + outcome.StartError);
    return 1;
  }
  return outcome.ExitCode == 0 ? 0 : std::max(outcome.ExitCode, 1);
}

// The finished sweep's file uploaded to a catalogue server, and where the
// machine stands there; an upload that fails fails the sweep (the file stays).
int PublishFile(const std::string& server, const std::string& token, const Outputs& outputs) {
  if (outputs.Failed) {
    Complain("not published to " + server + ": the result file was not written");
    return 1;
  }
  std::string text;
  if (const std::string problem = ReadWholeFile(outputs.Json.Path(), text); !problem.empty()) {
    Complain("not published to " + server + ": " + problem);
    return 1;
  }
  const Publication publication = Publish(server, token, text);
  for (const std::string& line : publication.Lines) {
    std::printf("%s\n", line.c_str());  // made safe by Publish
  }
  if (!publication.Warning.empty()) {
    std::fprintf(stderr, "warning: %s\n", publication.Warning.c_str());
  }
  if (!publication.Problem.empty()) {
    Complain("not published to " + server + ": " + publication.Problem +
             "; the result file stays: " + outputs.Json.Path());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  PrepareConsole();
  WatchForStopRequests();
  SweepOptions options;
  int status = ParseSweepOptions(std::vector<std::string>(argv + 1, argv + argc), options, std::cout, std::cerr);
  if (status >= 0) {
    return status;
  }
  // The token is read before the sweep, so that a wrong file costs no sweep.
  std::string token;
  if (!options.TokenFile.empty()) {
    if (const std::string problem = ReadTokenFile(options.TokenFile, token); !problem.empty()) {
      Complain(problem);
      return 2;
    }
    if (OthersMayRead(options.TokenFile)) {
      std::fprintf(stderr, "warning: other users may read the token in %s (chmod 600 it)\n",
                   TerminalSafe(options.TokenFile).c_str());
    }
  }
  const bool resumed = !options.ResumePath.empty();
  SweepResult result;
  status = resumed ? BeginResumed(options.ResumePath, result) : BeginNew(options, result);
  if (status >= 0) {
    return status;
  }
  if (const std::string problem = CpusProblem(result.Variants); !problem.empty()) {
    Complain(problem);
    return 2;
  }
  // Where the results go is made sure of before any run.
  Outputs outputs;
  if (!OpenSweepOutputs(options, outputs) || (!options.ArchivePath.empty() && !ArchiveTakesSweeps(options.ArchivePath))) {
    return 2;
  }

  const bool temporary = std::any_of(result.Variants.begin(), result.Variants.end(),
                                     [](const Variant& variant) { return variant.Dir.empty(); });
  const std::optional<fs::path> scratch = temporary ? MakeScratchFolder() : std::nullopt;
  if (temporary && !scratch) {
    std::error_code ignored;  // the message names the folder it could find, if any
    Complain("cannot make a scratch folder in " + fs::temp_directory_path(ignored).string());
    return 1;
  }
  const fs::path root = scratch.value_or(fs::path());
  if (!FitsTheMachine(result, root)) {
    std::error_code ignored;  // the sweep is refused either way
    if (temporary) {
      fs::remove_all(root, ignored);
    }
    return 2;
  }

  // The conditions are the first variant's, the baseline a comparison sets the others against.
  const Variant& baseline = result.Variants.front();
  RunConditions conditions = DescribeConditions(VariantRoot(baseline, root).string(), baseline.Cpu);
  conditions.PagePolicy = ProgramPagePolicy(baseline.Program);
  if (resumed) {
    WarnOfChangedConditions(result.Conditions, conditions);
  } else {
    result.Conditions = conditions;
    RecordVariantConditions(result, root);
  }
  for (const std::string& warning : NoiseWarnings(conditions, DescribeMachine().Cores, RaisedPriority)) {
    std::fprintf(stderr, "warning: %s\n", warning.c_str());
  }

  result.Complete = false;
  if (!StartOutputs(Snapshot(result), outputs)) {
    std::error_code ignored;  // the sweep is refused either way
    if (temporary) {
      fs::remove_all(root, ignored);
    }
    return 2;
  }
  RunTheRest(result, root, outputs);
  if (temporary) {
    std::error_code ignored;  // a scratch folder left behind is only clutter
    fs::remove_all(root, ignored);
  }
  result.Conditions.LoadAverageEnd = LoadAverage();
  result.Complete = Finished(result);
  const SweepResult final = Snapshot(result);
  Save(final, outputs, outputs.CheckpointFailed ? Saving::Streams : Saving::Everything);

  status = ReportAndFinish(final, options, outputs);
  const bool ended = !StopRequested() && !outputs.CheckpointFailed;
  if (!options.ArchivePath.empty() && ended) {
    status = std::max(status, AddToArchive(options.ArchivePath, outputs));
  }
  if (!options.PublishUrl.empty() && ended) {
    status = std::max(status, PublishFile(options.PublishUrl, token, outputs));
  }
  return status;
}
