// SPDX-License-Identifier: MIT
// What every companion program shares apart from its command line: its
// version, the date it writes, and how it opens and writes its outputs. Kept apart
// from the option parser, whose header is the heaviest of the build, so
// that a program's main includes that only where it parses.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/output.h"

// The version of the sievebench tools, set by the build.
extern const char ToolVersion[];

// Now, as the tools date their files: "2026-12-08T21:00:00Z" (UTC).
std::string UtcNow();
// The same, `days` whole days before now.
std::string UtcDaysAgo(uint32_t days);

// Checks a --chart path: it must end in .svg or .png, and it goes into a
// gnuplot script between quotes, so it may hold no quote or line end.
// Returns what is wrong, or "".
std::string ChartPathCheck(const std::string& path);

// Opens each output a path asks for (host/output.h), in order, before the
// work that fills them; an empty path asks for none. False at the first that
// cannot be opened, after saying why on standard error after the program's
// name.
bool OpenOutputs(const std::string& program, const std::vector<std::pair<std::string, OutputFile*>>& outputs);

// Writes `text` to an output opened before and says so on standard output
// ("wrote PATH"), or says why not on standard error after the program's
// name; false then.
bool WriteOutput(const std::string& program, OutputFile& output, const std::string& text);
