// SPDX-License-Identifier: MIT
// An archive's history: each machine's sweeps over time, per limit and
// phase, the steps found in them, what changed on the machine at each step,
// and the steps that most of the fleet took together, told once as the
// fleet's. Built from what the archive holds; no database in it.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include "results/changes.h"
#include "results/model.h"
#include "results/phases.h"

// Seconds since 1970 of a date as the sweep writes it ("2026-12-08T21:00:00Z",
// UTC), or none for any other text.
std::optional<int64_t> UtcSeconds(const std::string& date);

// A machine is its label with its processor, cores and architecture: a
// relabelled or replaced machine starts a history of its own.
struct ArchivedMachine {
  std::string Label;
  std::string Cpu;
  uint32_t Cores = 0;
  std::string Arch;
};

// A machine as a catalogue lists it: its id in the archive, its sweeps'
// count, and the dates of its first and last.
struct CatalogueMachine {
  int64_t Id = 0;
  ArchivedMachine Identity;
  size_t Sweeps = 0;
  std::string First, Last;
  // When it last changed (its sweeps or its owner), as the archive counts
  // its writes: what was made of it at one version holds until the next.
  int64_t Version = 0;
};

// One sweep of a machine, as its history needs it.
struct ArchivedSweep {
  std::string Date;
  bool Complete = true;
  Machine Host;
  RunConditions Conditions;
  std::optional<std::string> ProgramSha256;
};

// One sweep's level at one limit and phase, as the archive keeps it.
struct SweepLevel {
  uint32_t Limit = 0;
  TimedPhase Phase = TimedPhase::Total;
  SeriesPoint Point;
};

// A sweep's levels per limit (in the order the runs first meet them) and
// phase, of its first variant's measured valid runs: the baseline of a sweep
// with variants, whose conditions the file records.
std::vector<SweepLevel> LevelsOf(const SweepResult& result);

// One machine's levels at one limit and phase, one point per sweep that ran it.
struct SeriesInput {
  size_t Machine = 0;         // into History::Machines
  uint32_t Limit = 0;
  TimedPhase Phase = TimedPhase::Total;
  std::vector<size_t> Sweeps;  // into the machine's sweeps, in date order
  std::vector<SeriesPoint> Points;
};

struct HistoryChange {
  FoundChange Found;
  std::string Date;  // of the first sweep of the new level
  // Each fact of the machine or its conditions that differs from the sweep
  // before: "kernel 6.1 → 6.8", "file_system ext4 → tmpfs".
  std::vector<std::string> ConditionsChanged;
  std::optional<size_t> Fleet;  // the fleet's step it belongs to, into History::Fleet
};

struct HistorySeries {
  SeriesInput Input;
  SeriesNoise Noise;  // between its sweeps, as its steps were tested against it
  std::vector<HistoryChange> Changes;
};

// A step that most machines took within a day of each other.
struct FleetChange {
  std::string Date;              // the earliest of their steps
  std::vector<size_t> Machines;  // into History::Machines
  double ChangePercent = 0;      // the median of the machines' total steps
};

struct History {
  double Alpha = ChangeAlpha;
  std::vector<ArchivedMachine> Machines;
  std::vector<std::vector<ArchivedSweep>> Sweeps;  // per machine, in date order
  std::vector<HistorySeries> Series;
  std::vector<FleetChange> Fleet;
};

// A step of the fleet as the archive keeps it once found over every
// machine's history (BuildHistory): its members named, in label order.
struct KeptFleetStep {
  std::string Date;
  double ChangePercent = 0;
  std::vector<ArchivedMachine> Members;
};

// One machine's history from its own sweeps and series alone, with the
// fleet's steps as kept: it reads as BuildHistory's over every machine,
// kept to this machine's series, when the steps were found over the same
// sweeps. Its machines are this one first, then the other members of
// the fleet's steps.
History BuildMachineHistory(const ArchivedMachine& machine, std::vector<ArchivedSweep> sweeps,
                            std::vector<SeriesInput> series, double alpha, const std::vector<KeptFleetStep>& fleet);

// The facts that differ between two sweeps of one machine, as "key was → is".
std::vector<std::string> ChangedFacts(const ArchivedSweep& was, const ArchivedSweep& is);

// Finds the steps of every series, names what changed at each, and gathers
// the fleet's steps: at one date (within a day), more than half of the
// machines whose sweeps lie on both sides of it, and at least two, stepped
// in their total at some limit.
History BuildHistory(std::vector<ArchivedMachine> machines, std::vector<std::vector<ArchivedSweep>> sweeps,
                     std::vector<SeriesInput> series, double alpha);

// A stretch of a series between two of its steps (the fleet's included):
// its level, and the band a sweep of it falls in 95 % of the time by the
// noise between sweeps, level x exp(+-t sigma sqrt(1 + 1/k)) for k sweeps.
struct HistorySegment {
  size_t From = 0, To = 0;  // points [From, To)
  double LevelMs = 0;       // the median of its levels
  double LowMs = 0, HighMs = 0;
};
std::vector<HistorySegment> SegmentsOf(const HistorySeries& series);

// Reads sievebench-noise/1 (sievebench-archive noise): the noise between
// sweeps of the series of the machine `identity`, by limit and phase. Every
// field is checked; returns what is wrong, or "".
std::string ReadNoiseText(const std::string& text, const ArchivedMachine& identity,
                          std::map<std::pair<uint32_t, TimedPhase>, SeriesNoise>& noise);

// The steps of one machine not told as the fleet's.
std::vector<const HistoryChange*> OwnChanges(const HistorySeries& series);

// Whether a result file's text may go into an archive: it reads as a result
// file whose date is a sweep's own UTC date (malformed otherwise, with the
// reason), and its runs marked valid are (tampered otherwise, one problem
// per run that gives it away).
enum class FileCheck { Sound, Malformed, Tampered };
FileCheck CheckArchivable(const std::string& text, SweepResult& result, std::vector<std::string>& problems);
