// SPDX-License-Identifier: MIT
// The comparison's decisions, made once: which phases are long enough to
// compare, which changes are significant, what the geometric means cover,
// and what the reader must be warned of.
#include "results/comparison.h"

#include "results/sequence.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>

#include "results/conditions.h"
#include "results/report.h"
#include "results/shift.h"
#include "results/statistics.h"
#include "results/sweep_noise.h"
#include "results/variants.h"

// A file's counts are worked out once a limit (its reader bounds how many
// limits a file has), not once a run.
std::vector<std::string> FindTampering(const SweepResult& result) {
  // Collects, for each valid run, the problems CheckCounts finds against the counts expected at
  // that run's limit. Invalid runs are skipped, so their counts are never checked here. Each
  // problem is prefixed with where it was found, such as "limit 1000, run 3: ".
  std::vector<std::string> problems;
  std::map<uint32_t, ExpectedCounts> expected;
  for (const RunRecord& run : result.Runs) {
    if (!run.Valid) {
      continue;
    }
    // try_emplace inserts a default ExpectedCounts only for a limit not yet seen, and isNew
    // reports that. ExpectedCountsOf therefore runs once per distinct limit, and every later run
    // of that limit reuses the cached counts.
    auto [counts, isNew] = expected.try_emplace(run.Limit);
    if (isNew) {
      counts->second = ExpectedCountsOf(run.Limit);
    }
    const std::string where = "limit " + std::to_string(run.Limit) + ", run " + std::to_string(run.Run) + ": ";
    for (const std::string& problem : CheckCounts(run.Values, counts->second)) {
      problems.push_back(where + problem);
    }
  }
  return problems;
}

// A column's name starts as its result's label. Where more than one file shares that label (each
// count includes the file itself, hence > 1), the file name is appended. If the file name is also
// shared among those same-label files, the whole path is appended instead. Example: two files
// labelled "x" at a/r.json and b/r.json become "x (a/r.json)" and "x (b/r.json)".
void NameFiles(std::vector<ComparedFile>& files) {
  auto count = [&](auto same) {
    return std::count_if(files.begin(), files.end(), same);
  };
  for (ComparedFile& file : files) {
    const std::string base = std::filesystem::path(file.Path).filename().string();
    file.Name = file.Result.Label;
    if (count([&](const ComparedFile& other) { return other.Result.Label == file.Result.Label; }) > 1) {
      const bool baseShared = count([&](const ComparedFile& other) {
                                return other.Result.Label == file.Result.Label &&
                                       std::filesystem::path(other.Path).filename().string() == base;
                              }) > 1;
      file.Name += " (" + (baseShared ? file.Path : base) + ")";
    }
  }
}

std::string FewestTicksText() {
  char text[16];
  // %g prints the shortest form of the threshold, with no trailing zeros, so it reads naturally
  // inside the too-short note.
  std::snprintf(text, sizeof text, "%g", FewestTicks);
  return text;
}

namespace {

std::string TooShortNote() {
  return "too short: a median under " + FewestTicksText() + " timer ticks";
}

// Whether a column shows this run: every run, or its variant's.
bool Shows(const ComparedFile& file, const RunRecord& run) {
  return OfVariant(run, file.Variant);
}

// The limits each column has measured valid runs of, in ascending order.
std::set<uint32_t> MeasuredLimits(const ComparedFile& file) {
  std::set<uint32_t> limits;
  for (const RunRecord& run : file.Result.Runs) {
    if (run.Valid && !run.Warmup && Shows(file, run)) {
      limits.insert(run.Limit);
    }
  }
  return limits;
}

void AddNote(Cell& cell, const std::string& note) {
  // Notes pile up on a cell, separated by "; ", so a later note never overwrites an earlier one.
  cell.Note += (cell.Note.empty() ? "" : "; ") + note;
}

// Summarises one column's times at one limit and phase. With no times the cell keeps Runs = 0 and
// no median, which CompareWithBaseline reads as "nothing to compare".
Cell Describe(const std::vector<double>& times, double resolution) {
  Cell cell;
  cell.Runs = times.size();
  if (times.empty()) {
    AddNote(cell, "no valid run of this limit");
    return cell;
  }
  const Spread spread = SpreadOf(times);
  cell.MedianMs = spread.Median;
  cell.MinMs = spread.Min;
  cell.MaxMs = spread.Max;
  // MedianInterval gives none for fewer than six runs. The cell then carries a note, and
  // CompareFiles raises IntervalsMissing.
  cell.MedianInterval = MedianInterval(times);
  if (!cell.MedianInterval) {
    AddNote(cell, "no interval: fewer than 6 runs");
  }
  // A median under FewestTicks timer steps is flagged. With a 1 ms timer step, a median must reach
  // FewestTicks ms to be compared at all.
  cell.TooShort = cell.MedianMs < FewestTicks * resolution;
  return cell;
}

bool SameSweep(const ComparedFile& a, const ComparedFile& b) {
  // Two columns are runs of one sweep only when both name a variant and both came from the same
  // input file (Origin, set by VariantColumns). Only then can their runs be paired round by round.
  return !a.Variant.empty() && !b.Variant.empty() && a.Origin == b.Origin;
}

// Shifts are in log units. expm1 times 100 turns one into a percentage, so a shift of 0.0953 reads
// as +10 %. Without an interval, the low and high percentages are left unset.
void SetChange(Cell& cell, const ShiftEstimate& shift) {
  cell.ChangePercent = std::expm1(shift.Estimate) * 100;
  if (shift.Interval95) {
    cell.ChangeLowPercent = std::expm1(shift.Interval95->Low) * 100;
    cell.ChangeHighPercent = std::expm1(shift.Interval95->High) * 100;
  }
}

// A sweep made with --until stopped when its sequences were decided: its
// cells are read as those sequences, which hold however early it stopped.
void CompareSequence(Cell& cell, const std::vector<std::pair<uint32_t, double>>& ratios, double alpha,
                     double untilPercent) {
  // The confidence sequence replaces the signed-rank test. Its verdict also records the round at
  // which the sweep was decided and whether the change fell within the --until percentage.
  const SequenceVerdict verdict = FollowSequence(ratios, alpha, untilPercent);
  cell.Test = "confidence-sequence";
  cell.Pairs = verdict.Pairs;
  cell.ChangePercent = std::expm1(verdict.Estimate) * 100;
  if (verdict.Band) {
    cell.ChangeLowPercent = std::expm1(verdict.Band->Low) * 100;
    cell.ChangeHighPercent = std::expm1(verdict.Band->High) * 100;
  }
  cell.PValue = verdict.P;
  cell.DecidedRound = verdict.DecidedRound;
  cell.Within = verdict.Within;
  cell.UntilPercent = untilPercent;
}

// Two variants of one sweep: the log ratio of each round's pair of runs.
// Returns false when no round has both.
bool ComparePaired(Cell& cell, const ComparedFile& file, const ComparedFile& baseline, uint32_t limit,
                   TimedPhase phase, double alpha) {
  // PairedRatios gives one log ratio per round in which both variants ran at this limit and phase.
  // A false return tells the caller to fall back to the unpaired test.
  const std::vector<std::pair<uint32_t, double>> byRound = PairedRatios(
      file.Result.Runs, file.Variant, baseline.Variant, limit, phase, TimerResolution(file.Result.Conditions));
  if (byRound.empty()) {
    return false;
  }
  // A sweep recorded with an --until percentage stopped early by its own rule. Such a sweep is
  // read through the confidence sequence, never through signed-rank, because only the sequence
  // holds under that stopping.
  if (const std::optional<double> until = file.Result.Options ? file.Result.Options->UntilPercent : std::nullopt) {
    CompareSequence(cell, byRound, alpha, *until);
    return true;
  }
  std::vector<double> ratios;
  ratios.reserve(byRound.size());
  for (const auto& [round, ratio] : byRound) {
    ratios.push_back(ratio);
  }
  cell.Test = "signed-rank";
  cell.Pairs = ratios.size();
  SetChange(cell, *PairedShift(ratios));
  cell.PValue = SignedRankP(ratios);
  return true;
}

// A column's noise of a level at this limit and phase: its machine's
// archived history's, else its own halves' (h^2 / 4 with one degree of
// freedom), else none.
std::optional<LevelNoise> NoiseOfColumn(const ComparedFile& file, uint32_t limit, TimedPhase phase,
                                        const std::vector<double>& times, bool& archived) {
  // `archived` is only ever set here, never cleared. CompareUnpaired shares one flag across both
  // columns' calls, so it ends true if either column's machine has an archived history.
  if (const auto found = file.ArchiveNoise.find({limit, phase}); found != file.ArchiveNoise.end()) {
    archived = true;
    // The archive stores a log spread, and a level's noise is kept as a variance, so the spread is
    // squared. A spread of 0.02 becomes a variance of 0.0004.
    return LevelNoise{found->second.LogSpread * found->second.LogSpread, found->second.Degrees};
  }
  const std::optional<double> halves = HalvesShift(times, TimerResolution(file.Result.Conditions));
  if (!halves) {
    return std::nullopt;
  }
  // The halves' log shift h becomes a variance of h^2 / 4 with one degree of freedom. A halves
  // shift of 0.02 gives 0.0001.
  return LevelNoise{*halves * *halves / 4, 1};
}

// Separate sweeps: the rank-sum test and the shift of log times, held
// against the noise between sweeps: each file's own halves', or, where an
// archive knows the machine, its history's. A whole sweep's offset moves
// every cell of a column, so the history's test is bounded over the
// `family` cells of the column that take it (Bonferroni): two sweeps of a
// steady machine then call no cell at all, not one in twenty. `own` and
// `base` are the two columns' times in the order they ran.
void CompareUnpaired(Cell& cell, const ComparedFile& ownFile, const std::vector<double>& own,
                     const ComparedFile& baseFile, const std::vector<double>& base, uint32_t limit,
                     TimedPhase phase, double alpha, size_t family) {
  // The cell's p-value is the larger of the rank-sum p and the between-sweeps p. A cell is
  // therefore significant only when both the runs and the noise between sweeps reject "no change".
  // When either column has no noise estimate, only the rank-sum p stands.
  cell.Test = "rank-sum";
  const double ownTick = TimerResolution(ownFile.Result.Conditions);
  const double baseTick = TimerResolution(baseFile.Result.Conditions);
  const ShiftEstimate shift = *UnpairedShift(LogTimes(own, ownTick), LogTimes(base, baseTick));
  SetChange(cell, shift);
  cell.PValue = MannWhitneyP(own, base);
  bool archived = false;
  const std::optional<LevelNoise> ownNoise = NoiseOfColumn(ownFile, limit, phase, own, archived);
  const std::optional<LevelNoise> baseNoise = NoiseOfColumn(baseFile, limit, phase, base, archived);
  if (!ownNoise || !baseNoise) {
    return;
  }
  // Halves alone keep their own test, of two degrees of freedom.
  const auto cells = static_cast<double>(std::max<size_t>(family, 1));
  // With archive noise, alpha is divided by the column's family size and the p-value multiplied by
  // it (capped at 1). A family of 4 turns a p of 0.01 into 0.04. Without archive noise, both
  // columns' raw halves shifts are passed again, unbounded.
  const BetweenSweeps between =
      archived ? BetweenSweepsTest(shift.Estimate, *ownNoise, *baseNoise, alpha / cells)
               : BetweenSweepsTest(shift.Estimate, *HalvesShift(own, ownTick), *HalvesShift(base, baseTick), alpha);
  // BetweenSweepsPercent is the smallest change that the noise between sweeps would let through,
  // shown as a percentage.
  cell.BetweenSweepsPercent = std::expm1(between.SmallestLogChange) * 100;
  cell.BetweenSweepsFrom = archived ? "archive" : "halves";
  cell.PValue = std::max(*cell.PValue, archived ? std::min(1.0, cells * between.P) : between.P);
}

// Sets the cell of column `file` against the baseline's; `times` holds each
// column's times of this limit and phase, in the order they ran.
void CompareWithBaseline(Cell& cell, const Cell& baselineCell, const std::vector<ComparedFile>& files, size_t file,
                         const std::vector<std::vector<double>>& times, uint32_t limit, TimedPhase phase,
                         double alpha, size_t family) {
  // The checks run in a fixed order. A column with no runs gets no comparison and no extra note. A
  // baseline with no runs gets a note on this cell. A too-short median on either side marks this
  // cell too short, so it is never tested. Only then is a p-value set.
  if (cell.Runs == 0) {
    return;
  }
  if (baselineCell.Runs == 0) {
    AddNote(cell, "the baseline has no valid run of this limit");
    return;
  }
  if (cell.TooShort || baselineCell.TooShort) {
    cell.TooShort = true;
    AddNote(cell, TooShortNote());
    return;
  }
  // Paired comparison is tried only for variants of the baseline's own sweep. If no round holds
  // both variants, the unpaired test runs after all.
  if (!SameSweep(files[file], files[0]) || !ComparePaired(cell, files[file], files[0], limit, phase, alpha)) {
    CompareUnpaired(cell, files[file], times[file], files[0], times[0], limit, phase, alpha, family);
  }
  cell.Significant = *cell.PValue < alpha;
}

// `families` holds, per column, how many of its cells take the history's
// test of the noise between sweeps (none on a first count).
std::vector<ComparisonRow> CompareRows(const std::vector<ComparedFile>& files, double alpha,
                                       const std::vector<size_t>& families) {
  // The rows cover the union of all columns' measured limits, each with every phase. A column that
  // never ran a limit still gets a cell there, noted by Describe.
  std::set<uint32_t> limits;
  for (const ComparedFile& file : files) {
    const std::set<uint32_t> own = MeasuredLimits(file);
    limits.insert(own.begin(), own.end());
  }
  std::vector<ComparisonRow> rows;
  for (const uint32_t limit : limits) {
    for (const TimedPhase phase : AllPhases) {
      std::vector<std::vector<double>> times;
      times.reserve(files.size());
      for (const ComparedFile& file : files) {
        times.push_back(TimesInOrder(file.Result, file.Variant, limit, phase));
      }
      // Column 0 is always the baseline. It is described but never compared, so its cells carry no
      // p-value or change.
      ComparisonRow row{limit, phase, {}};
      for (size_t file = 0; file < files.size(); ++file) {
        row.Cells.push_back(Describe(times[file], TimerResolution(files[file].Result.Conditions)));
        if (file == 0) {
          AddNote(row.Cells[0], "baseline");
          if (row.Cells[0].TooShort) {
            AddNote(row.Cells[0], TooShortNote());
          }
        } else {
          CompareWithBaseline(row.Cells[file], row.Cells[0], files, file, times, limit, phase, alpha, families[file]);
        }
      }
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

// Averages the log ratio of this column's median to the baseline's over the rows of this phase
// that got a change. Cells skipped as empty or too short are left out. Ratios of 1.1 and 0.9 give
// a mean log of −0.005, so a −0.50 % change.
GeomeanCell GeomeanOf(const std::vector<ComparisonRow>& rows, TimedPhase phase, size_t file) {
  GeomeanCell cell;
  double logSum = 0;
  for (const ComparisonRow& row : rows) {
    const Cell& own = row.Cells[file];
    if (row.Phase != phase || !own.ChangePercent) {
      continue;
    }
    cell.Limits.push_back(row.Limit);
    logSum += std::log(own.MedianMs / row.Cells[0].MedianMs);
    const bool significant = own.Significant.value_or(false);
    // Counts the limits with a significant slowdown and a significant speedup, to judge the
    // geomean's direction below.
    cell.SlowerLimits += significant && *own.ChangePercent > 0 ? size_t{1} : size_t{0};
    cell.FasterLimits += significant && *own.ChangePercent < 0 ? size_t{1} : size_t{0};
  }
  if (cell.Limits.empty()) {
    return cell;
  }
  cell.ChangePercent = std::expm1(logSum / static_cast<double>(cell.Limits.size())) * 100;
  const size_t with = *cell.ChangePercent > 0 ? cell.SlowerLimits : cell.FasterLimits;
  const size_t against = *cell.ChangePercent > 0 ? cell.FasterLimits : cell.SlowerLimits;
  // The geomean is significant only when more than half of its limits are significant in its own
  // direction and none go the other way. With 5 limits and a positive geomean, 3 significantly
  // slower and 0 faster gives 6 > 5, so it is significant; 2 slower are not enough.
  cell.Significant = *cell.ChangePercent != 0 && 2 * with > cell.Limits.size() && against == 0;
  return cell;
}

std::string LimitList(const std::set<uint32_t>& limits) {
  std::string list;
  for (const uint32_t limit : limits) {
    list += (list.empty() ? "" : ", ") + std::to_string(limit);
  }
  // An empty set prints as "none", so the warning still reads as a sentence.
  return list.empty() ? "none" : list;
}

// One warning for all the pairs of sample sizes that cannot reach p < alpha.
std::optional<std::string> TooFewRunsWarning(const Comparison& comparison) {
  // Groups compared cells by their sample sizes: (own runs, baseline runs), or (pairs, 0) for the
  // signed-rank test. Each group names the columns that cannot reach alpha however large their
  // change. Any other test, the confidence sequence included, is judged by SmallestP on the two
  // run counts.
  std::map<std::pair<size_t, size_t>, std::set<std::string>> pairs;
  for (const ComparisonRow& row : comparison.Rows) {
    for (size_t file = 1; file < row.Cells.size(); ++file) {
      const Cell& cell = row.Cells[file];
      // Paired rounds, keyed with 0 runs against: 2 / 2^n when every ratio leans one way.
      const bool paired = cell.Test == "signed-rank";
      // With n pairs all leaning one way, the exact signed-rank p is 2 / 2^n, so 4 pairs give
      // 0.125. n is capped at 60 so the exponent stays small.
      const double smallest = paired ? std::ldexp(2.0, -static_cast<int>(std::min<size_t>(cell.Pairs, 60)))
                                     : SmallestP(cell.Runs, row.Cells[0].Runs);
      if (cell.PValue && smallest >= comparison.Alpha) {
        pairs[{paired ? cell.Pairs : cell.Runs, paired ? 0 : row.Cells[0].Runs}].insert(comparison.Files[file].Name);
      }
    }
  }
  if (pairs.empty()) {
    return std::nullopt;
  }
  std::string sizes;
  for (const auto& [sizesPair, names] : pairs) {
    std::string who;
    size_t shown = 0;
    for (const std::string& name : names) {
      // At most three names are listed, in the set's sorted order. With five names, the last two
      // show as "and 2 more".
      who += shown++ < 3 ? std::string(who.empty() ? "" : ", ") + name : "";
    }
    if (names.size() > 3) {
      who += " and " + std::to_string(names.size() - 3) + " more";
    }
    sizes += std::string(sizes.empty() ? "" : "; ") + std::to_string(sizesPair.first) +
             (sizesPair.second == 0 ? " paired rounds" : " runs against " + std::to_string(sizesPair.second)) + " (" +
             who + ")";
  }
  // RunsNeededPerSide gives the run count at which this alpha becomes reachable, and the warning
  // suggests it as --repeat.
  const size_t needed = RunsNeededPerSide(comparison.Alpha);
  char alpha[32];
  std::snprintf(alpha, sizeof alpha, "%g", comparison.Alpha);
  return "too few runs to tell a change from noise: with " + sizes + " no change can reach p < " + alpha + "; " +
         std::to_string(needed) + " measured runs a side are needed (sievebench-sweep --repeat " +
         std::to_string(needed) + ")";
}

std::vector<std::string> LimitWarnings(const std::vector<ComparedFile>& files) {
  std::vector<std::string> warnings;
  const std::set<uint32_t> baseline = MeasuredLimits(files[0]);
  for (size_t file = 1; file < files.size(); ++file) {
    const std::set<uint32_t> own = MeasuredLimits(files[file]);
    // Any difference in measured limits is warned about, because GeomeanOf averages only over the
    // limits where both columns have a change.
    if (own != baseline) {
      warnings.push_back(files[file].Name + " ran the limits " + LimitList(own) + " and " + files[0].Name + " " +
                         LimitList(baseline) + ": its geomeans cover only the limits both ran");
    }
  }
  return warnings;
}

std::vector<std::string> InvalidRunNotes(const std::vector<ComparedFile>& files) {
  std::vector<std::string> notes;
  for (const ComparedFile& file : files) {
    for (const RunRecord& run : file.Result.Runs) {
      // Only the runs a column shows are listed, so a variant column notes just its own variant's
      // invalid runs.
      if (!run.Valid && Shows(file, run)) {
        notes.push_back(file.Name + ": limit " + std::to_string(run.Limit) + ", run " + std::to_string(run.Run) +
                        " is invalid (" + run.Problems + ") and left out");
      }
    }
  }
  return notes;
}

std::string Shown(const std::optional<std::string>& value) {
  return value ? *value : "unknown";
}

std::string Number(const std::optional<double>& value, const char* format) {
  if (!value) {
    // "?" marks one missing side of a pair, such as an unknown starting load average. "unknown" is
    // kept for a whole field.
    return "?";
  }
  char text[32];
  std::snprintf(text, sizeof text, format, *value);
  return text;
}

std::string Build(const ProgramInfo& program) {
  // Prefers the first 12 characters of the program's SHA-256, and falls back to its size in bytes.
  return program.Sha256 ? "sha256 " + program.Sha256->substr(0, 12) : std::to_string(program.SizeBytes) + " bytes";
}

}  // namespace

std::vector<std::string> ConditionWarnings(const std::vector<ComparedFile>& files) {
  std::vector<std::string> warnings;
  const ComparedFile& base = files[0];
  for (size_t file = 1; file < files.size(); ++file) {
    const ComparedFile& other = files[file];
    // Variants of one sweep ran on one machine, where their CPUs say something.
    const ConditionScope scope = SameSweep(base, other) ? ConditionScope::OneMachine : ConditionScope::Machines;
    for (const ConditionChange& change : ChangedConditions(base.Result.Conditions, other.Result.Conditions, scope)) {
      warnings.push_back(change.Sentence(change, base.Name, other.Name));
    }
    const ProgramInfo& a = base.Result.Program;
    const ProgramInfo& b = other.Result.Program;
    // Builds are compared by hash only when both files record one. Otherwise their sizes are
    // compared, which misses two different builds of the same size.
    if (a.Sha256 && b.Sha256 ? *a.Sha256 != *b.Sha256 : a.SizeBytes != b.SizeBytes) {
      warnings.push_back(other.Name + " ran another build of the benchmark than " + base.Name + " (" +
                         Build(b) + " against " + Build(a) +
                         "): the times compare builds too");
    }
  }
  return warnings;
}

std::vector<std::string> MachineFieldLabels() {
  // The order of these 18 labels must match MachineFieldValues field for field. MachineFieldCounts
  // pairs them by index.
  return {"cpu",        "cores",    "memory",   "arch",           "os",           "kernel",
          "huge pages", "file system", "priority", "governor", "boost", "virtualization",
          "load average", "power",  "cpu affinity", "timer step",   "page policy", "benchmark"};
}

std::vector<std::string> MachineFieldValues(const SweepResult& result) {
  const Machine& host = result.Host;
  const RunConditions& conditions = result.Conditions;
  char memory[32];
  // Bytes are shown in GiB with one decimal, so 17179869184 bytes read "16.0 GiB".
  std::snprintf(memory, sizeof memory, "%.1f GiB", static_cast<double>(host.MemoryBytes) / (1024.0 * 1024 * 1024));
  // Shows "start → end" when either end of the load average is known, with "?" for the missing
  // one. With neither known, it shows "unknown".
  const std::string load = conditions.LoadAverageStart || conditions.LoadAverageEnd
                               ? Number(conditions.LoadAverageStart, "%.2f") + " \u2192 " +
                                     Number(conditions.LoadAverageEnd, "%.2f")
                               : "unknown";
  return {host.Cpu,
          std::to_string(host.Cores),
          memory,
          host.Arch,
          host.Os,
          host.Kernel,
          Shown(host.HugePages),
          Shown(conditions.FileSystem),
          Shown(conditions.Priority),
          Shown(conditions.Governor),
          conditions.Boost ? (*conditions.Boost ? "on" : "off") : "unknown",
          Shown(conditions.Virtualization),
          load,
          Shown(conditions.PowerSource),
          Shown(conditions.CpuAffinity),
          TimerStep(conditions),
          Shown(conditions.PagePolicy),
          Build(result.Program)};
}

std::vector<ValueCounts> MachineFieldCounts(const std::vector<ComparedFile>& files) {
  const size_t fields = MachineFieldLabels().size();
  // For each field, counts how many files show each value. The values are then sorted with the
  // most common first. Because stable_sort keeps the map's ascending value order among ties, the
  // listing is the same on every run.
  std::vector<std::map<std::string, size_t>> counted(fields);
  for (const ComparedFile& file : files) {
    const std::vector<std::string> values = MachineFieldValues(file.Result);
    for (size_t field = 0; field < fields; ++field) {
      ++counted[field][values[field]];
    }
  }
  std::vector<ValueCounts> counts;
  for (const auto& field : counted) {
    ValueCounts values(field.begin(), field.end());
    std::stable_sort(values.begin(), values.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    counts.push_back(std::move(values));
  }
  return counts;
}

// A file with fewer than two variants stays one column as it is. Otherwise it is split into one
// column per variant. Each such column carries its variant's name, program and hash, and the index
// of its file as Origin, which SameSweep compares. A lone file's variants are named bare,
// otherwise as "file:variant".
std::vector<ComparedFile> VariantColumns(std::vector<ComparedFile> files) {
  std::vector<ComparedFile> columns;
  for (size_t origin = 0; origin < files.size(); ++origin) {
    const ComparedFile& file = files[origin];
    if (file.Result.Variants.size() < 2) {
      columns.push_back(file);
      continue;
    }
    for (const Variant& variant : file.Result.Variants) {
      ComparedFile column = file;
      column.Variant = variant.Name;
      column.Origin = origin;
      column.Name = files.size() == 1 ? variant.Name : file.Name + ":" + variant.Name;
      column.Result.Program.Path = variant.Program;
      if (variant.Sha256) {
        column.Result.Program.Sha256 = variant.Sha256;
      }
      // What the variant's own keys changed is its own; files from before
      // they were recorded keep the sweep's.
      RunConditions& conditions = column.Result.Conditions;
      conditions.FileSystem = variant.FileSystem ? variant.FileSystem : conditions.FileSystem;
      conditions.CpuAffinity = variant.CpuAffinity ? variant.CpuAffinity : conditions.CpuAffinity;
      conditions.PagePolicy = variant.PagePolicy ? variant.PagePolicy : conditions.PagePolicy;
      columns.push_back(std::move(column));
    }
  }
  return columns;
}

// A variant of a sweep that ran under other conditions than the first, in
// what its keys change: its compared cells carry a footnote that says so,
// since their change is partly that of the conditions.
static void MarkVariantConditions(const std::vector<ComparedFile>& files, Comparison& comparison) {
  // Only variant columns of the baseline's own sweep are checked. Each footnote is numbered by its
  // 1-based position, the list's size right after the push. Only cells that were given a change
  // carry it.
  for (size_t file = 1; file < files.size(); ++file) {
    if (!SameSweep(files[file], files[0])) {
      continue;
    }
    std::string differs;
    for (const ConditionChange& change :
         ChangedConditions(files[0].Result.Conditions, files[file].Result.Conditions, ConditionScope::OneMachine)) {
      differs += (differs.empty() ? "" : ", ") + change.Name + " " + change.Is + " against " + change.Was;
    }
    const ProgramInfo& base = files[0].Result.Program;
    const ProgramInfo& own = files[file].Result.Program;
    // Unlike ConditionWarnings, a build difference is noted here only when both hashes are known.
    if (base.Sha256 && own.Sha256 && *base.Sha256 != *own.Sha256) {
      differs += (differs.empty() ? "" : ", ") + std::string("another build of the benchmark");
    }
    if (differs.empty()) {
      continue;
    }
    comparison.Footnotes.push_back(files[file].Name + " against " + files[0].Name + ": " + differs);
    for (ComparisonRow& row : comparison.Rows) {
      if (row.Cells[file].ChangePercent) {
        row.Cells[file].Footnote = comparison.Footnotes.size();
      }
    }
  }
}

// Each column's own noise: halves that differ, and drift.
static std::vector<std::string> OwnNoiseWarnings(const std::vector<ComparedFile>& files, double alpha) {
  // Halves warnings are added to every column's drift warnings as soon as any column is a sweep
  // separate from the baseline's. Unpaired cells lean on halves noise wherever no archive is
  // known.
  bool separate = false;
  for (size_t file = 1; file < files.size(); ++file) {
    separate = separate || !SameSweep(files[file], files[0]);
  }
  std::vector<std::string> warnings;
  for (const ComparedFile& file : files) {
    std::vector<std::string> own = DriftWarnings(file.Result, file.Variant, file.Name);
    if (separate) {
      const std::vector<std::string> halves = HalvesWarnings(file.Result, file.Variant, file.Name, alpha);
      own.insert(own.end(), halves.begin(), halves.end());
    }
    warnings.insert(warnings.end(), own.begin(), own.end());
  }
  return warnings;
}

Comparison CompareFiles(std::vector<ComparedFile> named, double alpha) {
  std::vector<ComparedFile> files = VariantColumns(std::move(named));
  Comparison comparison;
  comparison.Alpha = alpha;
  // The cells of each column that take the history's test, counted on a
  // first pass, bound it on the second.
  std::vector<size_t> families(files.size(), 0);
  // The first pass runs with empty families only to count each column's cells that take the
  // history's test. The second pass bounds each such cell by that count, so the two passes must
  // see the same columns.
  for (const ComparisonRow& row : CompareRows(files, alpha, families)) {
    for (size_t file = 0; file < row.Cells.size(); ++file) {
      families[file] += row.Cells[file].BetweenSweepsFrom == "archive" ? 1u : 0u;
    }
  }
  comparison.Rows = CompareRows(files, alpha, families);
  MarkVariantConditions(files, comparison);
  for (const TimedPhase phase : AllPhases) {
    // The geomean row gets an empty first cell for the baseline, so its cells line up with the
    // columns.
    GeomeanRow row{phase, {GeomeanCell{}}};
    for (size_t file = 1; file < files.size(); ++file) {
      row.Cells.push_back(GeomeanOf(comparison.Rows, phase, file));
    }
    comparison.Geomeans.push_back(std::move(row));
  }
  for (const ComparisonRow& row : comparison.Rows) {
    for (const Cell& cell : row.Cells) {
      comparison.IntervalsMissing = comparison.IntervalsMissing || (cell.Runs > 0 && !cell.MedianInterval);
      comparison.HalvesOnly = comparison.HalvesOnly || cell.BetweenSweepsFrom == "halves";
    }
  }
  comparison.InvalidRuns = InvalidRunNotes(files);
  // The files are moved into the comparison before the warnings are built, because
  // TooFewRunsWarning reads the column names from comparison.Files.
  comparison.Files = std::move(files);
  if (const auto tooFew = TooFewRunsWarning(comparison)) {
    comparison.Warnings.push_back(*tooFew);
  }
  for (auto* source : {LimitWarnings, ConditionWarnings}) {
    const std::vector<std::string> warnings = source(comparison.Files);
    comparison.Warnings.insert(comparison.Warnings.end(), warnings.begin(), warnings.end());
  }
  const std::vector<std::string> own = OwnNoiseWarnings(comparison.Files, alpha);
  comparison.Warnings.insert(comparison.Warnings.end(), own.begin(), own.end());
  return comparison;
}

// Returns a pointer into the comparison's Total row, so it must not outlive the comparison. It is
// null when no Total row exists.
const GeomeanCell* TotalGeomean(const Comparison& comparison, size_t file) {
  for (const GeomeanRow& row : comparison.Geomeans) {
    if (row.Phase == TimedPhase::Total) {
      return &row.Cells[file];
    }
  }
  return nullptr;
}

std::vector<size_t> SignificantlySlower(const Comparison& comparison, double percent) {
  std::vector<size_t> slower;
  for (size_t file = 1; file < comparison.Files.size(); ++file) {
    const GeomeanCell* total = TotalGeomean(comparison, file);
    // A column is listed only when its total geomean is significant and slower by strictly more
    // than `percent`.
    if (total->Significant && total->ChangePercent && *total->ChangePercent > percent) {
      slower.push_back(file);
    }
  }
  return slower;
}

std::vector<size_t> RankedByTotal(const Comparison& comparison) {
  std::vector<size_t> order(comparison.Files.size());
  for (size_t file = 0; file < order.size(); ++file) {
    order[file] = file;
  }
  // The baseline ranks as a 0 % change. The comparator puts every column with a geomean change
  // before those without. stable_sort keeps the columns without one in their original order at the
  // end. Changes of −5 %, none and +3 % rank as −5 %, baseline, +3 %, none.
  auto key = [&](size_t file) -> std::optional<double> {
    return file == 0 ? std::optional(0.0) : TotalGeomean(comparison, file)->ChangePercent;
  };
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const auto left = key(a);
    const auto right = key(b);
    return left && (!right || *left < *right);
  });
  return order;
}
