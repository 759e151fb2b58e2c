// SPDX-License-Identifier: MIT
// The companions' door to the system failed once in turn at each call that
// can fail (host/fault_injection.h), in the sweep and the compare: what
// each program then says, its exit status and the files it leaves. The
// programs under test are this machine's -faults builds, or the Windows
// ones under wine (SIEVEBENCH_TARGET_*_FAULTS_PROGRAM); these are set beside
// this machine's twins, each failure ending the same way on both systems,
// each system's own words for an error aside.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "results/result_file.h"
#include "tests/support/child_process.h"
#include "tests/support/http_exchange.h"
#include "tests/support/made_up_history.h"

namespace fs = std::filesystem;

namespace {

enum class Companion { Sweep, Compare };

std::string EnvironmentOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value == nullptr || *value == 0 ? fallback : value;
}

// A program of the -faults builds: this machine's, or the target's.
std::string FaultsBuild(Companion companion, bool target) {
  const bool sweep = companion == Companion::Sweep;
  const std::string native = sweep ? SIEVEBENCH_SWEEP_FAULTS_PROGRAM : SIEVEBENCH_COMPARE_FAULTS_PROGRAM;
  if (!target) {
    return native;
  }
  return EnvironmentOr(sweep ? "SIEVEBENCH_TARGET_SWEEP_FAULTS_PROGRAM" : "SIEVEBENCH_TARGET_COMPARE_FAULTS_PROGRAM",
                       native);
}

std::string Quoted(const std::string& word) {
  std::string quoted = "'";
  for (const char c : word) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

// What a failure left: the exit status, the program's own complaints (each
// system's words for the error masked), and the files, told by what they hold.
struct Outcome {
  int Status = -1;
  std::string Complaints;
  std::string Files;
};

// The lines a program says of a failure, with what only one system would
// say (its error texts, its paths) masked.
std::string Complaints(const std::string& errors) {
  static const std::vector<std::pair<std::regex, std::string>> masks = {
      {std::regex(R"(cannot make a pipe: [^;]*)"), "cannot make a pipe: <reason>"},
      {std::regex(R"(cannot run \S+: [^;]*)"), "cannot run <program>: <reason>"},
      {std::regex(R"(the build of '[^']*')"), "the build of <program>"},
      {std::regex(R"((cannot write [^:]*): [^(;]*[^ (;])"), "$1: <reason>"},
      {std::regex(R"(not published to \S+: [^;]*)"), "not published to <server>: <reason>"},
  };
  std::istringstream lines(errors);
  std::string complaints;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (!line.starts_with("sievebench-") && !line.starts_with("INVALID RUN")) {
      continue;  // progress, the seed, warnings of this machine's load, what a run printed
    }
    for (const auto& [pattern, mask] : masks) {
      line = std::regex_replace(line, pattern, mask);
    }
    complaints += line + "\n";
  }
  return complaints;
}

// Each file a case may leave, and what it holds: a result file's runs.
std::string Files(const std::string& folder) {
  std::string files;
  for (const char* name : {"r.json", "r.csv", "c.json", "c.md"}) {
    const std::string path = folder + "/" + name;
    if (!fs::exists(path)) {
      continue;
    }
    files += std::string(name) + ": ";
    SweepResult result;
    if (std::string(name) == "r.json") {
      files += ReadResultText(ReadWholeFile(path), result).empty()
                   ? std::to_string(result.Runs.size()) + " runs" + (result.Complete ? ", complete" : "")
                   : "malformed";
    } else {
      const std::string text = ReadWholeFile(path);
      files += std::to_string(std::count(text.begin(), text.end(), '\n')) + " lines";
    }
    files += "\n";
  }
  return files;
}

class DoorFaults : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeTempDir();
    inputs_ = folder_ + "/inputs";
    fs::create_directories(inputs_);
    std::ofstream(inputs_ + "/a.json") << ResultFileText(MadeUpSweep("base", WeeklyDate(0), {{1000, {10, 11, 9, 10, 12}}}));
    std::ofstream(inputs_ + "/b.json") << ResultFileText(MadeUpSweep("other", WeeklyDate(1), {{1000, {12, 13, 11, 12, 14}}}));
    const std::string archive = "cd " + Quoted(inputs_) + " && '" SIEVEBENCH_ARCHIVE_PROGRAM "' add a.db a.json b.json "
                                ">/dev/null && '" SIEVEBENCH_SERVER_PROGRAM "' token add lab --archive catalogue.db "
                                ">token.txt";
    ASSERT_EQ(std::system(archive.c_str()), 0);
  }
  void TearDown() override {
    StopServer(server_, SIGTERM);
    RemoveTree(folder_);
  }
  // The catalogue server the publishing cases upload to, started once.
  std::string Server() {
    if (server_.Pid <= 0) {
      server_ = StartServer({"--archive", inputs_ + "/catalogue.db"}, folder_ + "/server.log");
      EXPECT_GT(server_.Pid, 0) << ReadWholeFile(folder_ + "/server.log");
    }
    return "http://127.0.0.1:" + std::to_string(server_.Port);
  }
  // One run of a companion with one fault, in a folder of its own that holds the inputs.
  Outcome Run(Companion companion, bool target, const std::string& arguments, const std::string& fault,
              const std::string& name) const {
    const std::string work = folder_ + "/" + name;
    fs::create_directories(work);
    for (const auto& input : fs::directory_iterator(inputs_)) {
      fs::copy(input.path(), work + "/" + input.path().filename().string(), fs::copy_options::overwrite_existing);
    }
    std::string launcher;
    if (target) {
      for (const std::string& word : TargetLauncher()) {
        launcher += Quoted(word) + " ";
      }
    }
    const std::string command = "cd " + Quoted(work) + " && SIEVEBENCH_HOST_FAULT=" + Quoted(fault) + " " + launcher +
                                Quoted(FaultsBuild(companion, target)) + " " + arguments + " >out.txt 2>err.txt";
    const int status = std::system(command.c_str());
    Outcome outcome;
    outcome.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.Complaints = Complaints(ReadWholeFile(work + "/err.txt"));
    outcome.Files = Files(work);
    return outcome;
  }
  std::string folder_, inputs_;
  ServerProcess server_;
};

}  // namespace

TEST_F(DoorFaults, EachCallThatFailsEndsAsItsTwinDoes) {
  const std::string sweep = "--limits 100 --repeat 2 --warmup 0 --label lab --json r.json --csv r.csv";
  const std::string compare = "a.json b.json --json c.json --markdown c.md";
  const std::string publish = sweep + " --token-file token.txt --publish " + Server();
  struct Case {
    Companion Program;
    std::string Arguments, Fault;
    int Status;
    std::string Says;  // a line of what this machine's program says, or nothing said
  };
  const Case cases[] = {
      // A run that could not be started or fed or heard is invalid, and the sweep goes on.
      {Companion::Sweep, sweep, "program-pipe:1", 1, "INVALID RUN: limit 100, run 1: cannot make a pipe: <reason>"},
      {Companion::Sweep, sweep, "program-start:1", 1, "INVALID RUN: limit 100, run 1: cannot run <program>: <reason>"},
      {Companion::Sweep, sweep, "program-input:1", 1, "INVALID RUN: limit 100, run 1: it did not read its limit"},
      {Companion::Sweep, sweep, "program-output:1", 1, "INVALID RUN: limit 100, run 1: the output is not a report"},
      // A build that cannot be told, or an output that cannot be kept, runs nothing.
      {Companion::Sweep, sweep, "digest:1", 2, "its SHA-256 could not be computed"},
      {Companion::Sweep, sweep, "output-open:1", 2, "sievebench-sweep: cannot write r.json: <reason>"},
      {Companion::Sweep, sweep, "output-write:1", 2, "sievebench-sweep: cannot write r.json: <reason> (the previous file is kept)"},
      {Companion::Sweep, sweep, "output-sync:1", 2, "sievebench-sweep: cannot write r.json: <reason> (the previous file is kept)"},
      // A checkpoint that fails ends the sweep after its run.
      {Companion::Sweep, sweep, "output-rename:3", 1, "r.json holds the last good checkpoint, of 0 runs"},
      {Companion::Sweep, sweep, "output-rename:4", 1, "r.json holds the last good checkpoint, of 1 run"},
      {Companion::Sweep, sweep + " --archive a.db", "program-start:1", 2, "sievebench-sweep: cannot add to a.db: cannot run <program>: <reason>"},
      // An upload that fails fails the sweep, and its file stays.
      {Companion::Sweep, publish, "http-connect:1", 1, "not published to <server>: <reason>; the result file stays: r.json"},
      {Companion::Sweep, publish, "http-send:1", 1, "not published to <server>: <reason>; the result file stays: r.json"},
      {Companion::Sweep, publish, "http-receive:1", 1, "not published to <server>: <reason>; the result file stays: r.json"},
      // The compare's outputs: opened before any file is read, each written on its own.
      {Companion::Compare, compare, "output-open:1", 1, "sievebench-compare: cannot write c.md: <reason>"},
      {Companion::Compare, compare, "output-write:1", 1, "sievebench-compare: cannot write c.md: <reason>\n"},
      {Companion::Compare, compare, "output-sync:1", 1, "sievebench-compare: cannot write c.md: <reason>\n"},
      {Companion::Compare, compare, "output-rename:2", 1, "sievebench-compare: cannot write c.json: <reason>\n"},
      // The compare's archive, which it asks through the archive program.
      {Companion::Compare, compare + " --archive a.db", "program-pipe:1", 2, "sievebench-compare: a.db: cannot make a pipe: <reason>"},
      {Companion::Compare, compare + " --archive a.db", "program-start:1", 2, "sievebench-compare: a.db: cannot run <program>: <reason>"},
      {Companion::Compare, compare + " --archive a.db", "program-output:1", 2, "sievebench-compare: a.db: "},
  };
  const bool beside = std::getenv("SIEVEBENCH_TARGET_SWEEP_FAULTS_PROGRAM") != nullptr;
  int index = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.Fault + ": " + test.Arguments);
    ++index;
    const Outcome twin = Run(test.Program, false, test.Arguments, test.Fault, "twin-" + std::to_string(index));
    EXPECT_EQ(twin.Status, test.Status) << twin.Complaints;
    EXPECT_NE(twin.Complaints.find(test.Says), std::string::npos) << twin.Complaints;
    if (beside) {
      const Outcome target = Run(test.Program, true, test.Arguments, test.Fault, "target-" + std::to_string(index));
      EXPECT_EQ(target.Status, twin.Status);
      EXPECT_EQ(target.Complaints, twin.Complaints);
      EXPECT_EQ(target.Files, twin.Files);
    }
  }
}
