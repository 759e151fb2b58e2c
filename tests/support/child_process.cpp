// SPDX-License-Identifier: MIT
// The end-to-end tests start the programs through the door of the companions
// to the system, as the sweep does.
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>

#include "host/system.h"

// The prompt the program prints before it reads the limit; ExpectReport escapes it and puts it
// first in the pattern, so a report must begin with exactly these bytes.
const char PromptText[] = "\r\nSieve of Eratosthenes - find primes up to: ";

static std::string EnvironmentOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  // An empty value counts the same as an unset one, so a variable set to "" falls back to the
  // build's default.
  return value == nullptr || *value == 0 ? fallback : value;
}

std::string TargetProgram() {
  return EnvironmentOr("SIEVEBENCH_TARGET_PROGRAM", SIEVEBENCH_PROGRAM);
}

std::string TargetFaultsProgram() {
  return EnvironmentOr("SIEVEBENCH_TARGET_FAULTS_PROGRAM", SIEVEBENCH_FAULTS_PROGRAM);
}

std::vector<std::string> TargetLauncher() {
  std::vector<std::string> words;
  std::istringstream list(EnvironmentOr("SIEVEBENCH_TARGET_LAUNCHER", ""));
  std::string word;
  // Splits on ';' and drops empty words, so "a;;b;" gives {"a", "b"}, and an unset variable gives
  // no words, so the program is started directly.
  while (std::getline(list, word, ';')) {
    if (!word.empty()) {
      words.push_back(word);
    }
  }
  return words;
}

bool TargetIsWindows() {
  // Decided by the program path's suffix alone.
  return TargetProgram().ends_with(".exe");
}

// What the door does not do itself (a limit, a closed descriptor, input in
// pieces, a reader that leaves) a shell does around the program: `words`
// becomes a script's arguments, and the script ends by running them.
static std::vector<std::string> InShell(const ChildRun& run, std::vector<std::string> words) {
  std::string script;
  if (run.AddressSpaceLimit != 0) {
    // ulimit -v takes kibibytes, so the byte limit is divided by 1024 (536870912 bytes gives
    // 524288); if the shell cannot set the limit, the script exits 125 before the program runs.
    script += "ulimit -v " + std::to_string(run.AddressSpaceLimit / 1024) + " || exit 125; ";
  }
  std::string feed;
  if (run.InputPieces.size() > 1) {
    // The pieces come first among the arguments, each after a pause.
    script += "pieces=" + std::to_string(run.InputPieces.size()) + "; ";
    // The left side prints the first $pieces arguments into a pipe and sleeps 0.03 s before every
    // piece but the first; the right side shifts those pieces away so that "$@" holds only the
    // command. With pieces "10" and "0\n" and command P, the arguments are 10, 0\n, P; the left
    // writes "10", pauses, then writes "0\n", and the right shifts 2 and runs P on that pipe.
    feed = "{ i=0; for piece in \"$@\"; do [ $i -lt $pieces ] || break; [ $i -eq 0 ] || sleep 0.03; "
           "printf %s \"$piece\"; i=$((i+1)); done; } | { shift $pieces; ";
    // The pieces must come before the launcher and program words, because the feed reads the first
    // $pieces arguments and the shift removes exactly that many.
    words.insert(words.begin(), run.InputPieces.begin(), run.InputPieces.end());
  }
  // With ">&-" the redirection closes descriptor 1 in the process the exec replaces, so the
  // program starts without it.
  const std::string program = std::string(run.StartWithOutputClosed ? "exec \"$@\" >&-" : "exec \"$@\"");
  // A reader that leaves at once; pipefail keeps the program's own status.
  const std::string body = run.CloseOutputEarly ? "set -o pipefail; { " + program + "; } | true" : program;
  // When pieces are fed, the body runs on the right side of the feed's pipe, and the appended ";
  // }" closes that group.
  script += feed.empty() ? body : feed + body + "; }";
  // The word "bash" becomes $0, so "$@" starts at the first piece or at the command.
  std::vector<std::string> shell = {"/bin/bash", "-c", script, "bash"};
  shell.insert(shell.end(), words.begin(), words.end());
  return shell;
}

ChildResult RunThroughPipe(const ChildRun& run) {
  // Only the two target programs go through the launcher; any other program starts directly.
  const bool target = run.Program == TargetProgram() || run.Program == TargetFaultsProgram();
  std::vector<std::string> words = target ? TargetLauncher() : std::vector<std::string>{};
  if (!run.Fault.empty()) {
    // env goes before the launcher words, so the fault variable is already set in the environment
    // the launcher starts with.
    words.insert(words.begin(), {"env", "SIEVEBENCH_FAULT=" + run.Fault});
  }
  words.push_back(run.Program);
  const bool shellNeeded =
      run.AddressSpaceLimit != 0 || run.StartWithOutputClosed || run.CloseOutputEarly || run.InputPieces.size() > 1;
  if (shellNeeded) {
    words = InShell(run, words);
  }
  // A bare first word such as "env" or a launcher name is resolved with FindOnPath; when nothing
  // is found, the word is kept as it is.
  if (words[0].find('/') == std::string::npos) {
    words[0] = FindOnPath(words[0]).value_or(words[0]);
  }
  ProcessRequest request;
  request.Program = words[0];
  request.Arguments.assign(words.begin() + 1, words.end());
  request.WorkDir = run.WorkDir;
  if (run.InputPieces.size() <= 1) {  // more pieces are the shell's to feed
    // With no pieces stdin gets empty input; with one piece it is written whole.
    request.Input = run.InputPieces.empty() ? "" : run.InputPieces[0];
  }
  request.TimeoutSeconds = 600;  // far beyond any run here: only a hang reaches it
  request.ErrorsApart = true;    // the report is standard output alone
  const ProcessOutcome outcome = RunProcess(request);
  // A start failure is recorded as a test failure, but the outcome is still returned as it stands.
  EXPECT_EQ(outcome.StartError, "");
  EXPECT_FALSE(outcome.TimedOut) << run.Program << " ran for 10 minutes";
  return {outcome.Output, outcome.ExitCode, outcome.Signal};
}

// GCC defines __SANITIZE_ADDRESS__ under -fsanitize=address, while Clang answers through
// __has_feature; a compiler with neither is taken as built without it.
bool BuiltWithAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

static std::string Escaped(const std::string& text) {
  // Matches every regex metacharacter; "$&" in the replacement is the whole match, so "1.5"
  // becomes "1\.5".
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

ReportTimes ExpectReport(const std::string& output, const ExpectedReport& expected,
                         const std::string& echo) {
  const std::string limit = std::to_string(expected.Limit);
  // Fixed text is escaped, and the four times are captured in order (init, sieve, count, total);
  // error lines appear only when their flags ask. The ReleaseError tail stays unescaped because it
  // is itself a pattern of eight hex digits.
  const std::string pattern =
      Escaped(PromptText + echo + "\r\nLooking for primes from 1 to " + limit +
              " - please wait...\r\n\r\n") +
      "(\\d+)" + Escaped(" ms to initialize array\r\n") + "(\\d+)" +
      Escaped(" ms to sieve the primes\r\n" +
              std::string(expected.WriteError ? " Error: WriteFile,hFile\r\n" : "") +
              std::string(expected.CloseError ? " Error: CloseHandle,hFile\r\n" : "")) +
      "(\\d+)" + Escaped(" ms to count the primes\r\n\r\n") + "(\\d+)" +
      Escaped(" ms total time.\r\n\r\n  Number of primes found between 1 and " + limit +
              " = " + std::to_string(expected.Primes) + "\r\n" +
              std::to_string(expected.Marks) + " loop-counter\r\n") +
      (expected.ReleaseError ? "\r\n[0-9A-F]{8} - ERROR GlobalFree" : "");
  std::smatch match;
  ReportTimes times;
  // regex_match rather than search, so any byte before the prompt or after the last line fails the
  // check.
  if (!std::regex_match(output, match, std::regex(pattern))) {
    ADD_FAILURE() << "report differs; got:\n" << testing::PrintToString(output);
    // On a mismatch all four times stay 0.
    return times;
  }
  times.Init = static_cast<uint32_t>(std::stoul(match[1]));
  times.Sieve = static_cast<uint32_t>(std::stoul(match[2]));
  times.Count = static_cast<uint32_t>(std::stoul(match[3]));
  times.Total = static_cast<uint32_t>(std::stoul(match[4]));
  // For example 3 + 40 + 2 requires a total of 45; a printed 46 fails.
  EXPECT_EQ(times.Total, times.Init + times.Sieve + times.Count) << "total is not the sum of the phases";
  return times;
}
