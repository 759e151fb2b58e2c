// SPDX-License-Identifier: MIT
// The companions' command lines go through CLI11, and all report the same
// way: --help on standard output and status 0, --version likewise, and any
// mistake as one message on standard error with status 2 (CLI11's own
// statuses are 100 and above).
#pragma once

#include <CLI/CLI.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "cli/program.h"

// Parses `arguments` (without the program's name). Returns -1 when the
// program should go on, or the status it should end with.
int ParseCommandLine(CLI::App& app, std::vector<std::string> arguments, std::ostream& out, std::ostream& err);
