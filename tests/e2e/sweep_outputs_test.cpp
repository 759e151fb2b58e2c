// SPDX-License-Identifier: MIT
// A sweep's outputs end to end: every one is made sure of before the first
// run, a device, a pipe or a link is written as such and stays what it was,
// and a checkpoint that fails mid-sweep stops it with a file that --resume
// completes. No test names a real device as an output: each reaches it
// through a link in its own folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/files.h"
#include "results/result_file.h"
#include "tests/support/child_process.h"

namespace fs = std::filesystem;

namespace {

// The real sweep in a folder of its own, with a benchmark that counts its
// runs in the file `runs` before it runs the real one.
class SweepOutputs : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeTempDir();
    chmod(folder_.c_str(), 0755);  // another user's sweep works in it
    std::ofstream(At("bench")) << "#!/bin/sh\necho >> '" << At("runs") << "'\nexec '" SIEVEBENCH_PROGRAM "'\n";
    chmod(At("bench").c_str(), 0755);
  }
  void TearDown() override { RemoveTree(folder_); }
  std::string At(const std::string& name) const { return folder_ + "/" + name; }
  // Runs `program` with `arguments` in the folder, stdout and stderr to
  // out.txt and err.txt; `before` goes in front (an environment, another user).
  int Run(const std::string& arguments, const std::string& before = "",
          const std::string& program = SIEVEBENCH_SWEEP_PROGRAM) const {
    const std::string command = "cd '" + folder_ + "' && " + before + " '" + program + "' --limits 100 --warmup 0 " +
                                "--program bench " + arguments + " >out.txt 2>err.txt";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Read(const std::string& name) const { return ReadWholeFile(At(name)); }
  size_t RunsMade() const {
    const std::string runs = Read("runs");
    return static_cast<size_t>(std::count(runs.begin(), runs.end(), '\n'));
  }
  std::string folder_;
};

}  // namespace

// A sweep that could not keep its results runs nothing: it exits 2 at once,
// saying why, and every link and device is as it was.
TEST_F(SweepOutputs, AnOutputThatCannotBeWrittenStopsTheSweepBeforeItsFirstRun) {
  fs::create_directories(At("taken.json"));
  fs::create_directories(At("read-only"));
  chmod(At("read-only").c_str(), 0555);
  ASSERT_EQ(symlink("/dev/full", At("full").c_str()), 0);
  ASSERT_EQ(symlink("/dev/stdout", At("out").c_str()), 0);
  // A user who is not root, where the tests run as root.
  const std::string otherUser = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups --" : "";
  struct Case {
    std::string Arguments, Before, Says;
  };
  const Case cases[] = {
      {"--json missing/x.json", "", "cannot write missing/x.json: No such file or directory"},
      {"--json taken.json", "", "cannot write taken.json: it is a folder"},
      {"--json read-only/x.json", otherUser, "cannot write read-only/x.json: Permission denied"},
      {"--csv full", "", "cannot write full: No space left on device"},
      {"--json x.json --csv missing/x.csv", "", "cannot write missing/x.csv: No such file or directory"},
      {"--chart missing/x.svg", "", "cannot write missing/x.svg: No such file or directory"},
      {"--json x.json --archive missing/x.db", "", "missing/x.db"},
      {"--json out --archive x.db", "", "out is not a file: --archive and --publish read the result file back"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.Arguments);
    EXPECT_EQ(Run(test.Arguments, test.Before), 2);
    EXPECT_NE(Read("err.txt").find(test.Says), std::string::npos) << Read("err.txt");
    EXPECT_EQ(RunsMade(), 0u);
    EXPECT_FALSE(fs::exists(At("x.db")));
  }
  EXPECT_TRUE(IsLink(At("full")) && IsLink(At("out")));
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
  EXPECT_TRUE(fs::is_empty(At("read-only")));
}

// A device, a pipe or a terminal takes the finished sweep once, through the
// link that names it; links to files keep their place, and the file they
// name takes the result.
TEST_F(SweepOutputs, DevicesPipesAndLinksAreWrittenThroughAndStayWhatTheyWere) {
  ASSERT_EQ(symlink("/dev/stdout", At("out").c_str()), 0);
  ASSERT_EQ(mkfifo(At("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("results/runs.json", At("link.json").c_str()), 0);
  ASSERT_EQ(symlink(At("link.json").c_str(), At("link-to-link.json").c_str()), 0);
  fs::create_directories(At("results"));
  std::string piped;
  std::thread reader([&] { piped = ReadWholeFile(At("fifo")); });
  EXPECT_EQ(Run("--repeat 2 --csv out --json link-to-link.json"), 0) << Read("err.txt");
  const std::string printed = Read("out.txt");
  EXPECT_EQ(Run("--repeat 2 --json fifo"), 0) << Read("err.txt");
  reader.join();
  EXPECT_EQ(printed.rfind("limit,run,warmup,", 0), 0u) << printed;  // the CSV, as the first lines printed
  EXPECT_NE(printed.find("\n100,2,false,"), std::string::npos) << printed;
  EXPECT_NE(printed.find("wrote out\n"), std::string::npos) << printed;
  SweepResult result;
  EXPECT_EQ(ReadResultFile(At("results/runs.json"), result), "");
  EXPECT_EQ(result.Runs.size(), 2u);
  EXPECT_EQ(ReadResultText(piped, result), "");
  EXPECT_TRUE(result.Complete);
  EXPECT_TRUE(IsLink(At("out")) && IsLink(At("link.json")) && IsLink(At("link-to-link.json")));
  EXPECT_TRUE(fs::is_fifo(At("fifo")));
}

// A checkpoint that fails mid-sweep (here the seventh replacement: the
// result file's and the CSV's at the start, after runs 1 and 2, then the
// result file's after run 3) ends the sweep after that run, naming the last
// good checkpoint and how to resume from it.
TEST_F(SweepOutputs, ACheckpointThatFailsStopsTheSweepAndItsFileResumes) {
  EXPECT_EQ(Run("--repeat 5 --json runs.json --csv runs.csv", "SIEVEBENCH_HOST_FAULT=output-rename:7",
                SIEVEBENCH_SWEEP_FAULTS_PROGRAM),
            1);
  EXPECT_EQ(RunsMade(), 3u);
  const std::string errors = Read("err.txt");
  EXPECT_NE(errors.find("cannot write runs.json: Input/output error (the previous file is kept)"), std::string::npos)
      << errors;
  EXPECT_NE(errors.find("sievebench-sweep: stopped after 3 of 5 runs, as its outputs could not be written; runs.json "
                        "holds the last good checkpoint, of 2 runs; once they can be, resume with: sievebench-sweep "
                        "--resume runs.json --csv runs.csv\n"),
            std::string::npos)
      << errors;
  SweepResult result;
  ASSERT_EQ(ReadResultFile(At("runs.json"), result), "");
  EXPECT_EQ(result.Runs.size(), 2u);
  EXPECT_FALSE(result.Complete);

  const std::string command = "cd '" + folder_ + "' && '" SIEVEBENCH_SWEEP_PROGRAM "' --resume runs.json --csv runs.csv "
                              ">out.txt 2>err.txt";
  ASSERT_EQ(std::system(command.c_str()), 0) << Read("err.txt");
  ASSERT_EQ(ReadResultFile(At("runs.json"), result), "");
  EXPECT_EQ(result.Runs.size(), 5u);
  EXPECT_TRUE(result.Complete);
  EXPECT_EQ(RunsMade(), 6u);  // the one whose checkpoint failed ran again
  const std::string csv = Read("runs.csv");
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 6);
}
