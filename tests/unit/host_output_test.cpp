// SPDX-License-Identifier: MIT
// Outputs as every program writes them: a file (or a link to one) replaced
// whole beside the file the links name, a device, pipe or terminal written
// through, and every failure told before any work or as it happens, with
// the old file kept. No test names a real device as an output path: each
// reaches it through a link in its own folder, so that a fault that
// replaced the path would replace the link, never the device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/fault_injection.h"
#include "host/output.h"
#include "tests/support/child_process.h"

namespace fs = std::filesystem;

namespace {

class Output : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeTempDir();
    chmod(folder_.c_str(), 0755);  // another user's test walks into it
  }
  void TearDown() override {
    ScheduleHostFaults("");
    RemoveTree(folder_);
  }
  std::string At(const std::string& name) const { return folder_ + "/" + name; }
  void Link(const std::string& name, const std::string& target) const {
    ASSERT_EQ(symlink(target.c_str(), At(name).c_str()), 0) << name;
  }
  // The folder's entries, so that a test can see nothing else was left.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string folder_;
};

bool IsCharacterDevice(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

}  // namespace

TEST_F(Output, AFileIsReplacedWholeAndALinkStaysALinkToIt) {
  std::ofstream(At("target.json")) << "old";
  Link("link.json", "target.json");
  Link("link-to-link.json", At("link.json"));
  Link("dangling.json", "made/by/its/link.json");
  fs::create_directories(At("made/by/its"));
  struct Case {
    std::string Path;       // what the output is asked for as
    std::string Written;    // the file that takes the text
    std::vector<std::string> Links;  // what must still be links afterwards
  };
  const Case cases[] = {
      {"new.json", "new.json", {}},
      {"target.json", "target.json", {}},
      {"link.json", "target.json", {"link.json"}},
      {"link-to-link.json", "target.json", {"link.json", "link-to-link.json"}},
      {"dangling.json", "made/by/its/link.json", {"dangling.json"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.Path);
    OutputFile output;
    ASSERT_EQ(output.Open(At(test.Path)), "");
    EXPECT_TRUE(output.Replaces());
    EXPECT_EQ(output.Write("first, longer"), "");
    EXPECT_EQ(output.Write("second"), "");
    EXPECT_EQ(ReadWholeFile(At(test.Written)), "second");
    for (const std::string& link : test.Links) {
      EXPECT_TRUE(IsLink(At(link))) << link;
    }
  }
  EXPECT_EQ(Entries(), (std::vector<std::string>{"dangling.json", "link-to-link.json", "link.json", "made", "new.json",
                                                 "target.json"}));  // no new file left beside them
}

TEST_F(Output, WhatCannotBeWrittenIsToldAtOpeningAndMakesNothing) {
  fs::create_directories(At("folder.json"));
  Link("loop.json", "loop.json");
  Link("into-missing.json", "missing/x.json");
  struct Case {
    std::string Path;
    std::string Reason;
  };
  const Case cases[] = {
      {"missing/x.json", "No such file or directory"},
      {"into-missing.json", "No such file or directory"},
      {"folder.json", "it is a folder"},
      {"loop.json", "Too many levels of symbolic links"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.Path);
    OutputFile output;
    EXPECT_EQ(output.Open(At(test.Path)), "cannot write " + At(test.Path) + ": " + test.Reason);
    EXPECT_FALSE(output.IsOpen());
  }
  EXPECT_EQ(Entries(), (std::vector<std::string>{"folder.json", "into-missing.json", "loop.json"}));
}

// A read-only folder stops any user but root: the check runs as nobody.
TEST_F(Output, AReadOnlyFolderIsToldAtOpening) {
  fs::create_directories(At("read-only"));
  chmod(At("read-only").c_str(), 0555);
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
      _exit(3);
    }
    OutputFile output;
    const std::string problem = output.Open(At("read-only/x.json"));
    _exit(problem == "cannot write " + At("read-only/x.json") + ": Permission denied" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(fs::is_empty(At("read-only")));
}

TEST_F(Output, AFullDeviceIsWrittenThroughAndItsFailureTold) {
  Link("full", "/dev/full");
  OutputFile output;
  ASSERT_EQ(output.Open(At("full")), "");
  EXPECT_FALSE(output.Replaces());
  EXPECT_EQ(output.Write("a,b\n"), "cannot write " + At("full") + ": No space left on device");
  EXPECT_TRUE(IsLink(At("full")));
  EXPECT_TRUE(IsCharacterDevice("/dev/full"));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"full"}));
}

// A FIFO is opened as a shell opens one, for its reader, and takes its text
// in order: what it took stays taken, and only what follows is written.
TEST_F(Output, AFifoTakesItsTextInOrderOnce) {
  ASSERT_EQ(mkfifo(At("fifo").c_str(), 0600), 0);
  std::string read;
  std::thread reader([&] { read = ReadWholeFile(At("fifo")); });
  {
    OutputFile output;
    ASSERT_EQ(output.Open(At("fifo")), "");
    EXPECT_FALSE(output.Replaces());
    EXPECT_EQ(output.Write("limit,run\n"), "");
    EXPECT_EQ(output.Write("limit,run\n1000,1\n"), "");
    EXPECT_NE(output.Write("another text\n").find("cannot take back"), std::string::npos);
  }
  reader.join();
  EXPECT_EQ(read, "limit,run\n1000,1\n");
  struct stat info {};
  ASSERT_EQ(lstat(At("fifo").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// /dev/stdout is this process's own descriptor 1, shared as a shell shares
// it: what was printed before stays before, even where it is a file.
TEST_F(Output, StandardOutputIsTheDescriptorItNames) {
  Link("out", "/dev/stdout");
  const int saved = dup(STDOUT_FILENO);
  const int file = open(At("stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(file, 0);
  ASSERT_EQ(dup2(file, STDOUT_FILENO), STDOUT_FILENO);
  ASSERT_EQ(write(STDOUT_FILENO, "printed\n", 8), 8);
  std::string problem = "not opened";
  {
    OutputFile output;
    problem = output.Open(At("out"));
    if (problem.empty()) {
      problem = output.Write("written\n");
    }
  }
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(file);
  EXPECT_EQ(problem, "");
  EXPECT_EQ(ReadWholeFile(At("stdout.txt")), "printed\nwritten\n");
  EXPECT_TRUE(IsLink(At("out")));
}

// Each step of a replacement that fails keeps the old file whole and
// leaves no new one beside it.
TEST_F(Output, AFailedReplacementKeepsTheOldFile) {
  struct Case {
    std::string Fault;
    std::string Reason;
  };
  const Case cases[] = {
      {"output-write:1", "No space left on device"},
      {"output-sync:1", "Input/output error"},
      {"output-rename:1", "Input/output error"},
      {"output-open:2", "Permission denied"},  // the first made the trial at opening
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.Fault);
    std::ofstream(At("kept.json")) << "old";
    ScheduleHostFaults(test.Fault);
    OutputFile output;
    ASSERT_EQ(output.Open(At("kept.json")), "");
    EXPECT_EQ(output.Write("new"), "cannot write " + At("kept.json") + ": " + test.Reason);
    EXPECT_EQ(ReadWholeFile(At("kept.json")), "old");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"kept.json"}));
    EXPECT_EQ(output.Write("new"), "");  // the fault was one call's
    EXPECT_EQ(ReadWholeFile(At("kept.json")), "new");
  }
  ScheduleHostFaults("output-open:1");
  OutputFile output;
  EXPECT_EQ(output.Open(At("refused.json")), "cannot write " + At("refused.json") + ": Permission denied");
}
