// SPDX-License-Identifier: MIT
// The archive's command line: a subcommand, the database, and what each
// subcommand takes.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "results/changes.h"
#include "results/phases.h"

enum class ArchiveCommand { Add, Machines, History, Check, Export, Noise, Copy, Prune };

struct ArchiveOptions {
  ArchiveCommand Command = ArchiveCommand::Machines;
  std::string Database;                // an SQLite file or a postgresql:// connection string
  std::string CopyTarget;              // copy: the archive copied into
  std::vector<std::string> Files;      // add: result files
  std::optional<std::string> FilesFrom;  // add: a list of result files, one a line ("-": standard input)
  bool CheckWritable = false;          // add: none, only whether the archive takes a write
  std::optional<std::string> Owner;    // add: the token whose machines the new ones are; none: unclaimed
  std::optional<std::string> Machine;  // a machine's label
  std::optional<uint32_t> Limit;
  std::optional<TimedPhase> Phase;
  std::string JsonPath;
  std::string MarkdownPath;
  std::string HtmlPath;
  double FailSlowerPercent = 0;  // check
  std::string Date;              // export: a sweep's date, whole or its day
  std::string OutputPath;        // export: the file written; empty: standard output
  // noise: the rest of the machine's identity, where given
  std::optional<std::string> Cpu;
  std::optional<uint32_t> Cores;
  std::optional<std::string> Arch;
  double Alpha = ChangeAlpha;
  uint32_t RunsOlderThanDays = 0;  // prune: the sweeps whose runs go are older than this
};

// Fills `options` from the arguments (without the program's name). Returns
// -1 to go on, or the exit status: 0 after --help or --version, 2 for a
// mistake, whose message has gone to `err`.
int ParseArchiveOptions(const std::vector<std::string>& arguments, ArchiveOptions& options, std::ostream& out,
                        std::ostream& err);
