// SPDX-License-Identifier: MIT
// The sweep's options and their mistakes, and the conditions it warns of
// before the first run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "sweep/options.h"
#include "results/result_file.h"
#include "results/report.h"
#include "host/digest.h"
#include "sweep/noise.h"

// "1,2,...,count"
static std::string ListedLimits(uint32_t count) {
  // Appends each number from 2 up to count after a leading "1", so count 3 gives "1,2,3" and count
  // 1 skips the loop and gives just "1".
  std::string list = "1";
  for (uint32_t limit = 2; limit <= count; ++limit) {
    list += "," + std::to_string(limit);
  }
  return list;
}

// Gives the limits that ListedLimits(count) should parse to: std::iota fills 1, 2, ..., count in
// order, so OneTo(64) pairs with the 64-entry list below.
static std::vector<uint32_t> OneTo(uint32_t count) {
  std::vector<uint32_t> limits(count);
  std::iota(limits.begin(), limits.end(), 1U);
  return limits;
}

// A sound case must make ParseSweepOptions return -1 and leave exactly the expected limits. A
// faulty one must return 2, name its mistake in err and point to the help command. With no
// arguments, the limits fall back to the powers of ten from 1e3 to 1e8.
TEST(SweepOptions, LimitsAndTheirMistakes) {
  struct Case {
    std::vector<std::string> Arguments;
    std::vector<uint32_t> Limits;  // when sound
    std::string Error;             // a part of the message, or "" when sound
  };
  // Ranges keep only the powers of ten inside them, so "500..1e4" adds 1000 and 10000, and "2..9"
  // holds none. Listed order is kept unsorted, and 2147483648 is one past the largest accepted
  // value. In the last case, 1e3..1e7 gives 5 limits; with 2 variants and 10000 rounds plus one
  // default warm-up that is 5 × 2 × 10001 = 100010 runs. The 64-limit case stays within bounds at
  // 64 × 1100 = 70400 runs.
  const Case cases[] = {
      {{}, {1000, 10000, 100000, 1000000, 10000000, 100000000}, ""},
      {{"--limits", "1e3..1e5"}, {1000, 10000, 100000}, ""},
      {{"--limits=500..1e4,500000,2.5e3"}, {1000, 10000, 500000, 2500}, ""},
      {{"--limits", "1..1", "--warmup", "0"}, {1}, ""},
      {{"--limits", "2147483647"}, {2147483647}, ""},
      {{"--limits", "0"}, {}, "'0' is not a whole number"},
      {{"--limits", "2147483648"}, {}, "not a whole number"},
      {{"--limits", "abc"}, {}, "not a whole number"},
      {{"--limits", "1e3,,1e4"}, {}, "'' is not"},
      {{"--limits", "5..2"}, {}, "not a range"},
      {{"--limits", "2..9"}, {}, "holds no power of ten"},
      {{"--repeat", "0"}, {}, "--repeat"},
      {{"--repeat", "2.5"}, {}, "--repeat"},
      {{"--repeat", "-3"}, {}, "--repeat"},
      {{"--warmup", "101"}, {}, "--warmup"},
      {{"--timeout", "-1"}, {}, "--timeout"},
      {{"--chart", "out.pdf"}, {}, ".svg or .png"},
      {{"--csv"}, {}, "--csv"},
      {{"--bogus"}, {}, "--bogus"},
      {{"extra"}, {}, "extra"},
      // No more than one result file holds.
      {{"--limits", ListedLimits(64), "--repeat", "1000", "--warmup", "100"}, OneTo(64), ""},
      {{"--limits", ListedLimits(65)}, {}, "--limits: 65 limits, more than the 64"},
      {{"--limits", "1e3..1e7", "--until", "3", "--max-rounds", "10000", "--variant", "a:dir=x", "--variant", "b:dir=y"},
       {},
       "up to 100010 runs, more than the 100000"},
  };
  // The trace prints the arguments, so a failing expectation names its case.
  for (const Case& test : cases) {
    SCOPED_TRACE(testing::PrintToString(test.Arguments));
    SweepOptions options;
    std::ostringstream out, err;
    const int status = ParseSweepOptions(test.Arguments, options, out, err);
    if (test.Error.empty()) {
      // On failure, err is printed so the rejection message shows up in the test output.
      EXPECT_EQ(status, -1) << err.str();
      EXPECT_EQ(options.Limits, test.Limits);
    } else {
      EXPECT_EQ(status, 2);
      EXPECT_NE(err.str().find(test.Error), std::string::npos) << err.str();
      // Every rejection, whatever its cause, must also point the user to the help command.
      EXPECT_NE(err.str().find("sievebench-sweep --help"), std::string::npos) << err.str();
    }
  }
}

// A token goes in clear text only to this machine, or where the user said
// it may; an address that merely starts like a loopback one is another host.
TEST(SweepOptions, PublishingOverPlainHttpStaysOnThisMachine) {
  // Each case publishes to one URL, adding --insecure-http when Insecure is set. An empty Error
  // means the options must be accepted.
  struct Case {
    std::string Url;
    bool Insecure;
    std::string Error;
  };
  const std::string clear = "clear text to another machine";
  const Case cases[] = {
      {"http://127.0.0.1:8080", false, ""},
      {"http://127.4.5.6:8080/", false, ""},
      {"http://localhost:8080", false, ""},
      {"http://[::1]:8080", false, ""},
      {"https://catalogue.example", false, ""},
      {"http://catalogue.example:8080", true, ""},
      {"http://catalogue.example:8080", false, clear},
      {"http://192.168.1.7:8080", false, clear},
      {"http://127.0.0.1.example:8080", false, clear},
      {"http://127.0.0.1@catalogue.example", false, clear},
      {"http://localhost.example", false, clear},
      {"http://[::1].example:80", false, clear},
      {"http://127.0.0.256", false, clear},
      {"https://catalogue.example", true, "--insecure-http goes with an http:// --publish"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.Url + (test.Insecure ? " --insecure-http" : ""));
    // --json s.json is present in every case, so only the URL and the flag change between cases.
    std::vector<std::string> arguments = {"--json", "s.json", "--publish", test.Url};
    if (test.Insecure) {
      arguments.emplace_back("--insecure-http");
    }
    SweepOptions options;
    std::ostringstream out, err;
    const int status = ParseSweepOptions(arguments, options, out, err);
    if (test.Error.empty()) {
      EXPECT_EQ(status, -1) << err.str();
    } else {
      EXPECT_EQ(status, 2);
      EXPECT_NE(err.str().find(test.Error), std::string::npos) << err.str();
    }
  }
}

// NoiseWarnings gets each case's conditions, 2 cores and the wanted priority "nice -14". It must
// return one warning per noisy condition, in the order governor, load, priority. A default
// RunConditions, where nothing is known, warns of nothing.
TEST(SweepNoise, ConditionsThatAddNoiseAreWarnedOfBeforeTheFirstRun) {
  struct Case {
    const char* What;
    RunConditions Conditions;
    std::vector<std::string> Says;
  };
  RunConditions quiet;
  quiet.Governor = "performance";
  // 1.4 stays just under the busy threshold of 1.5 on 2 cores, so the quiet case draws no load
  // warning.
  quiet.LoadAverageStart = 1.4;
  quiet.Priority = "nice -14";
  RunConditions powersave = quiet, busy = quiet, lowly = quiet, all = quiet;
  powersave.Governor = "powersave";
  busy.LoadAverageStart = 1.5;  // three quarters of 2 cores
  lowly.Priority = "nice 0";
  all.Governor = "schedutil";
  all.LoadAverageStart = 3.25;
  all.Priority = "nice 5";
  const Case cases[] = {
      {"quiet", quiet, {}},
      {"nothing known", RunConditions{}, {}},
      {"governor", powersave, {"the CPU frequency governor is powersave, not performance"}},
      {"load", busy, {"the load average is 1.50 on 2 cores"}},
      {"priority", lowly, {"the benchmark cannot raise its priority to nice -14 and runs at nice 0"}},
      {"all three", all, {"governor is schedutil", "load average is 3.25", "runs at nice 5"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.What);
    const std::vector<std::string> warnings = NoiseWarnings(test.Conditions, 2, "nice -14");
    // Asserting the count first stops the loop before it indexes past the shorter vector.
    ASSERT_EQ(warnings.size(), test.Says.size()) << testing::PrintToString(warnings);
    for (size_t index = 0; index < warnings.size(); ++index) {
      // Each warning only has to contain its expected phrase, and warnings are matched by
      // position.
      EXPECT_NE(warnings[index].find(test.Says[index]), std::string::npos) << warnings[index];
    }
  }
}
