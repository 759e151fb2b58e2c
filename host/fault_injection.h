// SPDX-License-Identifier: MIT
// The companions' fault switch: a test build makes the N-th call of one of
// this door's operations fail the way the system would make it fail, on
// Linux and on Windows alike, so that each failure's path runs end to end
// and the two systems' programs can be set side by side. The shipped
// programs link the switch that is always off; the -faults builds of the
// sweep and the compare link the one that reads SIEVEBENCH_HOST_FAULT.
#pragma once

#include <string>

enum class HostFault {
  ProgramPipe,    // a pipe to or from a program
  ProgramStart,   // starting a program
  ProgramInput,   // writing a program's input
  ProgramOutput,  // reading a program's output
  OutputOpen,     // opening an output (its folder's new file, or the device)
  OutputWrite,    // an output's bytes
  OutputSync,     // a replacement flushed to the disk
  OutputRename,   // a replacement renamed over the old file
  Digest,         // SHA-256
  Random,         // the system's generator
  HttpConnect,    // reaching a server
  HttpSend,       // sending it the request
  HttpReceive,    // its answer
  Count
};

// The names SIEVEBENCH_HOST_FAULT takes, "name:N[,name:N...]": the N-th call
// (from 1) of each named operation fails.
const char* HostFaultName(HostFault point);

// True when this call of `point` is the one chosen to fail.
bool HostFaultInjected(HostFault point);

// The schedule of a test that calls the door itself, in place of the
// environment's: "" clears it. Only the switch that is on keeps it.
void ScheduleHostFaults(const std::string& schedule);
