// SPDX-License-Identifier: MIT
// What the companion programs share besides their command lines: their
// version, the date they write, and the opening and writing of their outputs.
#include "cli/program.h"

#include <chrono>
#include <cstdio>
#include <iostream>

#include "views/text_safe.h"

#ifndef SIEVEBENCH_VERSION
#error "the build sets SIEVEBENCH_VERSION"
#endif
const char ToolVersion[] = SIEVEBENCH_VERSION;

std::string ChartPathCheck(const std::string& path) {
  if (path.size() <= 4 || !(path.ends_with(".svg") || path.ends_with(".png"))) {
    return "'" + path + "' must end in .svg or .png";
  }
  return path.find_first_of("'\n") == std::string::npos ? "" : "the file name may not hold a quote or a line end";
}

// "2026-12-08T21:00:00Z": the civil date of the system clock's days since
// 1970, computed here so no time zone or C library enters it.
std::string UtcNow() {
  return UtcDaysAgo(0);
}

std::string UtcDaysAgo(uint32_t days) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count() -
                       int64_t{86400} * days;
  const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{seconds / 86400}}};
  const long long inDay = seconds % 86400;
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), inDay / 3600,
                inDay / 60 % 60, inDay % 60);
  return text;
}

bool OpenOutputs(const std::string& program, const std::vector<std::pair<std::string, OutputFile*>>& outputs) {
  for (const auto& [path, output] : outputs) {
    if (const std::string problem = path.empty() ? "" : output->Open(path); !problem.empty()) {
      std::cerr << program << ": " << TerminalSafe(problem) << "\n";
      return false;
    }
  }
  return true;
}

bool WriteOutput(const std::string& program, OutputFile& output, const std::string& text) {
  if (const std::string problem = output.Write(text); !problem.empty()) {
    std::cerr << program << ": " << TerminalSafe(problem) << "\n";
    return false;
  }
  std::cout << "wrote " << TerminalSafe(output.Path()) << "\n";
  return true;
}
