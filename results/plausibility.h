// SPDX-License-Identifier: MIT
// What no real sweep can hold, though its counts add up: a date ahead of
// the clock, no valid run, a timer no machine has, or a phase faster than
// any machine can run it. A catalogue that compares strangers' machines
// refuses these; a lab's own archive need not ask.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "results/model.h"
#include "results/phases.h"

// The steps a benchmark's millisecond counter can have: it counts whole
// milliseconds, so none is finer than 1 ms; Windows's tick is 15.625 ms by
// default and 1 to 16 ms as programs set it, and no PC timer steps more
// coarsely than the 55 ms of the original 18.2 Hz one.
inline constexpr double FinestTimerStepMs = 1;
inline constexpr double CoarsestTimerStepMs = 100;
// How far ahead of the server's clock a sweep's date may be: time zones
// and a machine's clock set wrong by hours, not days.
inline constexpr int64_t MostSecondsAhead = int64_t{24} * 60 * 60;

// The least time, in ms, any machine can take for a phase at `limit`,
// from what the phase must do and bounds no hardware passes (see the .cpp).
double PhaseFloorMs(uint32_t limit, TimedPhase phase);

// Everything implausible in a result file read whole and found sound, with
// the server's clock `nowUtcSeconds`; empty when nothing is.
std::vector<std::string> FindImplausible(const SweepResult& result, int64_t nowUtcSeconds);
