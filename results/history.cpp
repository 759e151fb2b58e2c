// SPDX-License-Identifier: MIT
// The history's decisions: the steps of each series, what changed with
// them, and which of them the fleet took together.
#include "results/history.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>

#include "results/bounded_json.h"
#include "results/comparison.h"
#include "results/result_file.h"
#include "results/result_json.h"
#include "results/statistics.h"
#include "results/sweep_noise.h"

// Accepts only the fixed shape, then returns seconds since the Unix epoch in UTC; anything else
// gives nullopt. A date one day and one second after the epoch's start gives 1 * 86400 + 1 =
// 86401.
std::optional<int64_t> UtcSeconds(const std::string& date) {
  static constexpr char Shape[] = "dddd-dd-ddTdd:dd:ddZ";  // d: a digit
  // sizeof counts the array's terminating NUL, hence the - 1: the text must be exactly 20
  // characters.
  if (date.size() != sizeof Shape - 1) {
    return std::nullopt;
  }
  for (size_t at = 0; at < date.size(); ++at) {
    const bool digit = date[at] >= '0' && date[at] <= '9';
    // Each 'd' position must hold a digit, and every other position must match the shape's
    // character exactly, so the '-', 'T', ':' and 'Z' separators are checked too.
    if (Shape[at] == 'd' ? !digit : date[at] != Shape[at]) {
      return std::nullopt;
    }
  }
  // Reads only positions already checked to be digits, and at most four at once, so the value
  // cannot overflow.
  auto number = [&](size_t from, size_t length) {
    int64_t value = 0;
    for (size_t at = from; at < from + length; ++at) {
      value = value * 10 + (date[at] - '0');
    }
    return value;
  };
  const int64_t year = number(0, 4);
  const int64_t hour = number(11, 2);
  const int64_t minute = number(14, 2);
  const int64_t second = number(17, 2);
  // Two digits allow a month or day up to 99; civil.ok() below rejects those a calendar has no
  // room for, such as month 13 or a 30th of February, and takes a 29th of February only in a leap
  // year.
  const std::chrono::year_month_day civil{std::chrono::year(static_cast<int>(year)),
                                         std::chrono::month(static_cast<unsigned>(number(5, 2))),
                                         std::chrono::day(static_cast<unsigned>(number(8, 2)))};
  // Years before 1970 are refused, so the result is never negative; a leap second (60) is refused
  // too.
  if (year < 1970 || !civil.ok() || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  const int64_t days = std::chrono::sys_days(civil).time_since_epoch().count();
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

// Reads only the first variant's runs. Limits keep the order in which runs first show them, and
// each limit gets one level per phase that has times, all at the one timer resolution of the
// sweep's conditions.
std::vector<SweepLevel> LevelsOf(const SweepResult& result) {
  const std::string variant = result.Variants.empty() ? "" : result.Variants.front().Name;
  std::vector<uint32_t> limits;
  for (const RunRecord& run : result.Runs) {
    // A linear search keeps first-appearance order, at a cost quadratic in the number of distinct
    // limits.
    if (std::find(limits.begin(), limits.end(), run.Limit) == limits.end()) {
      limits.push_back(run.Limit);
    }
  }
  const double resolution = TimerResolution(result.Conditions);
  std::vector<SweepLevel> levels;
  for (const uint32_t limit : limits) {
    for (const TimedPhase phase : AllPhases) {
      const std::vector<double> times = TimesInOrder(result, variant, limit, phase);
      if (!times.empty()) {
        levels.push_back({limit, phase, LevelOf(times, resolution)});
      }
    }
  }
  return levels;
}

namespace {

// Strings are shown bare, without JSON quotes; any other value is shown as its JSON text.
std::string FactText(const nlohmann::json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// What a machine's sweeps say of it and its conditions, by the result
// file's keys; the identity and the load of the moment left out.
nlohmann::json Facts(const ArchivedSweep& sweep) {
  nlohmann::json facts = MachineJson(sweep.Host);
  // The identity keys are dropped; machines are told apart by SameMachine instead.
  for (const char* identity : {"cpu", "cores", "arch"}) {
    facts.erase(identity);
  }
  // Where a condition shares a key with a machine fact, update keeps the condition's value.
  facts.update(ConditionsJson(sweep.Conditions));
  facts.erase("load_average_start");
  facts.erase("load_average_end");
  // Only the hash's first 12 characters are kept, so a changed program reads short.
  if (sweep.ProgramSha256) {
    facts["program_sha256"] = sweep.ProgramSha256->substr(0, 12);
  }
  return facts;
}

}  // namespace

// Reports only keys present and non-null in both sweeps whose values differ, as "key old → new"; a
// key that appears, disappears or turns null is not reported.
std::vector<std::string> ChangedFacts(const ArchivedSweep& was, const ArchivedSweep& is) {
  const nlohmann::json before = Facts(was);
  const nlohmann::json after = Facts(is);
  std::vector<std::string> changed;
  for (const auto& [key, value] : after.items()) {
    const auto old = before.find(key);
    if (old != before.end() && !old->is_null() && !value.is_null() && *old != value) {
      changed.push_back(key + " " + FactText(*old) + " \u2192 " + FactText(value));
    }
  }
  return changed;
}

namespace {

constexpr int64_t Day = 86400;

// One machine's total steps, by date, each with its size.
struct MachineStep {
  // An index into history.Sweeps and history.Machines.
  size_t Machine = 0;
  int64_t When = 0;
  std::string Date;
  double Percent = 0;
};

// Whether a machine's sweeps lie on both sides of `when`.
bool Spans(const std::vector<ArchivedSweep>& sweeps, int64_t when) {
  // Reads only the first and last sweep, so it takes each machine's sweeps to be in date order. An
  // unreadable first date falls back to `when`, and an unreadable last date to 0, and either makes
  // the machine not span.
  if (sweeps.empty()) {
    return false;
  }
  return UtcSeconds(sweeps.front().Date).value_or(when) < when && UtcSeconds(sweeps.back().Date).value_or(0) >= when;
}

// Only Total-phase series count. Steps are sorted by time; an unreadable date sorts as 0, before
// all others, and std::sort leaves the order of equal times unspecified.
std::vector<MachineStep> TotalSteps(const History& history) {
  std::vector<MachineStep> steps;
  for (const HistorySeries& series : history.Series) {
    if (series.Input.Phase != TimedPhase::Total) {
      continue;
    }
    for (const HistoryChange& change : series.Changes) {
      steps.push_back({series.Input.Machine, UtcSeconds(change.Date).value_or(0), change.Date,
                       change.Found.ChangePercent});
    }
  }
  std::sort(steps.begin(), steps.end(), [](const MachineStep& a, const MachineStep& b) { return a.When < b.When; });
  return steps;
}

// Marks each step of a member machine within the fleet step's day as the fleet's.
void MarkMembers(History& history, size_t fleet, int64_t from) {
  // The window is inclusive at both ends, [from, from + Day], and changes of every phase of a
  // member are marked, not only Total ones.
  const std::set<size_t> members(history.Fleet[fleet].Machines.begin(), history.Fleet[fleet].Machines.end());
  for (HistorySeries& series : history.Series) {
    if (members.count(series.Input.Machine) == 0) {
      continue;
    }
    for (HistoryChange& change : series.Changes) {
      const int64_t when = UtcSeconds(change.Date).value_or(0);
      // A change already marked keeps the fleet step that claimed it first.
      if (!change.Fleet && when >= from && when <= from + Day) {
        change.Fleet = fleet;
      }
    }
  }
}

void GatherFleet(History& history) {
  const std::vector<MachineStep> steps = TotalSteps(history);
  // Windows are greedy and never overlap: each starts at the first step not yet taken and gathers
  // every step within a day after it.
  for (size_t first = 0; first < steps.size();) {
    size_t end = first;
    std::map<size_t, std::vector<double>> byMachine;
    while (end < steps.size() && steps[end].When <= steps[first].When + Day) {
      byMachine[steps[end].Machine].push_back(steps[end].Percent);
      ++end;
    }
    size_t spanning = 0;
    for (const std::vector<ArchivedSweep>& sweeps : history.Sweeps) {
      // Counts the machines whose sweeps straddle the window's first step, the machines that could
      // have stepped then.
      spanning += Spans(sweeps, steps[first].When) ? 1u : 0u;
    }
    // A fleet step needs two or more machines stepping and more than half of those spanning. With
    // five spanning, three stepping gives 6 > 5 and counts; two stepping gives 4 > 5 and does not.
    if (byMachine.size() >= 2 && 2 * byMachine.size() > spanning) {
      FleetChange fleet{steps[first].Date, {}, 0};
      std::vector<double> percents;
      for (const auto& [machine, machinePercents] : byMachine) {
        fleet.Machines.push_back(machine);
        // A machine with several steps in the day gives their median, so it weighs once in the
        // fleet's median.
        percents.push_back(Median(machinePercents));
      }
      fleet.ChangePercent = Median(percents);
      history.Fleet.push_back(fleet);
      MarkMembers(history, history.Fleet.size() - 1, steps[first].When);
    }
    // Every step falls in exactly one window.
    first = end;
  }
}

}  // namespace

// Each input's Machine indexes the moved-in sweeps, and its Sweeps map each point to one of that
// machine's sweeps. Every found change's At must be at least 1, since the sweep before it is read
// at At - 1.
History BuildHistory(std::vector<ArchivedMachine> machines, std::vector<std::vector<ArchivedSweep>> sweeps,
                     std::vector<SeriesInput> series, double alpha) {
  History history;
  history.Alpha = alpha;
  history.Machines = std::move(machines);
  history.Sweeps = std::move(sweeps);
  for (SeriesInput& input : series) {
    HistorySeries found{std::move(input), {}, {}};
    const std::vector<ArchivedSweep>& own = history.Sweeps[found.Input.Machine];
    const SeriesSteps steps = FindChanges(found.Input.Points, alpha);
    found.Noise = steps.Noise;
    for (const FoundChange& change : steps.Changes) {
      const ArchivedSweep& before = own[found.Input.Sweeps[change.At - 1]];
      const ArchivedSweep& after = own[found.Input.Sweeps[change.At]];
      // Fleet starts empty and is filled by GatherFleet once every series exists.
      found.Changes.push_back({change, after.Date, ChangedFacts(before, after), std::nullopt});
    }
    history.Series.push_back(std::move(found));
  }
  // Must run after all series are built, since it pools steps across machines.
  GatherFleet(history);
  return history;
}

namespace {

bool SameMachine(const ArchivedMachine& a, const ArchivedMachine& b) {
  return a.Label == b.Label && a.Cpu == b.Cpu && a.Cores == b.Cores && a.Arch == b.Arch;
}

}  // namespace

History BuildMachineHistory(const ArchivedMachine& machine, std::vector<ArchivedSweep> sweeps,
                            std::vector<SeriesInput> series, double alpha, const std::vector<KeptFleetStep>& fleet) {
  // One machine alone takes no step of the fleet's (that needs two): its own are all it finds.
  History history = BuildHistory({machine}, {std::move(sweeps)}, std::move(series), alpha);
  // Rebuilds each kept fleet step with members as indices into history.Machines; this machine is
  // index 0, and another member not yet known is appended with an empty sweep list so Machines and
  // Sweeps stay parallel.
  for (const KeptFleetStep& kept : fleet) {
    FleetChange step{kept.Date, {}, kept.ChangePercent};
    bool member = false;
    for (const ArchivedMachine& other : kept.Members) {
      if (SameMachine(other, machine)) {
        member = true;
        step.Machines.push_back(0);
        continue;
      }
      // The search starts at 1 because index 0 is this machine, which the branch above already
      // took.
      const auto known = std::find_if(history.Machines.begin() + 1, history.Machines.end(),
                                      [&](const ArchivedMachine& one) { return SameMachine(one, other); });
      // When nothing matches, known is end and the index is the old size, which is exactly where
      // the push below puts the machine.
      step.Machines.push_back(static_cast<size_t>(known - history.Machines.begin()));
      if (known == history.Machines.end()) {
        history.Machines.push_back(other);
        history.Sweeps.emplace_back();
      }
    }
    history.Fleet.push_back(std::move(step));
    if (member) {
      // Only this machine's own changes near the step are marked, and only when it was a member;
      // an unreadable date gives a window at 0.
      MarkMembers(history, history.Fleet.size() - 1, UtcSeconds(kept.Date).value_or(0));
    }
  }
  return history;
}

// Splits the points at each change into segments, each with its median level and a band around it.
std::vector<HistorySegment> SegmentsOf(const HistorySeries& series) {
  const std::vector<SeriesPoint>& points = series.Input.Points;
  std::vector<size_t> bounds{0};
  for (const HistoryChange& change : series.Changes) {
    bounds.push_back(change.Found.At);
  }
  bounds.push_back(points.size());
  std::vector<HistorySegment> segments;
  const double t = StudentCritical(0.05, series.Noise.Degrees);
  for (size_t index = 0; index + 1 < bounds.size(); ++index) {
    // A bound not after the previous one gives an empty range, which is skipped.
    if (bounds[index] >= bounds[index + 1]) {
      continue;
    }
    std::vector<double> levels;
    for (size_t point = bounds[index]; point < bounds[index + 1]; ++point) {
      levels.push_back(points[point].MedianMs);
    }
    const double level = Median(levels);
    // The band is multiplicative. With t = 2, log spread 0.05 and 4 points: reach = 2 * 0.05 *
    // sqrt(1.25) ≈ 0.112, so the band runs from level * 0.894 to level * 1.118.
    const double reach = t * series.Noise.LogSpread * std::sqrt(1 + 1 / static_cast<double>(levels.size()));
    segments.push_back({bounds[index], bounds[index + 1], level, level * std::exp(-reach), level * std::exp(reach)});
  }
  return segments;
}

namespace {

// The largest noise document read: a machine's series at every limit and
// phase are a few hundred bytes each.
constexpr size_t LargestNoiseText = 16 << 20;

// Returns "" and fills limit, phase and noise only on success; on any problem the outputs are left
// untouched. Every type is checked before any value is read.
std::string NoiseSeriesProblem(const nlohmann::json& one, const ArchivedMachine& identity, uint32_t& limit,
                               TimedPhase& phase, SeriesNoise& noise) {
  if (!one.is_object()) {
    return "a series that is not an object";
  }
  for (const char* key : {"machine", "cpu", "arch", "phase", "from"}) {
    if (!one.contains(key) || !one[key].is_string()) {
      return std::string("a series without the text '") + key + "'";
    }
  }
  for (const char* key : {"cores", "limit", "log_spread", "degrees_of_freedom"}) {
    if (!one.contains(key) || !one[key].is_number()) {
      return std::string("a series without the number '") + key + "'";
    }
  }
  const double cores = one["cores"].get<double>();
  const double rawLimit = one["limit"].get<double>();
  const double spread = one["log_spread"].get<double>();
  const double degrees = one["degrees_of_freedom"].get<double>();
  // Compares the JSON texts with the identity's strings, and cores as a double.
  if (one["machine"] != identity.Label || one["cpu"] != identity.Cpu || one["arch"] != identity.Arch ||
      cores != identity.Cores) {
    return "a series of another machine";
  }
  // The limit must be a whole number from 1 to 2147483647, so the cast below fits uint32_t.
  if (!(rawLimit >= 1 && rawLimit <= 2147483647 && rawLimit == std::floor(rawLimit)) ||
      !(spread >= 0 && spread <= 10) || !(degrees >= 1 && degrees <= 1e9)) {
    return "a series whose limit, spread or degrees of freedom is out of range";
  }
  const std::optional<TimedPhase> named = PhaseNamed(one["phase"].get<std::string>());
  if (!named) {
    return "a series of no phase";
  }
  limit = static_cast<uint32_t>(rawLimit);
  phase = *named;
  // Degrees are floored: 12.7 becomes 12.
  noise = {spread, std::floor(degrees), SeriesNoise::From::Sweeps};
  return "";
}

}  // namespace

std::string ReadNoiseText(const std::string& text, const ArchivedMachine& identity,
                          std::map<std::pair<uint32_t, TimedPhase>, SeriesNoise>& noise) {
  // Size is checked before parsing, so an oversized text is never parsed.
  if (text.size() > LargestNoiseText) {
    return "the noise of the machine's series is larger than any archive's";
  }
  nlohmann::json document;
  if (!ParseBoundedJson(text, document).empty() || !document.is_object() || !document.contains("format") || document["format"] != "sievebench-noise/1" ||
      !document.contains("series") || !document["series"].is_array()) {
    return "not the noise of a machine's series (sievebench-noise/1)";
  }
  for (const nlohmann::json& one : document["series"]) {
    uint32_t limit = 0;
    TimedPhase phase = TimedPhase::Total;
    SeriesNoise series;
    if (std::string problem = NoiseSeriesProblem(one, identity, limit, phase, series); !problem.empty()) {
      return problem;
    }
    // A later series at the same limit and phase replaces an earlier one. If a series fails, those
    // before it stay written into `noise`.
    noise[{limit, phase}] = series;
  }
  return "";
}

// The pointers stay valid only while series.Changes is neither resized nor destroyed.
std::vector<const HistoryChange*> OwnChanges(const HistorySeries& series) {
  std::vector<const HistoryChange*> own;
  for (const HistoryChange& change : series.Changes) {
    if (!change.Fleet) {
      own.push_back(&change);
    }
  }
  return own;
}

namespace {

// The first of the texts an archive keeps in columns of their own that
// holds a NUL character ("\u0000" in the file), or "": a database text is
// no place for one (PostgreSQL refuses it, SQLite would cut it short).
std::string TextWithNul(const SweepResult& result) {
  const auto nul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
  if (nul(result.Label) || nul(result.Host.Cpu) || nul(result.Host.Arch)) {
    return "the machine's label, cpu or arch";
  }
  for (const RunRecord& run : result.Runs) {
    if (nul(run.Variant) || nul(run.Problems)) {
      return "a run's variant or problems";
    }
  }
  return "";
}

}  // namespace

// Steps run in order: parse, then date, then NUL characters, each only if the step before found
// nothing. A malformed file gets exactly one problem; otherwise problems is replaced by
// FindTampering's list, empty for Sound.
FileCheck CheckArchivable(const std::string& text, SweepResult& result, std::vector<std::string>& problems) {
  std::string problem = ReadResultText(text, result);
  if (problem.empty() && !UtcSeconds(result.Date)) {
    problem = "date: '" + result.Date + "' is not a UTC date as a sweep writes it (2026-12-08T21:00:00Z)";
  }
  if (const std::string where = problem.empty() ? TextWithNul(result) : ""; !where.empty()) {
    problem = where + " holds a NUL character";
  }
  if (!problem.empty()) {
    problems = {problem};
    return FileCheck::Malformed;
  }
  problems = FindTampering(result);
  return problems.empty() ? FileCheck::Sound : FileCheck::Tampered;
}
