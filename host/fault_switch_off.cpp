// SPDX-License-Identifier: MIT
// The shipped programs' switch: no operation ever fails on purpose.
#include "host/fault_injection.h"

bool HostFaultInjected(HostFault) {
  return false;
}

void ScheduleHostFaults(const std::string&) {}
