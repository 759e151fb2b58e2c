// SPDX-License-Identifier: MIT
// Statistics of the sweep, kept apart from its process handling so they can
// be checked on made-up runs.
#include "results/statistics.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numeric>

#include "results/phases.h"
#include "results/variants.h"

void SortValues(std::vector<double>& values) {
  std::sort(values.data(), values.data() + values.size());
}

// For 4 values the middle index is 2, giving the mean of the values at 1 and 2; for 5 values it is
// the value at 2 alone.
double MedianOfSorted(const std::vector<double>& sorted) {
  const size_t middle = sorted.size() / 2;
  return sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

double Median(std::vector<double> values) {
  SortValues(values);
  return MedianOfSorted(values);
}

Spread SpreadOf(std::vector<double> values) {
  Spread spread;
  if (values.empty()) {
    return spread;
  }
  SortValues(values);
  spread.Median = MedianOfSorted(values);
  spread.Mean = std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
  // The deviation divides by n - 1, so a single value leaves StdDev at its default.
  if (values.size() > 1) {
    double squares = 0;
    for (const double value : values) {
      squares += (value - spread.Mean) * (value - spread.Mean);
    }
    spread.StdDev = std::sqrt(squares / static_cast<double>(values.size() - 1));
  }
  spread.Min = values.front();
  spread.Max = values.back();
  return spread;
}

double Percentile(std::vector<double> values, double percent) {
  if (values.empty()) {
    return 0;
  }
  SortValues(values);
  // For 10 values at 95 percent the rank is ceil(9.5) = 10, the largest. At 0 percent the rank is
  // 0, which the clamp raises to 1, the smallest.
  const auto rank = static_cast<size_t>(std::ceil(percent / 100 * static_cast<double>(values.size())));
  return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

static bool Measured(const RunRecord& run) {
  return !run.Warmup && run.Valid;
}

// Each variant's limits, in the order they first appear: a sweep's own
// order, one group per limit for a sweep without variants.
struct Group {
  std::string Variant;
  uint32_t Limit = 0;

  bool operator==(const Group&) const = default;
  bool Holds(const RunRecord& run) const { return run.Limit == Limit && VariantOf(run) == Variant; }
};

// For each variant in turn, its limits come in the order its runs first show them. The find keeps
// each pair once, at a cost that grows with the runs times the groups.
static std::vector<Group> GroupsInOrder(const std::vector<RunRecord>& runs) {
  std::vector<Group> groups;
  for (const std::string& variant : VariantsInOrder(runs)) {
    for (const RunRecord& run : runs) {
      const Group group{variant, run.Limit};
      if (VariantOf(run) == variant && std::find(groups.begin(), groups.end(), group) == groups.end()) {
        groups.push_back(group);
      }
    }
  }
  return groups;
}

void MarkOutliers(std::vector<RunRecord>& runs) {
  for (const Group& group : GroupsInOrder(runs)) {
    std::vector<double> totals;
    for (const RunRecord& run : runs) {
      if (group.Holds(run) && Measured(run)) {
        totals.push_back(run.Values.TotalMs);
      }
    }
    if (totals.empty()) {
      continue;
    }
    SortValues(totals);
    const double median = MedianOfSorted(totals);
    std::vector<double> deviations;
    deviations.reserve(totals.size());
    for (const double total : totals) {
      deviations.push_back(std::fabs(total - median));
    }
    SortValues(deviations);
    // For totals 100, 101, 101, 102 and 140, the median is 101, the MAD is 1 and the threshold is
    // 4.45 ms, so only 140 is marked.
    const double threshold = std::max(3 * 1.4826 * MedianOfSorted(deviations), 2.0);
    // Every run of the group is overwritten, and warm-up and invalid runs become not outliers. A
    // group with no measured runs was skipped above, so its runs keep their flags.
    for (RunRecord& run : runs) {
      if (group.Holds(run)) {
        run.Outlier = Measured(run) && std::fabs(run.Values.TotalMs - median) > threshold;
      }
    }
  }
}

static LimitSummary SummarizeGroup(const Group& group, const std::vector<RunRecord>& runs) {
  LimitSummary summary;
  summary.Limit = group.Limit;
  summary.Variant = group.Variant;
  std::vector<double> times[std::size(AllPhases)];
  uint32_t marks = 0;
  uint32_t primes = 0;
  for (const RunRecord& run : runs) {
    // Runs counts each non-warm-up run of the group, valid or not. Outliers are counted, but their
    // times stay in the spreads.
    if (!group.Holds(run) || run.Warmup) {
      continue;
    }
    ++summary.Runs;
    if (!run.Valid) {
      continue;
    }
    ++summary.ValidRuns;
    summary.Outliers += run.Outlier ? 1 : 0;
    for (const TimedPhase phase : AllPhases) {
      times[static_cast<size_t>(phase)].push_back(PhaseMs(run.Values, phase));
    }
    // Only the last valid run's counts are kept for the rates below.
    marks = run.Values.LoopCounter;
    primes = run.Values.Primes;
  }
  for (const TimedPhase phase : AllPhases) {
    PhaseSpread(summary, phase) = SpreadOf(times[static_cast<size_t>(phase)]);
  }
  if (summary.Sieve.Median > 0) {
    // 1,000,000 marks over a median sieve time of 250 ms gives 4,000,000 a second. A median of 0,
    // as with no valid runs, leaves the rate at its default.
    summary.MarksPerSecond = marks / (summary.Sieve.Median / 1000);
  }
  if (summary.Count.Median > 0 && primes > 1) {
    // With 1,001 primes and a median count time of 500 ms, the rate is 1,000 records over 0.5 s,
    // which is 2,000 a second.
    summary.RecordsPerSecond = (primes - 1) / (summary.Count.Median / 1000);
  }
  return summary;
}

std::vector<LimitSummary> Summarize(const std::vector<RunRecord>& runs) {
  std::vector<LimitSummary> summaries;
  for (const Group& group : GroupsInOrder(runs)) {
    summaries.push_back(SummarizeGroup(group, runs));
  }
  return summaries;
}
