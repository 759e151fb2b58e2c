// SPDX-License-Identifier: MIT
// The sweep's options through CLI11; the limits have a small grammar of
// their own. Every mistake gets a message naming the option and what it takes.
#include "sweep/options.h"

#include "cli/command_line.h"
#include "results/report.h"
#include "results/result_file.h"
#include "results/sequence.h"
#include "results/variants.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <cmath>
#include <cstdlib>

// A whole number from 1 to LargestLimit, written plainly or as MeE (1e6, 2.5e3).
static bool ParseNumber(const std::string& text, double& value) {
  // The character filter turns away signs, spaces, hex and words such as inf or nan that strtod
  // would otherwise accept, so only digits, a point and an exponent reach it.
  if (text.empty() || text.find_first_not_of("0123456789.eE+") != std::string::npos) {
    return false;
  }
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  // The whole text must be consumed and the value must be whole and within 1..LargestLimit: "1e6"
  // gives 1000000 and passes, "2.5" fails the floor test, and "1e6x" leaves end on 'x'.
  return *end == 0 && value >= 1 && value <= static_cast<double>(LargestLimit) && value == std::floor(value);
}

// dots is the offset of the first ".." in item; the low end is the text before it and the high end
// is the text after it.
static std::string ParseRange(const std::string& item, size_t dots, std::vector<uint32_t>& limits) {
  double low = 0;
  double high = 0;
  if (!ParseNumber(item.substr(0, dots), low) || !ParseNumber(item.substr(dots + 2), high) || low > high) {
    return "--limits: '" + item + "' is not a range A..B of limits with A <= B";
  }
  bool any = false;
  // power is 64-bit, so the step past high cannot wrap. For "1e3..1e5" the powers 1 to 100000 are
  // tried and 1000, 10000 and 100000 are appended.
  for (uint64_t power = 1; static_cast<double>(power) <= high; power *= 10) {
    if (static_cast<double>(power) >= low) {
      limits.push_back(static_cast<uint32_t>(power));
      any = true;
    }
  }
  // A range with no power of ten between its ends, such as "2..9" (1 is below 2 and 10 is above
  // 9), is an error rather than an empty contribution.
  return any ? "" : "--limits: the range '" + item + "' holds no power of ten";
}

// Items are separated by commas and appended in order, and duplicates are kept. On an error,
// limits keeps whatever earlier items added, and the message names the first bad item.
std::string ParseLimits(const std::string& text, std::vector<uint32_t>& limits) {
  limits.clear();
  size_t start = 0;
  // Using <= here makes an empty text or a trailing comma yield an empty final item, which
  // ParseNumber rejects, so "1e3," is an error.
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const size_t dots = item.find("..");
    if (dots != std::string::npos) {
      std::string problem = ParseRange(item, dots, limits);
      if (!problem.empty()) {
        return problem;
      }
    } else {
      double value = 0;
      if (!ParseNumber(item, value)) {
        return "--limits: '" + item + "' is not a whole number from 1 to " + std::to_string(LargestLimit);
      }
      limits.push_back(static_cast<uint32_t>(value));
    }
    if (comma == std::string::npos) {
      break;
    }
    start = comma + 1;
  }
  return "";
}

// Returns an empty string on success, otherwise a message without the --variant prefix, which
// ParseVariant adds. A repeated key overwrites its earlier value.
static std::string VariantKey(const std::string& key, const std::string& value, VariantOption& variant) {
  if (value.empty()) {
    return "the key " + key + " has no value";
  }
  if (key == "program" || key == "dir") {
    (key == "program" ? variant.Program : variant.Dir) = value;
    return "";
  }
  if (key == "cpu") {
    // At most four digits are allowed, so stoul can neither throw nor overflow unsigned here;
    // "cpu=12345" and "cpu=-1" are rejected.
    if (value.size() > 4 || value.find_first_not_of("0123456789") != std::string::npos) {
      return "cpu=" + value + " is not a CPU's number";
    }
    variant.Cpu = static_cast<unsigned>(std::stoul(value));
    return "";
  }
  return "'" + key + "' is not a key (program, dir or cpu)";
}

// The name is the text before the first colon, or the whole text when there is none.
// "fast:cpu=2,dir=/tmp/a" gives the name fast, Cpu 2 and Dir /tmp/a.
std::string ParseVariant(const std::string& text, VariantOption& variant) {
  const size_t colon = text.find(':');
  const std::string where = "--variant " + text + ": ";
  // The variant is reset first, so nothing from the caller's object survives into the result.
  variant = {};
  variant.Name = text.substr(0, colon);
  if (const std::string problem = VariantNameProblem(variant.Name); !problem.empty()) {
    return where + problem;
  }
  // Without a colon, start begins at the end and no keys are read; "fast:" also has none.
  size_t start = colon == std::string::npos ? text.size() : colon + 1;
  while (start < text.size()) {
    // A missing comma is clamped to the end, so the last item runs to the end of the text. A
    // trailing comma ends the loop cleanly, but an empty item between two commas fails the
    // KEY=VALUE test.
    const size_t comma = std::min(text.find(',', start), text.size());
    const std::string item = text.substr(start, comma - start);
    // Only the first '=' splits an item, so a value may itself contain '='.
    const size_t equals = item.find('=');
    if (equals == std::string::npos) {
      return std::string(where).append("'").append(item).append("' is not KEY=VALUE");
    }
    if (const std::string problem = VariantKey(item.substr(0, equals), item.substr(equals + 1), variant);
        !problem.empty()) {
      return where + problem;
    }
    start = comma + 1;
  }
  return "";
}

// texts come straight from the repeated --variant option. Exactly one setup is refused, while none
// means the sweep runs without variants.
static std::string ParseVariants(const std::vector<std::string>& texts, std::vector<VariantOption>& variants) {
  if (texts.size() == 1) {
    return "--variant: give two or more setups to run side by side, or none";
  }
  if (texts.size() > MostVariants) {
    return "--variant: at most " + std::to_string(MostVariants) + " setups";
  }
  for (const std::string& text : texts) {
    VariantOption variant;
    if (std::string problem = ParseVariant(text, variant); !problem.empty()) {
      return problem;
    }
    // Names are compared against every setup already accepted, so duplicates are caught in the
    // order given.
    for (const VariantOption& earlier : variants) {
      if (earlier.Name == variant.Name) {
        return "--variant: two setups are named '" + variant.Name + "'";
      }
    }
    variants.push_back(variant);
  }
  return "";
}

// --until decides variants against each other, over as many rounds as
// --max-rounds allows and at least --repeat.
static std::string UntilProblem(const SweepOptions& options, bool maxRoundsGiven) {
  // UntilPercent doubles as the flag for --until: the CLI range check keeps any given value at 0.1
  // or above, so zero means it was not given.
  if (!options.UntilPercent) {
    return maxRoundsGiven ? "--max-rounds goes with --until" : "";
  }
  if (options.Variants.empty()) {
    return "--until decides variants against each other: give two or more --variant";
  }
  if (options.MaxRounds < options.Repeat) {
    return "--max-rounds " + std::to_string(options.MaxRounds) + " is fewer than the least rounds, --repeat " +
           std::to_string(options.Repeat);
  }
  return "";
}

// A sweep plans no more than one result file holds.
static std::string PlanProblem(const SweepOptions& options) {
  // The cap applies to distinct limits, but the run count below multiplies by every entry, so
  // duplicates still cost runs.
  const std::set<uint32_t> distinct(options.Limits.begin(), options.Limits.end());
  if (distinct.size() > MostLimits) {
    return "--limits: " + std::to_string(distinct.size()) + " limits, more than the " + std::to_string(MostLimits) +
           " a sweep may have";
  }
  // With --until, the bound is the most rounds a sweep might reach, not the least.
  const uint64_t rounds = options.UntilPercent ? options.MaxRounds : options.Repeat;
  // For example, 6 limits, 2 variants, --warmup 1 and --repeat 5 give 6 * 2 * (1 + 5) = 72 runs.
  // With no variants, the factor is 1.
  const uint64_t runs = options.Limits.size() * std::max<uint64_t>(1, options.Variants.size()) * (options.Warmup + rounds);
  if (runs > MostRuns) {
    return "the sweep would make up to " + std::to_string(runs) + " runs, more than the " + std::to_string(MostRuns) +
           " a result file holds: give fewer limits, variants or rounds";
  }
  return "";
}

// "127.a.b.c", each a number to 255: the loopback network.
static bool IsLoopbackIPv4(const std::string& name) {
  std::vector<unsigned> octets;
  // Running to size inclusive makes a trailing dot produce an empty last segment, which from_chars
  // rejects.
  for (size_t start = 0; start <= name.size();) {
    const size_t dot = std::min(name.find('.', start), name.size());
    unsigned octet = 256;
    const auto [end, error] = std::from_chars(name.data() + start, name.data() + dot, octet);
    // Each segment must be wholly decimal digits with a value of 255 or less; a sign, letter or
    // empty segment fails.
    if (error != std::errc() || end != name.data() + dot || octet > 255) {
      return false;
    }
    octets.push_back(octet);
    start = dot + 1;
  }
  // Short forms are refused: "127.1" yields only two octets.
  return octets.size() == 4 && octets[0] == 127;
}

// Whether a URL's authority ("HOST:PORT/", perhaps "[::1]:PORT") names this
// machine: localhost, 127.0.0.0/8 or ::1, where clear text stays on it.
static bool IsLoopback(const std::string& authority) {
  // Everything up to the first '/' is the host and port; without a '/', it is the whole authority.
  const std::string host = authority.substr(0, authority.find('/'));
  if (host.rfind("[::1]", 0) == 0) {
    // "[::1]" is accepted only alone or followed directly by a port, so "[::1]:8080" passes and
    // "[::1]x" does not.
    return host.size() == 5 || host[5] == ':';
  }
  const std::string name = host.substr(0, host.find(':'));
  if (name == "localhost") {
    return true;
  }
  return IsLoopbackIPv4(name);
}

// --publish takes a server's root and the result file; --token-file goes with it.
static std::string PublishProblem(const SweepOptions& options) {
  if (!options.TokenFile.empty() && options.PublishUrl.empty()) {
    return "--token-file goes with --publish";
  }
  if (options.PublishUrl.empty()) {
    return "";
  }
  // A resumed sweep has its result file from --resume, so --json is not required then.
  if (options.JsonPath.empty() && options.ResumePath.empty()) {
    return "--publish needs --json: the server takes the result file";
  }
  const size_t scheme = options.PublishUrl.find("://");
  const std::string name = scheme == std::string::npos ? "" : options.PublishUrl.substr(0, scheme);
  const std::string rest = scheme == std::string::npos ? "" : options.PublishUrl.substr(scheme + 3);
  if ((name != "http" && name != "https") || rest.empty() || rest.find_first_of("/?#") < rest.size() - 1) {
    return "--publish: '" + options.PublishUrl + "' is not a server's address (http://HOST:PORT)";
  }
  // Plain http is allowed without --insecure-http only when IsLoopback says the host is this
  // machine.
  if (name == "http" && !IsLoopback(rest) && !options.InsecureHttp) {
    return "--publish: http:// would send the token and the file in clear text to another machine; use https://, "
           "or give --insecure-http";
  }
  if (options.InsecureHttp && name != "http") {
    return "--insecure-http goes with an http:// --publish";
  }
  return "";
}

// Returns -1 when the sweep should go ahead with options filled in, otherwise the status to exit
// with: that of ParseCommandLine when it returns zero or more, such as after --help, or 2 after
// printing the first problem found.
int ParseSweepOptions(const std::vector<std::string>& arguments, SweepOptions& options, std::ostream& out,
                      std::ostream& err) {
  CLI::App app("Runs sievebench for each limit, several times, validates every run, and reports\n"
               "mean +- sd and range of each phase.",
               "sievebench-sweep");
  // This default is parsed by ParseLimits below like a given value, giving the six powers from
  // 1000 to 100000000.
  std::string limits = "1e3..1e8";
  // Every option collected here is made exclusive with --resume, because a resumed sweep reads
  // them from its file. --csv, --chart, --archive, --publish, --token-file and --insecure-http
  // stay usable with it.
  std::vector<CLI::Option*> sweepOptions;  // what a resumed sweep takes from its file
  sweepOptions.push_back(app.add_option("--limits", limits,
                 "comma-separated limits: a number (500000, 1e6) or a range A..B of the powers of ten from A to B")
      ->capture_default_str());
  sweepOptions.push_back(
      app.add_option("--repeat", options.Repeat, "measured runs per limit: the rounds (with --until, the least)")->check(CLI::Range(1, 1000))->capture_default_str());
  sweepOptions.push_back(
      app.add_option("--warmup", options.Warmup, "warm-up runs per limit before the measured ones, left out of the figures")
          ->check(CLI::Range(0, 100))
          ->capture_default_str());
  sweepOptions.push_back(
      app.add_option("--label", options.Label, "the machine's name in the result file (default: the host name)"));
  app.add_option("--csv", options.CsvPath, "one row per run");
  sweepOptions.push_back(app.add_option(
      "--json", options.JsonPath, "the result file: the machine, every run and the summaries, rewritten after each run"));
  app.add_option("--chart", options.ChartPath, "log-log chart of the phase times (.svg or .png; needs gnuplot)")
      ->check(ChartPathCheck);
  sweepOptions.push_back(
      app.add_option("--program", options.Program, "the benchmark to run (default: sievebench beside this program)"));
  sweepOptions.push_back(app.add_option(
      "--dir", options.Dir, "where the runs write primes.txt, one folder per run, kept (default: a temporary folder)"));
  sweepOptions.push_back(app.add_option("--timeout", options.TimeoutSeconds, "seconds a run may take before it is stopped")
                             ->check(CLI::PositiveNumber)
                             ->capture_default_str());
  sweepOptions.push_back(app.add_option("--cpu", options.Cpu, "pin the benchmark to this CPU (numbered from 0)"));
  sweepOptions.push_back(app.add_option("--seed", options.Seed,
                                        "shuffle each round's order from this number (default: a fresh one, printed)"));
  std::vector<std::string> variants;
  sweepOptions.push_back(app.add_option(
      "--variant", variants,
      "NAME:KEY=VALUE[,KEY=VALUE...], twice or more: setups run side by side in every round, each key (program, dir, "
      "cpu) in place of the sweep's own option; compare pairs their runs round by round"));
  sweepOptions.push_back(app.add_option("--until", options.UntilPercent,
                                        "with variants: run rounds until every compared cell is decided, a change "
                                        "or none beyond this percent (--repeat is then the least number of rounds)")
                             ->check(CLI::Range(0.1, 50.0)));
  // The pointer is kept so that count() can tell a given --max-rounds from its default.
  CLI::Option* maxRounds = app.add_option("--max-rounds", options.MaxRounds, "with --until: the most rounds")
                               ->check(CLI::Range(1u, MostRounds))
                               ->capture_default_str();
  sweepOptions.push_back(maxRounds);
  CLI::Option* resume = app.add_option("--resume", options.ResumePath,
                                       "complete the sweep cut short whose result file this is, with its own options");
  for (CLI::Option* option : sweepOptions) {
    resume->excludes(option);
  }
  app.add_option("--archive", options.ArchivePath,
                 "add the result file to this archive (sievebench-archive) when the sweep ends");
  app.add_option("--publish", options.PublishUrl,
                 "upload the result file to this catalogue server (sievebench-server, http://HOST:PORT) when the "
                 "sweep ends, and print where the machine stands there");
  app.add_option("--token-file", options.TokenFile, "with --publish: the file whose first line is the upload's token");
  app.add_flag("--insecure-http", options.InsecureHttp,
               "with --publish: upload over http:// to a host other than this machine, the token in clear text");
  const int status = ParseCommandLine(app, arguments, out, err);
  if (status >= 0) {
    return status;
  }
  // The checks run in order and stop at the first problem: the limits and variants must be parsed
  // before PlanProblem can count runs from them.
  std::string problem = ParseLimits(limits, options.Limits);
  if (problem.empty()) {
    problem = ParseVariants(variants, options.Variants);
  }
  if (problem.empty()) {
    problem = UntilProblem(options, maxRounds->count() > 0);
  }
  if (problem.empty()) {
    problem = PlanProblem(options);
  }
  // A resumed sweep already has a result file, so --archive needs --json only for a fresh sweep.
  if (problem.empty() && !options.ArchivePath.empty() && options.JsonPath.empty() && options.ResumePath.empty()) {
    problem = "--archive needs --json: the archive takes the result file";
  }
  if (problem.empty()) {
    problem = PublishProblem(options);
  }
  if (!problem.empty()) {
    err << "sievebench-sweep: " << problem << "\n(see sievebench-sweep --help)\n";
    return 2;
  }
  return -1;
}
