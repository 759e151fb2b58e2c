// SPDX-License-Identifier: MIT
// One archive, two engines, the same answers byte for byte: made-up files
// (a fleet whose steps are known, and a catalogue of machines of five
// processors spread as a fleet's) imported into an SQLite file and into a
// PostgreSQL database by the real program, then every reading command run
// on both: machines, history as text, JSON, Markdown and a page, check,
// noise, export, and the placements of the catalogue's sweeps.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "results/result_file.h"
#include "tests/support/made_up_history.h"
#include "tests/support/test_databases.h"
#include "tests/support/test_files.h"

namespace {

class EnginesAlike : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeTempDir();
    server_ = std::make_unique<TestDatabase>(EngineKind::Postgres, folder_);
    if (server_->Where().empty()) {
      Unavailable(server_->Why());
    }
  }
  void TearDown() override {
    server_.reset();
    RemoveTree(folder_);
  }
  // A command's output and status, with the page's time of making masked.
  std::string Run(const std::string& program, const std::string& arguments) {
    const std::string command =
        "cd '" + folder_ + "' && '" + program + "' " + arguments + " >out.txt 2>&1; echo \"status $?\" >>out.txt";
    std::system(command.c_str());
    return std::regex_replace(ReadWholeFile(folder_ + "/out.txt"), std::regex("Made [0-9T:Z-]+ by"), "Made (now) by");
  }
  std::string Write(const std::string& name, const SweepResult& result) {
    std::ofstream(folder_ + "/" + name) << ResultFileText(result);
    return name;
  }
  std::string folder_;
  std::unique_ptr<TestDatabase> server_;
};

}  // namespace

TEST_F(EnginesAlike, TheSameArchiveAnswersTheSameOnEitherEngine) {
  // The fleet: three machines, 14 weekly sweeps at two limits, all 5 %
  // faster from the sixth, "slower" 8 % slower from the tenth with a new kernel.
  std::vector<std::string> files;
  const char* const fleet[] = {"slower", "steady", "other"};
  for (size_t machine = 0; machine < 3; ++machine) {
    std::vector<std::vector<std::vector<double>>> byLimit;
    for (size_t limit = 0; limit < 2; ++limit) {
      HistoryShape shape;
      shape.Sweeps = 14;
      shape.Runs = 10;
      shape.LevelMs = 100.0 * static_cast<double>(limit + 1);
      shape.Seed = 11 * machine + limit + 1;
      shape.Steps = {{5, 0.95}};
      if (machine == 0) {
        shape.Steps.emplace_back(9, 1.08);
      }
      byLimit.push_back(MadeUpTimes(shape));
    }
    for (size_t week = 0; week < 14; ++week) {
      SweepResult result =
          MadeUpSweep(fleet[machine], WeeklyDate(week), {{100000, byLimit[0][week]}, {200000, byLimit[1][week]}});
      result.Host.Kernel = machine == 0 && week >= 9 ? "6.8.0" : "6.1.0";
      files.push_back(Write(std::string(fleet[machine]) + "-" + std::to_string(week) + ".json", result));
    }
  }
  // The catalogue: eight machines of their own levels and processors, three sweeps each.
  std::mt19937_64 draws(5);
  std::normal_distribution<double> spread(0, 0.02);
  for (size_t machine = 0; machine < 8; ++machine) {
    const double level = 150 * std::exp(0.1 * static_cast<double>(machine));
    for (size_t week = 0; week < 3; ++week) {
      std::vector<double> times;
      for (size_t run = 0; run < 8; ++run) {
        times.push_back(level * std::exp(spread(draws)));
      }
      SweepResult result = MadeUpSweep("peer" + std::to_string(machine), WeeklyDate(week), {{100000, times}});
      result.Host.Cpu = "CPU " + std::to_string(machine % 3);
      result.Conditions.FileSystem = machine % 4 == 3 ? "tmpfs" : "ext4";
      files.push_back(Write("peer" + std::to_string(machine) + "-" + std::to_string(week) + ".json", result));
    }
  }
  std::string all;
  for (const std::string& file : files) {
    all += " " + file;
  }
  const std::string engines[] = {"archive.db", "'" + server_->Where() + "'"};
  const std::vector<std::pair<std::string, std::string>> reads = {
      {SIEVEBENCH_ARCHIVE_PROGRAM, "add DB" + all},
      {SIEVEBENCH_ARCHIVE_PROGRAM, "add DB" + all},  // again: nothing added
      {SIEVEBENCH_ARCHIVE_PROGRAM, "machines DB"},
      {SIEVEBENCH_ARCHIVE_PROGRAM, "machines DB --json machines.json && cat machines.json"},
      {SIEVEBENCH_ARCHIVE_PROGRAM, "history DB"},
      {SIEVEBENCH_ARCHIVE_PROGRAM, "history DB --machine slower --phase total --json h.json && cat h.json"},
      {SIEVEBENCH_ARCHIVE_PROGRAM, "history DB --limit 200000 --markdown h.md && cat h.md"},
      {SIEVEBENCH_ARCHIVE_PROGRAM, "history DB --phase total --html h.html && cat h.html"},
      {SIEVEBENCH_ARCHIVE_PROGRAM, "check DB --fail-slower 5"},
      {SIEVEBENCH_ARCHIVE_PROGRAM, "noise DB --machine slower"},
      {SIEVEBENCH_ARCHIVE_PROGRAM, "export DB --machine peer3 --date " + WeeklyDate(2)},
      {SIEVEBENCH_SERVER_PROGRAM, "place --archive DB peer0-2.json peer7-2.json slower-13.json"},
  };
  std::vector<std::string> answers[2];
  for (size_t engine = 0; engine < 2; ++engine) {
    for (const auto& [program, arguments] : reads) {
      answers[engine].push_back(
          Run(program, std::regex_replace(arguments, std::regex("DB"), engines[engine])));
    }
  }
  for (size_t index = 0; index < reads.size(); ++index) {
    SCOPED_TRACE(reads[index].second.substr(0, 60));
    EXPECT_EQ(answers[1][index], answers[0][index]);
  }
  // What the answers hold, that the sameness means something.
  EXPECT_NE(answers[0][0].find("status 0"), std::string::npos) << answers[0][0];
  EXPECT_NE(answers[0][1].find("archived already; nothing added"), std::string::npos);
  EXPECT_NE(answers[0][4].find("kernel 6.1.0 \u2192 6.8.0"), std::string::npos) << answers[0][4];
  EXPECT_NE(answers[0][8].find("status 3"), std::string::npos) << answers[0][8];
  EXPECT_NE(answers[0][11].find("faster than"), std::string::npos) << answers[0][11];
}
