// SPDX-License-Identifier: MIT
// Sweeps of variants run until their cells are decided, end to end: a clear
// change and a clear sameness each stop at the first round that can tell,
// a sweep cut short and resumed stops where the whole one did, compare reads
// the file with the same sequences, and each variant's conditions are its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "host/files.h"
#include "results/result_file.h"
#include "tests/support/child_process.h"

namespace {

class UntilSweep : public testing::Test {
 protected:
  void SetUp() override { folder_ = MakeTempDir(); }
  void TearDown() override { RemoveTree(folder_); }
  int Run(const char* program, const std::string& arguments) {
    const std::string command =
        "cd '" + folder_ + "' && '" + program + "' " + arguments + " >out.txt 2>err.txt";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int Sweep(const std::string& arguments) { return Run(SIEVEBENCH_SWEEP_PROGRAM, arguments); }
  int Compare(const std::string& arguments) { return Run(SIEVEBENCH_COMPARE_PROGRAM, arguments); }
  std::string Read(const std::string& name) const { return ReadWholeFile(folder_ + "/" + name); }
  SweepResult Result(const std::string& name) const {
    SweepResult result;
    EXPECT_EQ(ReadResultFile(folder_ + "/" + name, result), "");
    return result;
  }
  // The real benchmark, its count phase reported as taking `countMs`.
  std::string Counting(const std::string& name, int countMs) const {
    const std::string path = folder_ + "/" + name;
    const std::string count = std::to_string(countMs);
    std::ofstream(path) << "#!/bin/sh\n'" SIEVEBENCH_PROGRAM "' | sed -E "
                        << "'s/^[0-9]+ ms to (initialize|sieve)/0 ms to \\1/; s/^[0-9]+ ms to count/" << count
                        << " ms to count/; s/^[0-9]+ ms total/" << count << " ms total/'\n";
    chmod(path.c_str(), 0755);
    return path;
  }
  std::string folder_;
};

}  // namespace

// A change of 50 % in every round is told at the first round a band can
// exist (8 pairs); equal times are told the same there too. Either way the
// sweep stops, complete, and compare reads where each cell was decided.
TEST_F(UntilSweep, AClearChangeOrNoneStopsAtTheFirstRoundThatCanTell) {
  const std::string fast = Counting("fast", 20);
  for (const auto& [other, called] : {std::pair{Counting("slow", 30), true}, std::pair{Counting("same", 20), false}}) {
    SCOPED_TRACE(other);
    ASSERT_EQ(Sweep("--limits 100 --repeat 2 --warmup 0 --seed 3 --until 3 --json until.json --variant a:program=" +
                    fast + " --variant b:program=" + other),
              0)
        << Read("err.txt");
    const SweepResult result = Result("until.json");
    EXPECT_TRUE(result.Complete);
    ASSERT_TRUE(result.Options && result.Options->UntilPercent);
    EXPECT_EQ(*result.Options->UntilPercent, 3);
    EXPECT_EQ(result.Options->MaxRounds, 200u);
    EXPECT_EQ(result.Runs.size(), 16u);  // 8 rounds of two variants
    EXPECT_NE(Read("err.txt").find("round 8: 0 of 2 cells undecided"), std::string::npos) << Read("err.txt");
    EXPECT_NE(Read("err.txt").find("round 7: 2 of 2 cells undecided, the widest b"), std::string::npos);

    ASSERT_EQ(Compare("until.json --json c.json"), 0) << Read("err.txt");
    EXPECT_NE(Read("out.txt").find(called ? "+50.0% [+50.0, +50.0] (p=0.035 n=8, decided at round 8)"
                                          : "~ +0.0% [+0.0, +0.0] (p=1.00 n=8, decided at round 8)"),
              std::string::npos)
        << Read("out.txt");
    const nlohmann::json comparison = nlohmann::json::parse(Read("c.json"));
    for (const nlohmann::json& row : comparison["rows"]) {
      if (row["machine"] == "b" && (row["phase"] == "count" || row["phase"] == "total")) {
        EXPECT_EQ(row["test"], "confidence-sequence");
        EXPECT_EQ(row["decided_round"], 8);
        EXPECT_EQ(row["significant"], called);
        EXPECT_EQ(row["within_percent"].is_null(), called);
      }
    }
  }
}

// Nothing long enough to compare: the least rounds, and done. Options that
// make no sense together are refused.
TEST_F(UntilSweep, NothingToDecideStopsAtTheLeastRoundsAndMistakesAreRefused) {
  ASSERT_EQ(Sweep("--limits 100 --repeat 3 --warmup 0 --until 3 --json short.json --variant a:dir=ra --variant b:dir=rb"),
            0)
      << Read("err.txt");
  EXPECT_EQ(Result("short.json").Runs.size(), 6u);
  EXPECT_NE(Read("err.txt").find("round 3: no cell long enough to compare"), std::string::npos) << Read("err.txt");
  const std::pair<const char*, const char*> mistakes[] = {
      {"--until 3", "--until decides variants against each other"},
      {"--max-rounds 9 --variant a:dir=x --variant b:dir=y", "--max-rounds goes with --until"},
      {"--until 3 --repeat 20 --max-rounds 10 --variant a:dir=x --variant b:dir=y", "is fewer than the least rounds"},
      {"--until 0 --variant a:dir=x --variant b:dir=y", "--until"},
  };
  for (const auto& [arguments, says] : mistakes) {
    EXPECT_EQ(Sweep(arguments), 2) << arguments;
    EXPECT_NE(Read("err.txt").find(says), std::string::npos) << Read("err.txt");
  }
}

// A sweep cut short after its sixth round goes on, when resumed, exactly as
// the whole one: the same runs, stopped at the same round.
TEST_F(UntilSweep, AResumedSweepDecidesAsIfItHadNeverStopped) {
  const std::string arguments = "--limits 100 --repeat 2 --warmup 0 --seed 5 --until 3 --variant a:program=" +
                                Counting("fast", 20) + " --variant b:program=" + Counting("slow", 24);
  ASSERT_EQ(Sweep(arguments + " --json whole.json"), 0) << Read("err.txt");
  SweepResult cut = Result("whole.json");
  const size_t wholeRuns = cut.Runs.size();
  cut.Runs.resize(12);
  cut.Complete = false;
  std::ofstream(folder_ + "/cut.json") << ResultFileText(cut);
  ASSERT_EQ(Sweep("--resume cut.json"), 0) << Read("err.txt");
  const SweepResult resumed = Result("cut.json");
  const SweepResult whole = Result("whole.json");
  EXPECT_TRUE(resumed.Complete);
  ASSERT_EQ(resumed.Runs.size(), wholeRuns);
  for (size_t index = 0; index < wholeRuns; ++index) {
    EXPECT_EQ(resumed.Runs[index].Round, whole.Runs[index].Round) << index;
    EXPECT_EQ(resumed.Runs[index].Variant, whole.Runs[index].Variant) << index;
  }
  // A file its sweep decided is complete: there is nothing to resume.
  EXPECT_EQ(Sweep("--resume cut.json"), 2);
}

// Each variant's folder is its own: its file system is recorded with it,
// compare shows it in its column and marks the cells that compare it.
TEST_F(UntilSweep, EachVariantsConditionsAreItsOwn) {
  if (ReadWholeFile("/proc/mounts").find(" /dev/shm tmpfs ") == std::string::npos) {
    GTEST_SKIP() << "no tmpfs at /dev/shm";
  }
  const std::string shm = "/dev/shm/sievebench-test-" + std::to_string(getpid());
  ASSERT_EQ(Sweep("--limits 1000 --repeat 2 --warmup 0 --json v.json --variant disk:dir=" + folder_ +
                  "/disk --variant shm:dir=" + shm),
            0)
      << Read("err.txt");
  RemoveTree(shm);
  const SweepResult result = Result("v.json");
  ASSERT_EQ(result.Variants.size(), 2u);
  EXPECT_EQ(result.Variants[1].FileSystem, "tmpfs");
  EXPECT_NE(result.Variants[0].FileSystem, "tmpfs");
  EXPECT_TRUE(result.Variants[0].CpuAffinity && result.Variants[1].PagePolicy);
  ASSERT_EQ(Compare("v.json --json c.json"), 0) << Read("err.txt");
  const std::string text = Read("out.txt");
  EXPECT_NE(text.find("file system     " + *result.Variants[0].FileSystem), std::string::npos) << text;
  EXPECT_NE(text.find("tmpfs *"), std::string::npos) << text;
  EXPECT_NE(text.find("\u20201 shm against disk: file system tmpfs against " + *result.Variants[0].FileSystem),
            std::string::npos)
      << text;
  const nlohmann::json compared = nlohmann::json::parse(Read("c.json"));
  EXPECT_EQ(compared["machines"][1]["conditions"]["file_system"], "tmpfs");
  EXPECT_EQ(compared["footnotes"].size(), 1u);
}
