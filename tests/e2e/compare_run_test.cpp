// SPDX-License-Identifier: MIT
// sievebench-compare end to end: malformed and tampered files, --fail-slower
// option mistakes and outputs that cannot be written, each with its exit
// status.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "results/comparison.h"
#include "results/report.h"
#include "results/result_file.h"
#include "views/columns.h"
#include "views/json.h"
#include "views/markdown.h"
#include "views/text.h"
#include "tests/support/made_up_sweeps.h"
#include "tests/support/test_files.h"


// The tool itself, on files in a scratch folder.
class CompareRun : public testing::Test {
 protected:
  // Each test gets a fresh scratch folder, removed afterwards, so the files one test writes never
  // reach another.
  void SetUp() override { folder_ = MakeTempDir(); }
  void TearDown() override { RemoveTree(folder_); }
  // Returns the bare name, not the full path, because Compare runs the program from inside the
  // folder; binary mode keeps the text byte for byte.
  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(folder_ + "/" + name, std::ios::binary) << text;
    return name;
  }
  // The shell runs the program inside the folder and rewrites out.txt and err.txt on each call, so
  // Read sees only the latest run. Arguments are pasted in unquoted and split at spaces. A run
  // ended by a signal gives -1, which matches no expected status.
  int Compare(const std::string& arguments) {
    const std::string command = "cd '" + folder_ + "' && '" SIEVEBENCH_COMPARE_PROGRAM "' " + arguments +
                                " >out.txt 2>err.txt";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Read(const std::string& name) const { return ReadWholeFile(folder_ + "/" + name); }
  std::string folder_;
};

TEST_F(CompareRun, MalformedFilesAreEachNamedAndRefusedWithTwo) {
  const std::string good = ResultFileText(SweepOf("lab", {{100, {10}}}));
  // Swaps only the first match of `from`. The text must contain it, or find returns npos and
  // replace throws.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    return text.replace(text.find(from), from.size(), to);
  };
  const std::string sound = Write("sound.json", good);
  // Only the loop counter changes, so the file still parses; the tool's own check catches it as
  // tampered, not malformed.
  const std::string tampered = Write("tampered.json", replaced("\"loop_counter\": 28", "\"loop_counter\": 29"));
  struct Case {
    std::string File;
    std::string Says;
  };
  // Each case pairs a file with the start of its expected complaint. absent.json is never written,
  // to trigger the read failure.
  const Case cases[] = {
      {Write("truncated.json", good.substr(0, good.size() - 20)), "truncated.json: malformed: not JSON"},
      {Write("notjson.json", "limit,run\n"), "notjson.json: malformed: not JSON"},
      {Write("types.json", replaced("\"primes\": 25", "\"primes\": \"25\"")), "types.json: malformed: runs[0].primes"},
      {Write("missing.json", replaced("\"label\": \"lab\",", "")), "missing.json: malformed: label: missing"},
      {Write("range.json", replaced("\"run\": 1", "\"run\": -1")), "range.json: malformed: runs[0].run"},
      {Write("format.json", replaced("sievebench-sweep/4", "\\u001b[2Jother/1")),
       "format.json: malformed: format: '\\x1B[2Jother/1' is not"},
      {"absent.json", "absent.json: cannot read it"},
  };
  // Every file goes to one run, so each must be named in that run's single error output.
  std::string arguments = sound + " " + tampered;
  for (const Case& test : cases) {
    arguments += " " + test.File;
  }
  EXPECT_EQ(Compare(arguments), 2);
  const std::string errors = Read("err.txt");
  for (const Case& test : cases) {
    EXPECT_NE(errors.find("sievebench-compare: " + test.Says), std::string::npos) << errors;
  }
  // The format case puts an escape character into the JSON. It must be shown escaped, as \x1B in
  // the expected text, and never written raw to the terminal.
  EXPECT_EQ(errors.find('\x1b'), std::string::npos);
  EXPECT_NE(errors.find("tampered.json: tampered: limit 100, run 1: loop-counter 29, not 28"), std::string::npos);
  // The sound file is still compared and printed even though the others were refused.
  EXPECT_NE(Read("out.txt").find("  100  count  10 ms  n=1"), std::string::npos) << Read("out.txt");

  // Without the malformed files, a tampered file alone gives 1, below the 2 for malformed input.
  EXPECT_EQ(Compare(sound + " " + tampered), 1);
  EXPECT_EQ(Compare(sound + " " + sound + " --markdown table.md"), 0);
  // In the Markdown the same label for both columns keeps its file name, with the brackets and dot
  // escaped.
  EXPECT_NE(Read("table.md").find("| lab \\(sound\\.json\\) | lab \\(sound\\.json\\) |"), std::string::npos)
      << Read("table.md");
}

// --fail-slower gates on the total's geomean, and a refused file outranks it.
TEST_F(CompareRun, FailSlowerGivesThreeForASignificantSlowdown) {
  const std::string base = Write("base.json", ResultFileText(SweepOf("base", {{100000, Base}})));
  const std::string slow = Write("slow.json", ResultFileText(SweepOf("slow", {{100000, {120, 121, 119, 122, 120, 121}}})));
  const std::string noisy = Write("noisy.json", ResultFileText(SweepOf("noisy", {{100000, {100, 140, 99, 101, 98, 150}}})));
  const std::string broken = Write("broken.json", "{");
  struct Case {
    std::string Arguments;
    int Status;
  };
  // Status 3 only when the slowdown is both past the gate and significant; any refused file or bad
  // option gives 2 instead.
  const Case cases[] = {
      {base + " " + slow + " --fail-slower 10", 3},
      {base + " " + slow + " --fail-slower 25", 0},   // +20.5 % is within the gate
      {base + " " + noisy + " --fail-slower 1", 0},   // +1 % and not significant
      {base + " " + slow, 0},                         // no gate asked for
      {base + " " + slow + " " + broken + " --fail-slower 10", 2},
      {base + " " + slow + " --fail-slower -1", 2},
      {base + " " + slow + " --alpha 0", 2},
      {base + " " + slow + " --alpha 1.5", 2},
      {base + " " + slow + " --alpha 0.001 --fail-slower 10", 0},  // 2/924 is not below 0.001
  };
  // On failure, the arguments and the program's complaint are printed beside the status.
  for (const Case& test : cases) {
    EXPECT_EQ(Compare(test.Arguments), test.Status) << test.Arguments << "\n" << Read("err.txt");
  }
  // Failing the gate still writes the JSON output in full.
  EXPECT_EQ(Compare(base + " " + slow + " --fail-slower 10 --json out.json"), 3);
  EXPECT_NE(Read("err.txt").find("slow is significantly slower than base: its total geomean +20.5% is past the "
                                 "gate of 10%"),
            std::string::npos)
      << Read("err.txt");
  EXPECT_EQ(nlohmann::json::parse(Read("out.json"))["rows"].size(), 8u);
}

TEST_F(CompareRun, OptionMistakesGiveTwo) {
  // With no arguments the parser rejects the run before any output or file is touched.
  EXPECT_EQ(Compare(""), 2);
  EXPECT_NE(Read("err.txt").find("files is required"), std::string::npos) << Read("err.txt");
  EXPECT_EQ(Compare("--bogus a.json"), 2);
  EXPECT_EQ(Compare("--chart chart.pdf a.json"), 2);
  EXPECT_NE(Read("err.txt").find(".svg or .png"), std::string::npos);
  // Help and version go to standard output with status 0.
  EXPECT_EQ(Compare("--help"), 0);
  EXPECT_NE(Read("out.txt").find("--markdown"), std::string::npos);
  EXPECT_NE(Read("out.txt").find("--fail-slower"), std::string::npos);
  EXPECT_EQ(Compare("--version"), 0);
  EXPECT_EQ(Read("out.txt"), "sievebench-compare " SIEVEBENCH_VERSION "\n");
}

// Every output is made sure of before a file is read: one that cannot be
// written is named, and the inputs (here missing) are never looked at. A
// link to a file stays a link, and a device is written through.
TEST_F(CompareRun, OutputsAreMadeSureOfBeforeAnyFileIsRead) {
  Write("sound.json", ResultFileText(SweepOf("lab", {{100, {10}}})));
  Write("target.json", "old");
  ASSERT_EQ(symlink("target.json", (folder_ + "/link.json").c_str()), 0);
  // Writing to /dev/full always fails with "No space left on device", so this link tests a write
  // failure on a device.
  ASSERT_EQ(symlink("/dev/full", (folder_ + "/full").c_str()), 0);
  struct Case {
    std::string Arguments;
    int Status;
    std::string Says;
  };
  // The inputs here are missing, which would give 2. Status 1, with only the output complaint,
  // shows that outputs are checked first.
  const Case cases[] = {
      {"--json missing/x.json missing.json", 1, "sievebench-compare: cannot write missing/x.json: No such file or directory\n"},
      {"--markdown x.md --chart missing/x.svg missing.json", 1,
       "sievebench-compare: cannot write missing/x.svg: No such file or directory\n"},
      {"--markdown full sound.json", 1, "sievebench-compare: cannot write full: No space left on device\n"},
      {"--json link.json sound.json", 0, ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.Arguments);
    EXPECT_EQ(Compare(test.Arguments), test.Status);
    // The complaint must match exactly, so no second complaint about the inputs may follow.
    EXPECT_EQ(Read("err.txt"), test.Says);
  }
  // Writing through link.json replaced the target's contents and left the link itself in place.
  EXPECT_TRUE(std::filesystem::is_symlink(folder_ + "/link.json"));
  EXPECT_TRUE(std::filesystem::is_symlink(folder_ + "/full"));
  EXPECT_EQ(nlohmann::json::parse(Read("target.json"))["format"], ComparisonFormat);
  // The chart path failing stopped the run before x.md was created, though it was named first.
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/x.md"));
}
