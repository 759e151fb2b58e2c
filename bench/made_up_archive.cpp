// SPDX-License-Identifier: MIT
// Writes a fleet's worth of made-up result files for the archive's scale
// check (tools/archive-bench): MACHINES machines of SWEEPS weekly sweeps,
// each LIMITS limits of RUNS runs. The whole fleet gets 5 % faster a third of
// the way in, and the first machine 8 % slower two thirds in, with a new
// kernel, so the history has steps to find.
//
// With "catalogue" the machines differ as a catalogue's do (for the
// server's bench and its pictures): five processors, each machine's level
// its processor's times a spread of its own, and one machine in four
// counting on tmpfs.
//   sievebench_made_up_archive DIR MACHINES SWEEPS LIMITS RUNS [catalogue]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "results/result_file.h"
#include "tests/support/made_up_history.h"

namespace {

struct Processor {
  const char* Name;
  double Factor;  // its machines' level against the fleet's
};
constexpr Processor Processors[] = {{"Intel(R) Xeon(R) Gold 6338 CPU @ 2.00GHz", 1.0},
                                    {"AMD EPYC 7763 64-Core Processor", 0.85},
                                    {"Intel(R) Core(TM) i7-12700K", 0.7},
                                    {"Neoverse-N1 (ARM)", 1.25},
                                    {"Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz", 1.5}};

// A machine's own level against its processor's, drawn from its number.
double OwnFactor(unsigned long machine) {
  std::mt19937_64 draws(machine + 77);
  return std::exp(0.12 * std::normal_distribution<double>()(draws));
}

}  // namespace

int main(int argc, char** argv) {
  const bool catalogue = argc == 7 && std::string(argv[6]) == "catalogue";
  if (argc != 6 && !catalogue) {
    std::fprintf(stderr, "usage: %s DIR MACHINES SWEEPS LIMITS RUNS [catalogue]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const auto machines = std::strtoul(argv[2], nullptr, 10);
  const auto sweeps = std::strtoul(argv[3], nullptr, 10);
  const auto limits = std::strtoul(argv[4], nullptr, 10);
  const auto runs = std::strtoul(argv[5], nullptr, 10);
  std::filesystem::create_directories(dir);
  for (unsigned long machine = 0; machine < machines; ++machine) {
    char label[32];
    std::snprintf(label, sizeof label, "m%03lu", machine);
    std::vector<std::vector<std::vector<double>>> byLimit;  // limit, sweep, run
    for (unsigned long limit = 0; limit < limits; ++limit) {
      HistoryShape shape;
      shape.Sweeps = sweeps;
      shape.Runs = runs;
      shape.LevelMs = 20.0 * static_cast<double>(limit + 1) *
                      (catalogue ? Processors[machine % 5].Factor * OwnFactor(machine) : 1.0);
      shape.Seed = machine * 1000 + limit + 1;
      shape.Steps = {{sweeps / 3, 0.95}};
      if (machine == 0) {
        shape.Steps.emplace_back(2 * sweeps / 3, 1.08);
      }
      byLimit.push_back(MadeUpTimes(shape));
    }
    for (unsigned long sweep = 0; sweep < sweeps; ++sweep) {
      std::map<uint32_t, std::vector<double>> times;
      for (unsigned long limit = 0; limit < limits; ++limit) {
        times[static_cast<uint32_t>(100000 * (limit + 1))] = byLimit[limit][sweep];
      }
      SweepResult result = MadeUpSweep(label, WeeklyDate(sweep), times);
      if (machine == 0 && sweep >= 2 * sweeps / 3) {
        result.Host.Kernel = "6.8.0";
      }
      if (catalogue) {
        result.Host.Cpu = Processors[machine % 5].Name;
        result.Conditions.FileSystem = machine % 4 == 3 ? "tmpfs" : "ext4";
      }
      std::ofstream(dir / (std::string(label) + "-" + std::to_string(sweep) + ".json")) << ResultFileText(result);
    }
  }
  return 0;
}
