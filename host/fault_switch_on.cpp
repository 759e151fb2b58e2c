// SPDX-License-Identifier: MIT
// The switch of the -faults builds: SIEVEBENCH_HOST_FAULT, read at the first
// call, or a test's own schedule. The counts are atomic, as an import checks
// its files on several threads.
#include <array>
#include <atomic>
#include <cstdlib>
#include <string_view>

#include "host/fault_injection.h"

namespace {

constexpr size_t Points = static_cast<size_t>(HostFault::Count);

struct Schedule {
  std::array<std::atomic<unsigned long>, Points> FailAt{};  // the call that fails, from 1; 0 for none
  std::array<std::atomic<unsigned long>, Points> Calls{};

  Schedule() {
    const char* text = std::getenv("SIEVEBENCH_HOST_FAULT");
    Parse(text == nullptr ? "" : text);
  }

  void Parse(std::string_view text) {
    for (size_t point = 0; point < Points; ++point) {
      FailAt[point] = 0;
      Calls[point] = 0;
    }
    while (!text.empty()) {
      const size_t comma = text.find(',');
      const std::string_view entry = text.substr(0, comma);
      text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
      for (size_t point = 0; point < Points; ++point) {
        const std::string_view name = HostFaultName(static_cast<HostFault>(point));
        if (entry.size() > name.size() + 1 && entry.substr(0, name.size()) == name && entry[name.size()] == ':') {
          FailAt[point] = std::strtoul(std::string(entry.substr(name.size() + 1)).c_str(), nullptr, 10);
        }
      }
    }
  }
};

Schedule& TheSchedule() {
  static Schedule schedule;  // the environment is read once, at the first call
  return schedule;
}

}  // namespace

bool HostFaultInjected(HostFault point) {
  Schedule& schedule = TheSchedule();
  const auto index = static_cast<size_t>(point);
  const unsigned long failAt = schedule.FailAt[index];
  return failAt != 0 && ++schedule.Calls[index] == failAt;
}

void ScheduleHostFaults(const std::string& schedule) {
  TheSchedule().Parse(schedule);
}
