// SPDX-License-Identifier: MIT
// Made-up machines: sound runs, so that they pass the tampering check.
#include "tests/support/made_up_sweeps.h"

#include "results/report.h"
#include "results/result_file.h"

// A run that is parsed and valid, whose count and total phases both take `count` ms with no init
// or sieve time, and whose prime count and loop counter are the ones expected for `limit`, so the
// tampering check finds nothing in it.
static RunRecord SoundRun(uint32_t limit, uint32_t count) {
  RunRecord record;
  record.Limit = limit;
  record.Parsed = record.Valid = true;
  record.Values = {.Limit = limit, .InitMs = 0, .SieveMs = 0, .CountMs = count, .TotalMs = count,
                   .Primes = static_cast<uint32_t>(KnownPrimeCount(limit)),
                   .LoopCounter = static_cast<uint32_t>(ExpectedLoopCounter(limit))};
  return record;
}

static Variant MadeUpVariant(const std::string& name) {
  Variant variant;
  variant.Name = name;
  variant.Program = "/usr/bin/sievebench";
  return variant;
}

// SweepOf with no counts gives the header and no runs. The limits and round counts come from the
// first variant, and every other variant is looked up at that limit and round with `at`. Runs
// interleave the variants round by round, and Sequence counts over the whole sweep. For example,
// variants A and B at one limit of 3 rounds give sequences 1 to 6 as A1 B1 A2 B2 A3 B3.
SweepResult SweepOfVariants(const std::string& label, const VariantTimes& variants) {
  SweepResult result = SweepOf(label, {});
  result.Variants.clear();
  for (const auto& [name, counts] : variants) {
    result.Variants.push_back(MadeUpVariant(name));
  }
  const auto& [firstName, firstCounts] = variants.front();
  for (const auto& [limit, times] : firstCounts) {
    for (uint32_t round = 1; round <= times.size(); ++round) {
      for (const auto& [name, counts] : variants) {
        RunRecord record = SoundRun(limit, counts.at(limit).at(round - 1));
        record.Run = record.Round = round;
        record.Sequence = static_cast<uint32_t>(result.Runs.size() + 1);
        record.Variant = name;
        result.Runs.push_back(record);
      }
    }
  }
  return result;
}

// Limits are taken in the map's ascending order. Run and Round restart at 1 for each limit, while
// Sequence goes on across limits. For example, {100000: 3 times, 200000: 2 times} gives runs 1 2 3
// 1 2 with sequences 1 to 5.
SweepResult SweepOf(const std::string& label, const std::map<uint32_t, std::vector<uint32_t>>& counts) {
  SweepResult result;
  result.Format = ResultFormat;
  result.Variants = {MadeUpVariant(DefaultVariant)};
  result.Label = label;
  result.Conditions.FileSystem = "ext4";
  result.Program.Sha256 = std::string(64, '0');
  for (const auto& [limit, times] : counts) {
    uint32_t run = 0;
    for (const uint32_t count : times) {
      RunRecord record;
      record.Limit = limit;
      record.Run = ++run;
      record.Round = run;
      record.Sequence = static_cast<uint32_t>(result.Runs.size() + 1);
      record.Variant = DefaultVariant;
      record.Parsed = record.Valid = true;
      record.Values = {.Limit = limit, .InitMs = 0, .SieveMs = 0, .CountMs = count, .TotalMs = count,
                       .Primes = static_cast<uint32_t>(KnownPrimeCount(limit)),
                       .LoopCounter = static_cast<uint32_t>(ExpectedLoopCounter(limit))};
      result.Runs.push_back(record);
    }
  }
  return result;
}

std::vector<ComparedFile> Named(std::vector<SweepResult> results) {
  std::vector<ComparedFile> files;
  for (size_t index = 0; index < results.size(); ++index) {
    // The paths are dir/file0.json, dir/file1.json and so on, in the order of `results`.
    files.push_back({"dir/file" + std::to_string(index) + ".json", results[index], "", "", 0, {}});
  }
  NameFiles(files);
  return files;
}
