// SPDX-License-Identifier: MIT
// Lets a test build make the N-th call of a platform operation fail, so every
// failure path of the run can be exercised end to end. In the shipped build
// every check is a constant false and disappears.
#pragma once

#include <cstdint>

// Every call of the door that can fail, on each system: the same names on
// both, so that a failure on Windows can be set beside its Linux twin. The
// last two are Windows's alone: the standard handles are fetched anew for
// every write and read there, and their N-th fetch is the twin of Linux's
// N-th console write or read.
enum FaultPoint {
  FaultConsoleWrite,
  FaultConsoleRead,
  FaultConsoleMode,       // the terminal's or console's line mode
  FaultFileCreate,
  FaultRecordWrite,
  FaultShortRecordWrite,
  FaultFileClose,
  FaultReserve,
  FaultRelease,
  FaultPriority,
  FaultTickWrap,          // not a failure: the counter wraps N ms after its first reading
  FaultOutputHandle,
  FaultInputHandle,
  FaultPointCount
};

#ifdef SIEVEBENCH_FAULT_INJECTION
// True when this call of `point` is the one chosen to fail. The choice comes
// from SIEVEBENCH_FAULT="name:N" (names as in fault_injection.cpp).
bool FaultInjected(FaultPoint point);
// The tick counter's reading, moved so that it wraps N ms after its first
// reading where SIEVEBENCH_FAULT holds "tick-wrap:N"; as it was otherwise.
uint32_t FaultTicks(uint32_t ticks);
#else
constexpr bool FaultInjected(FaultPoint) { return false; }
constexpr uint32_t FaultTicks(uint32_t ticks) { return ticks; }
#endif
