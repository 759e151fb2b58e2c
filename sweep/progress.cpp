// SPDX-License-Identifier: MIT
// The progress of a sweep. On a terminal the line is redrawn with a carriage
// return and an erase to its end; elsewhere each run gets a line of its own,
// which a log or a test can read.
#include "sweep/progress.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "host/system.h"

// Limits that have already run use their own mean. A limit not yet run is scaled linearly from the
// largest limit measured: if 1000000 averaged 2 s, then 2000000 is estimated at 4 s. The run at
// `next` is counted as still to come.
std::optional<double> EstimateSecondsLeft(const std::vector<PlannedRun>& plan, size_t next,
                                          const std::vector<MeasuredRun>& measured) {
  if (measured.empty()) {
    return std::nullopt;
  }
  // std::map keeps limits in order, so rbegin below is the largest limit measured. Since
  // `measured` is not empty here, it always exists.
  std::map<uint32_t, std::pair<double, size_t>> byLimit;  // limit: sum of seconds, runs
  for (const MeasuredRun& run : measured) {
    byLimit[run.Limit].first += run.Seconds;
    ++byLimit[run.Limit].second;
  }
  const auto& [largest, largestTimes] = *byLimit.rbegin();
  const double largestMean = largestTimes.first / static_cast<double>(largestTimes.second);
  double left = 0;
  for (size_t index = next; index < plan.size(); ++index) {
    const auto found = byLimit.find(plan[index].Limit);
    left += found != byLimit.end() ? found->second.first / static_cast<double>(found->second.second)
                                   : largestMean * plan[index].Limit / largest;
  }
  return left;
}

// Cells with a DecidedRound are skipped. Among the rest, a cell with no band yet counts as 1e9
// wide, so it is normally the one named as widest.
std::string UntilStatus(const std::vector<UntilCell>& cells, uint32_t round) {
  const std::string head = "round " + std::to_string(round) + ": ";
  if (cells.empty()) {
    return head + "no cell long enough to compare";
  }
  size_t undecided = 0;
  const UntilCell* widest = nullptr;
  for (const UntilCell& cell : cells) {
    if (cell.Verdict.DecidedRound) {
      continue;
    }
    ++undecided;
    const auto width = [](const UntilCell& c) { return c.Verdict.Band ? c.Verdict.Band->High - c.Verdict.Band->Low : 1e9; };
    if (widest == nullptr || width(cell) > width(*widest)) {
      widest = &cell;
    }
  }
  std::string status = head + std::to_string(undecided) + " of " + std::to_string(cells.size()) + " cells undecided";
  // Every cell is decided, so the line ends with the count, e.g. "round 7: 0 of 4 cells
  // undecided".
  if (widest == nullptr) {
    return status;
  }
  status += ", the widest " + widest->Variant + " " + PhaseName(widest->Phase) + " at " + std::to_string(widest->Limit);
  if (!widest->Verdict.Band) {
    return status + " (no band before " + std::to_string(FewestPairs(UntilAlpha)) + " pairs)";
  }
  // expm1 turns each band bound into a percent change, so the bounds are in log space. Low -0.05
  // and High 0.02 print as [-4.9%, +2.0%].
  char band[64];
  std::snprintf(band, sizeof band, " [%+.1f%%, %+.1f%%]", std::expm1(widest->Verdict.Band->Low) * 100,
                std::expm1(widest->Verdict.Band->High) * 100);
  return status + band;
}

// Rounds to whole seconds and clamps negatives to 0. Past an hour the seconds are dropped: 3725
// gives 3725/3600 = 1 and 3725/60 % 60 = 2, which prints as "1h02m".
std::string DurationText(double seconds) {
  const long long whole = std::llround(std::max(0.0, seconds));
  char text[32];
  if (whole < 60) {
    std::snprintf(text, sizeof text, "%llds", whole);
  } else if (whole < 3600) {
    std::snprintf(text, sizeof text, "%lldm%02llds", whole / 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lldh%02lldm", whole / 3600, whole / 60 % 60);
  }
  return text;
}

Progress::Progress(std::vector<PlannedRun> plan, std::vector<std::string> variants, bool terminal, std::FILE* stream)
    : plan_(std::move(plan)), variants_(std::move(variants)), terminal_(terminal), stream_(stream) {}

void Progress::Starting(size_t index) {
  const PlannedRun& run = plan_[index];
  std::string line = "run " + std::to_string(index + 1) + " of " + std::to_string(plan_.size()) + ": limit " +
                     std::to_string(run.Limit) + (run.Warmup ? " (warm-up)" : "");
  // The variant is named only when there are several, and only when the run's index names one of
  // them.
  if (variants_.size() > 1 && run.Variant < variants_.size()) {
    line += ", " + variants_[run.Variant];
  }
  // Off a terminal, each run gets one flushed line with no estimate. Spent time and decisions stay
  // for the terminal.
  if (!terminal_) {
    if (std::fprintf(stream_, "%s\n", line.c_str()) < 0 || std::fflush(stream_) != 0) {
      StopForLostOutput();
    }
    return;
  }
  const std::optional<double> left = EstimateSecondsLeft(plan_, index, measured_);
  line += ", " + DurationText(spent_) + " spent, " + (left ? "about " + DurationText(*left) + " left" : "estimating");
  if (!decisions_.empty()) {
    line += "; " + decisions_;
  }
  // A carriage return plus erase-to-end means a shorter line leaves nothing of the longer line
  // before it.
  if (std::fprintf(stream_, "\r\033[K%s", line.c_str()) < 0 || std::fflush(stream_) != 0) {
    StopForLostOutput();
  }
  // Lets Clear know there is an unfinished line to erase.
  lineShown_ = true;
}

// `index` must be within the plan. Warm-up runs are recorded too, so they feed the per-limit
// means.
void Progress::Finished(size_t index, double seconds) {
  measured_.push_back({plan_[index].Limit, seconds});
  spent_ += seconds;
}

void Progress::Clear() {
  if (lineShown_) {
    std::fputs("\r\033[K", stream_);
    std::fflush(stream_);
    lineShown_ = false;
  }
}

// On a terminal the status is only stored and appears on the next Starting line. Elsewhere it is
// printed at once.
void Progress::Decisions(const std::string& status) {
  decisions_ = status;
  if (!terminal_ && std::fprintf(stream_, "%s\n", status.c_str()) < 0) {
    StopForLostOutput();
  }
}
