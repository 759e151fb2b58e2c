// SPDX-License-Identifier: MIT
// sievebench-archive end to end: the statuses of add, imports at once and
// imports killed outright, hostile text in every output, the gate of check,
// a sweep exported for compare, and the sweep's --archive.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "results/result_file.h"
#include "tests/support/made_up_history.h"
#include "tests/support/test_files.h"

namespace {

// Each test gets a fresh folder, and every program runs inside it. Each Run overwrites out.txt and
// err.txt, so a check must read them before the next Run.
class ArchiveRun : public testing::Test {
 protected:
  void SetUp() override { folder_ = MakeTempDir(); }
  void TearDown() override { RemoveTree(folder_); }
  // Returns the bare name because commands run with the folder as their working directory.
  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(folder_ + "/" + name, std::ios::binary) << text;
    return name;
  }
  // Writes each sweep of `machines` machines over `weeks` weeks; returns their names.
  std::vector<std::string> WriteFleet(size_t machines, size_t weeks, const std::string& prefix = "m") const {
    // Seed machine+1 gives each machine different but repeatable times. WriteFleet(2, 3, "a")
    // writes a0-0.json through a1-2.json, six files.
    std::vector<std::string> names;
    for (size_t machine = 0; machine < machines; ++machine) {
      HistoryShape shape;
      shape.Sweeps = weeks;
      shape.Seed = machine + 1;
      const std::vector<std::vector<double>> times = MadeUpTimes(shape);
      for (size_t week = 0; week < weeks; ++week) {
        const std::string label = prefix + std::to_string(machine);
        names.push_back(Write(label + "-" + std::to_string(week) + ".json",
                              ResultFileText(MadeUpSweep(label, WeeklyDate(week), {{100000, times[week]}}))));
      }
    }
    return names;
  }
  int Run(const std::string& program, const std::string& arguments) const {
    // The shell changes into the folder first, so relative file names in `arguments` resolve
    // there.
    const std::string command = "cd '" + folder_ + "' && '" + program + "' " + arguments + " >out.txt 2>err.txt";
    const int status = std::system(command.c_str());
    // A program ended by a signal gives -1, which matches no expected status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int Archive(const std::string& arguments) const { return Run(SIEVEBENCH_ARCHIVE_PROGRAM, arguments); }
  // Twelve weekly sweeps of one machine from January 2026, 10 % slower
  // from the ninth: their files' names, each after a space.
  std::string SteppedSweeps() const {
    HistoryShape shape;
    shape.Sweeps = 12;
    shape.Steps = {{8, 1.10}};
    const std::vector<std::vector<double>> times = MadeUpTimes(shape);
    // Each name comes after a space, so the result appends straight after "add a.db".
    std::string files;
    for (size_t week = 0; week < times.size(); ++week) {
      files += " " + Write("s" + std::to_string(week) + ".json",
                           ResultFileText(MadeUpSweep("lab", WeeklyDate(week), {{100000, times[week]}})));
    }
    return files;
  }
  std::string Read(const std::string& name) const { return ReadWholeFile(folder_ + "/" + name); }
  // The sweeps in the archive, read as any SQLite client would; -1 when it cannot be read.
  int64_t SweepCount() const {
    sqlite3* db = nullptr;
    int64_t count = -1;
    // Opened read-only with a 10 s busy timeout, so a count taken while an import writes waits for
    // the lock instead of failing.
    if (sqlite3_open_v2((folder_ + "/a.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 10000);
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sweeps", -1, &statement, nullptr) == SQLITE_OK &&
          sqlite3_step(statement) == SQLITE_ROW) {
        count = sqlite3_column_int64(statement, 0);
      }
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
  }
  std::string IntegrityCheck() const {
    sqlite3* db = nullptr;
    std::string verdict;
    // Gives "ok" for a sound database, and an empty text when it cannot be opened or queried.
    if (sqlite3_open((folder_ + "/a.db").c_str(), &db) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
          sqlite3_step(statement) == SQLITE_ROW) {
        verdict = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      }
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return verdict;
  }
  static std::string Words(const std::vector<std::string>& names) {
    std::string words;
    for (const std::string& name : names) {
      words += " " + name;
    }
    return words;
  }
  std::string folder_;
};

}  // namespace

TEST_F(ArchiveRun, EachFileIsCheckedAndWhatImportsStillImports) {
  const std::string good = ResultFileText(MadeUpSweep("lab", WeeklyDate(0), {{100000, {100, 101, 99}}}));
  // `from` must occur in `good`, or replace throws std::out_of_range.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    return text.replace(text.find(from), from.size(), to);
  };
  Write("sound.json", good);
  // The stored prime count no longer matches its limit, which is the tampering the archive
  // reports.
  Write("tampered.json", replaced("\"primes\": 9592", "\"primes\": 9593"));
  Write("truncated.json", good.substr(0, good.size() / 2));
  Write("undated.json", replaced(WeeklyDate(0), "last Tuesday"));
  struct Case {
    std::string Files;
    int Status;
    std::vector<std::string> Says;  // on standard error
  };
  // A tampered file beside a sound one gives 1. A set containing malformed files gives 2. Every
  // file is still reported.
  const Case cases[] = {
      {"tampered.json sound.json", 1, {"tampered.json: tampered: limit 100000, run 1: found 9593 primes"}},
      {"truncated.json undated.json tampered.json", 2,
       {"truncated.json: malformed: not JSON", "undated.json: malformed: date: 'last Tuesday' is not a UTC date",
        "tampered.json: tampered"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Archive("add a.db " + c.Files), c.Status) << c.Files;
    for (const std::string& says : c.Says) {
      EXPECT_NE(Read("err.txt").find(says), std::string::npos) << Read("err.txt");
    }
  }
  // Only sound.json went in. The second case added nothing.
  EXPECT_EQ(SweepCount(), 1);  // the sound file went in beside the tampered one
  // Adding the same sweep again is not an error: it gives 0 and adds nothing.
  EXPECT_EQ(Archive("add a.db sound.json"), 0);
  EXPECT_EQ(Read("out.txt"), "sound.json: archived already; nothing added\n");
  EXPECT_EQ(SweepCount(), 1);
  // An archive that is none is refused by every command, with 2.
  Write("text.db", "not a database, and much longer than a page header would be\n");
  for (const char* command : {"add text.db sound.json", "machines text.db", "history text.db",
                                     "check text.db --fail-slower 5", "export text.db --machine lab --date 2026"}) {
    EXPECT_EQ(Archive(command), 2) << command;
    EXPECT_NE(Read("err.txt").find("text.db: not a sievebench archive"), std::string::npos) << Read("err.txt");
  }
}

TEST_F(ArchiveRun, ImportsAtOnceLoseNothing) {
  const std::vector<std::string> first = WriteFleet(3, 10, "a");
  const std::vector<std::string> second = WriteFleet(3, 10, "b");
  // Both sets at once, and the first again beside them: each file once.
  const std::string program = SIEVEBENCH_ARCHIVE_PROGRAM;
  // Three adds run at once in one subshell, and the third repeats the first set. wait holds until
  // all three end, so the count afterwards is final.
  const std::string command = "cd '" + folder_ + "' && ('" + program + "' add a.db" + Words(first) +
                              " >one.txt 2>&1 & '" + program + "' add a.db" + Words(second) + " >two.txt 2>&1 & '" +
                              program + "' add a.db" + Words(first) + " >three.txt 2>&1 & wait)";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // 2 sets × 3 machines × 10 weeks = 60. The repeated set must not add a second copy, and no
  // concurrent import may be lost.
  EXPECT_EQ(SweepCount(), 60) << Read("one.txt") << Read("two.txt") << Read("three.txt");
  EXPECT_EQ(IntegrityCheck(), "ok");
  EXPECT_EQ(Archive("machines a.db"), 0);
  // a0 was added twice, yet it is listed with 10 sweeps.
  EXPECT_NE(Read("out.txt").find("a0  Made-up CPU  4 cores  x86_64  10 sweeps"), std::string::npos) << Read("out.txt");
}

// A list of files imports as the files named on the line do: from a file
// or from standard input, with blank lines and Windows line ends; a list
// that cannot be read, or whose line is longer than any path, adds nothing.
TEST_F(ArchiveRun, AListOfFilesImportsAsTheFilesDo) {
  const std::vector<std::string> fleet = WriteFleet(2, 3, "a");
  std::string list;
  for (const std::string& name : fleet) {
    // Each name is followed by a Windows line end and a blank line.
    list += name + "\r\n\n";
  }
  Write("list.txt", list);
  // The overlong line comes before a good name, and still nothing from the list is added.
  Write("long.txt", std::string(5000, 'x') + "\n" + fleet.front() + "\n");
  const struct {
    const char* Arguments;
    int Status;
    int Sweeps;
    const char* Says;
  } cases[] = {
      {"add a.db --files-from none.txt", 2, 0, "none.txt: cannot be read"},
      {"add a.db --files-from long.txt", 2, 0, "long.txt: has a line longer than any path"},
      {"add a.db --files-from list.txt", 0, 6, ""},
      {"add a.db --files-from - < list.txt", 0, 6, ""},
  };
  for (const auto& tried : cases) {
    EXPECT_EQ(Archive(tried.Arguments), tried.Status) << tried.Arguments << Read("err.txt");
    // For the passing cases Says is empty, and find of "" always succeeds.
    EXPECT_NE(Read("err.txt").find(tried.Says), std::string::npos) << Read("err.txt");
    if (tried.Sweeps > 0) {
      // The stdin case re-adds the same six files, so the count stays 6 and out.txt reports them
      // archived already.
      EXPECT_EQ(SweepCount(), tried.Sweeps);
    }
  }
  EXPECT_NE(Read("out.txt").find(fleet.back() + ": archived already"), std::string::npos) << Read("out.txt");
}

TEST_F(ArchiveRun, AnImportKilledOutrightLeavesTheArchiveWholeAndAgainCompletesIt) {
  const std::vector<std::string> names = WriteFleet(4, 50);
  std::vector<std::string> arguments = {SIEVEBENCH_ARCHIVE_PROGRAM, "add", "a.db"};
  arguments.insert(arguments.end(), names.begin(), names.end());
  // fork and execv, not system, so the test holds the archive program's own pid for SIGKILL. If
  // chdir, freopen or execv fails, the child exits with 127.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
      argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    if (chdir(folder_.c_str()) == 0 && freopen("/dev/null", "w", stdout) != nullptr) {
      execv(argv[0], argv.data());
    }
    _exit(127);
  }
  // Killed once some sweeps are in, in the middle of the rest.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls until at least 10 sweeps can be seen, or 60 s pass, so the kill lands in the middle of
  // an import.
  while (SweepCount() < 10 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  // What a killed import committed must stay, and integrity_check must still say "ok".
  const int64_t before = SweepCount();
  EXPECT_GE(before, 10);
  EXPECT_EQ(IntegrityCheck(), "ok");
  // Re-adding every file completes the archive: 4 machines × 50 weeks = 200, with the sweeps
  // already in skipped.
  EXPECT_EQ(Archive("add a.db" + Words(names)), 0) << Read("err.txt");
  EXPECT_EQ(SweepCount(), 200);
  EXPECT_EQ(IntegrityCheck(), "ok");
}

TEST_F(ArchiveRun, TextFromFilesIsInertInEveryOutput) {
  // Carries a terminal escape and bell, HTML tags, Markdown characters and a newline as a
  // machine's label.
  const std::string hostile = "\x1b]0;owned\x07<script>alert(1)</script>|*_[x](y)\n";
  for (size_t week = 0; week < 6; ++week) {
    SweepResult result = MadeUpSweep(hostile, WeeklyDate(week), {{100000, {100, 101, 99, 100}}});
    result.Host.Cpu = "<img src=x onerror=alert(2)>";
    Write("h" + std::to_string(week) + ".json", ResultFileText(result));
  }
  ASSERT_EQ(Archive("add a.db h0.json h1.json h2.json h3.json h4.json h5.json"), 0) << Read("err.txt");
  ASSERT_EQ(Archive("history a.db --json h.json --markdown h.md --html h.html"), 0) << Read("err.txt");
  // Neither the terminal output nor the Markdown may carry the escape or the bell.
  for (const std::string& output : {Read("out.txt"), Read("h.md")}) {
    EXPECT_EQ(output.find('\x1b'), std::string::npos);
    EXPECT_EQ(output.find('\x07'), std::string::npos);
  }
  EXPECT_EQ(Archive("machines a.db"), 0);
  EXPECT_EQ(Read("out.txt").find('\x1b'), std::string::npos);
  EXPECT_EQ(Read("h.md").find("<script>"), std::string::npos);
  const std::string page = Read("h.html");
  // In the page, tags appear only as entities, and the page has a Content-Security-Policy.
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;"), std::string::npos);
  EXPECT_NE(page.find("Content-Security-Policy"), std::string::npos);
  const nlohmann::json history = nlohmann::json::parse(Read("h.json"));
  EXPECT_EQ(history["format"], "sievebench-history/1");
  EXPECT_EQ(history["series"][0]["machine"], hostile);  // JSON keeps the text, escaped by its own rules
}

TEST_F(ArchiveRun, CheckGatesTheLatestStepAndExportFeedsCompare) {
  ASSERT_EQ(Archive("add a.db" + SteppedSweeps()), 0) << Read("err.txt");
  struct Case {
    std::string Arguments;
    int Status;
  };
  // The 10 % step fails a 5 % gate with 3 and passes 25 %. A machine with no history passes. A
  // missing --fail-slower or a missing archive gives 2, and so does a date with no sweep.
  const Case cases[] = {{"check a.db --fail-slower 5", 3},
                        {"check a.db --fail-slower 25", 0},
                        {"check a.db --fail-slower 5 --machine other", 0},
                        {"check a.db", 2},
                        {"check missing.db --fail-slower 5", 2},
                        {"export a.db --machine lab --date 2026-01-05 -o back.json", 0},
                        {"export a.db --machine lab --date 1999-01-01", 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(Archive(c.Arguments), c.Status) << c.Arguments << ": " << Read("err.txt");
  }
  // The exported sweep must be readable by compare against the file it came from.
  EXPECT_EQ(Run(SIEVEBENCH_COMPARE_PROGRAM, "back.json s0.json"), 0) << Read("err.txt");
}

// A prune drops the runs of old sweeps and nothing the checks read: the
// gate says what it said, export says why it has no file, and a second
// prune finds nothing left.
TEST_F(ArchiveRun, APruneKeepsWhatTheChecksRead) {
  ASSERT_EQ(Archive("add a.db" + SteppedSweeps()), 0) << Read("err.txt");
  const struct {
    std::string Arguments;
    int Status;
    std::string Says;  // on standard output, or (failing) standard error
  } steps[] = {
      {"prune a.db --runs-older-than 0", 2, "--runs-older-than"},
      {"prune a.db", 2, "--runs-older-than"},
      {"prune a.db --runs-older-than 30", 0, "pruned the runs of 12 sweeps dated before"},  // made up in early 2026
      {"prune a.db --runs-older-than 30", 0, "pruned the runs of 0 sweeps"},
      {"check a.db --fail-slower 5", 3, ""},
      {"export a.db --machine lab --date 2026-01-05", 2, "were pruned on"},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(Archive(step.Arguments), step.Status) << step.Arguments << ": " << Read("err.txt");
    // The text is looked for on standard output for status 0, and on standard error otherwise.
    EXPECT_NE(Read(step.Status == 0 ? "out.txt" : "err.txt").find(step.Says), std::string::npos) << step.Arguments;
  }
  EXPECT_EQ(IntegrityCheck(), "ok");
}

// The noise between sweeps of a machine, by the archive's noise command and
// through sievebench-compare --archive: its history's noise for a machine
// it knows, the files' halves and a warning for one it does not, and the
// footer's one line without it. An archive that is none stops the compare.
TEST_F(ArchiveRun, CompareTakesTheNoiseBetweenSweepsFromTheArchive) {
  HistoryShape shape;
  shape.Sweeps = 12;
  shape.SweepOffset = 0.03;
  const std::vector<std::vector<double>> times = MadeUpTimes(shape);
  std::string files;
  for (size_t week = 0; week < times.size(); ++week) {
    files += " " + Write("s" + std::to_string(week) + ".json",
                         ResultFileText(MadeUpSweep("lab", WeeklyDate(week), {{100000, times[week]}})));
  }
  // A machine with no history in the archive, with the same times as week 3.
  Write("stranger.json", ResultFileText(MadeUpSweep("stranger", WeeklyDate(3), {{100000, times[3]}})));
  ASSERT_EQ(Archive("add a.db" + files), 0) << Read("err.txt");

  ASSERT_EQ(Archive("noise a.db --machine lab --cores 4"), 0) << Read("err.txt");
  const nlohmann::json noise = nlohmann::json::parse(Read("out.txt"));
  EXPECT_EQ(noise["format"], "sievebench-noise/1");
  bool total = false;
  for (const nlohmann::json& series : noise["series"]) {
    if (series["limit"] == 100000 && series["phase"] == "total") {
      total = true;
      EXPECT_EQ(series["sweeps"], 12);
      // With SweepOffset set, the 12 sweeps' noise between sweeps for the total must come out
      // above 0.5 %.
      EXPECT_GT(series["percent"].get<double>(), 0.5);
    }
  }
  EXPECT_TRUE(total) << Read("out.txt");
  // The lab's sweeps are 4-core, so asking for 8 cores finds no series.
  ASSERT_EQ(Archive("noise a.db --machine lab --cores 8"), 0);
  EXPECT_TRUE(nlohmann::json::parse(Read("out.txt"))["series"].empty());

  const std::string compare = SIEVEBENCH_COMPARE_PROGRAM;
  ASSERT_EQ(Run(compare, "s1.json s7.json stranger.json --archive a.db --json c.json"), 0) << Read("err.txt");
  const nlohmann::json compared = nlohmann::json::parse(Read("c.json"));
  for (const nlohmann::json& row : compared["rows"]) {
    // Only rows with a between_sweeps_from set are checked, and each must name the archive.
    if (row["phase"] == "total" && !row["between_sweeps_from"].is_null()) {
      // The stranger's cell takes its halves beside the baseline's history.
      EXPECT_EQ(row["between_sweeps_from"], "archive") << row.dump();
    }
  }
  EXPECT_NE(Read("out.txt").find("stranger is not in the archive a.db: its noise between sweeps is its halves'"),
            std::string::npos)
      << Read("out.txt");
  // With an archive the footer's caveat is dropped. Without one (see below) it appears.
  EXPECT_EQ(Read("out.txt").find("halves alone cannot see"), std::string::npos);

  ASSERT_EQ(Run(compare, "s1.json s7.json"), 0);
  EXPECT_NE(Read("out.txt").find("halves alone cannot see what moves a whole sweep"), std::string::npos) << Read("out.txt");
  Write("none.db", "not an archive");
  // An archive that is not one stops compare with 2, naming the file.
  EXPECT_EQ(Run(compare, "s1.json s7.json --archive none.db"), 2);
  EXPECT_NE(Read("err.txt").find("none.db"), std::string::npos) << Read("err.txt");
}

TEST_F(ArchiveRun, TheSweepAddsItsFileWhenItEnds) {
  // One limit, two runs and no warm-up keep the sweep short. Its r.json is added to a.db after it
  // ends.
  ASSERT_EQ(Run(SIEVEBENCH_SWEEP_PROGRAM, "--program '" SIEVEBENCH_PROGRAM "' --limits 1000 --repeat 2 --warmup 0 "
                                          "--label lab --json r.json --archive a.db"),
            0)
      << Read("err.txt");
  EXPECT_NE(Read("out.txt").find("added r.json: lab at"), std::string::npos) << Read("out.txt");
  EXPECT_EQ(SweepCount(), 1);
  // --archive without --json is refused with 2.
  EXPECT_EQ(Run(SIEVEBENCH_SWEEP_PROGRAM, "--limits 1000 --archive a.db"), 2);
  EXPECT_NE(Read("err.txt").find("--archive needs --json"), std::string::npos) << Read("err.txt");
}

// Every output is made sure of before the archive is opened; the sweep's
// own check of an archive (add --check-writable) makes it, or says why not.
TEST_F(ArchiveRun, OutputsAndTheArchiveAreMadeSureOfFirst) {
  struct Case {
    std::string Arguments;
    int Status;
    std::string Says;
  };
  // Outputs are checked before the archive is opened, so none.db is never created. The last case
  // creates a.db, empty but writable.
  const Case cases[] = {
      {"history none.db --json missing/x.json", 1, "sievebench-archive: cannot write missing/x.json: No such file or directory\n"},
      {"export none.db --machine lab --date 2026-01-01 -o missing/x.json", 1, "cannot write missing/x.json"},
      {"add missing/a.db --check-writable", 2, "missing/a.db"},
      {"add a.db --check-writable x.json", 2, "excludes --check-writable"},
      {"add a.db", 2, "add needs result files, --files-from or --check-writable"},
      {"add a.db --check-writable", 0, ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.Arguments);
    EXPECT_EQ(Archive(test.Arguments), test.Status);
    EXPECT_NE(Read("err.txt").find(test.Says), std::string::npos) << Read("err.txt");
  }
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/none.db"));
  // Only the last case's output remains in out.txt.
  EXPECT_EQ(Read("out.txt"), "a.db takes sweeps\n");
  EXPECT_EQ(SweepCount(), 0);
}
