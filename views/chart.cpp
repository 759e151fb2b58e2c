// SPDX-License-Identifier: MIT
// Chart scripts: one data block per sweep or machine, then one plot clause
// for each line that has something above 0 ms to show.
#include "views/chart.h"

#include <sstream>

#include "views/gnuplot.h"

namespace {

// Columns 2 + 3k to 4 + 3k of a sweep's data block hold phase k's median,
// min and max.
int FirstColumn(TimedPhase phase) {
  // Column 1 holds the limit. A phase with value 1 uses columns 5, 6 and 7. This matches the data
  // block only while AllPhases lists the phases in the order of their values, the order
  // SweepChartScript writes them.
  return 2 + 3 * static_cast<int>(phase);
}

// One clause per phase that has a time above 0 ms somewhere; "" when none has.
std::string SweepClauses(const std::vector<LimitSummary>& summaries) {
  // A phase gets a clause if its maximum is above 0 ms at any limit, because the log axis could
  // show nothing of an all-zero phase. Clauses are joined with ", ".
  std::string clauses;
  for (const TimedPhase phase : AllPhases) {
    bool shown = false;
    for (const LimitSummary& row : summaries) {
      shown = shown || PhaseSpread(row, phase).Max > 0;
    }
    if (shown) {
      const int column = FirstColumn(phase);
      clauses += std::string(clauses.empty() ? "" : ", ") + "$phases using 1:" + std::to_string(column) + ":" +
                 std::to_string(column + 1) + ":" + std::to_string(column + 2) + " with yerrorlines title '" +
                 PhaseName(phase) + "'";
    }
  }
  return clauses;
}

// The comparison chart's lines: the total first, then the phases as the
// report prints them.
constexpr TimedPhase LineOrder[] = {TimedPhase::Total, TimedPhase::Init, TimedPhase::Sieve, TimedPhase::Count};

// One data block per machine and phase shown, and the clauses that draw them;
// `only` picks one phase, else every phase is drawn.
std::string ComparisonData(const Comparison& comparison, std::optional<TimedPhase> only, std::string& clauses) {
  // The blocks are named "$m" plus the file's index and the phase's name, and one is written even
  // when it is empty. Only blocks with some median above 0 get a clause. Each row must hold a cell
  // for every file, since the cells are indexed by file.
  std::ostringstream script;
  for (size_t file = 0; file < comparison.Files.size(); ++file) {
    for (const TimedPhase phase : LineOrder) {
      if (only && phase != *only) {
        continue;
      }
      const std::string block = "$m" + std::to_string(file) + PhaseName(phase);
      script << block << " << EOD\n";
      bool above = false;
      for (const ComparisonRow& row : comparison.Rows) {
        const Cell& cell = row.Cells[file];
        // Rows of other phases and limits the machine never ran are left out, so lines skip those
        // limits.
        if (row.Phase == phase && cell.Runs > 0) {
          above = above || cell.MedianMs > 0;
          script << row.Limit << ' ' << PlotValue(cell.MedianMs) << ' ' << PlotValue(cell.MinMs) << ' '
                 << PlotValue(cell.MaxMs) << '\n';
        }
      }
      script << "EOD\n";
      if (above) {
        // When every phase is drawn, the title adds the phase to tell a machine's lines apart.
        // With one phase, the file's name alone is the title.
        clauses += std::string(clauses.empty() ? "" : ", ") + block + " using 1:2:3:4 with yerrorlines title '" +
                   GnuplotText(comparison.Files[file].Name) + (only ? "" : std::string(" ") + PhaseName(phase)) + "' noenhanced";
      }
    }
  }
  return script.str();
}

}  // namespace

std::string SweepChartScript(const std::string& path, const std::vector<LimitSummary>& summaries) {
  std::ostringstream script;
  // Each row of the data block is the limit followed by median, min and max for each phase in
  // AllPhases order, the layout FirstColumn assumes.
  script << ChartOpening(path, "sievebench: time per phase against N (median, min-max)") << "$phases << EOD\n";
  for (const LimitSummary& row : summaries) {
    script << row.Limit;
    for (const TimedPhase phase : AllPhases) {
      const Spread& spread = PhaseSpread(row, phase);
      script << ' ' << PlotValue(spread.Median) << ' ' << PlotValue(spread.Min) << ' ' << PlotValue(spread.Max);
    }
    script << '\n';
  }
  script << "EOD\n";
  return WithPlot(script.str(), SweepClauses(summaries));
}

std::string ComparisonChartScript(const std::string& path, const Comparison& comparison) {
  std::string clauses;
  // ComparisonData fills `clauses` while it builds the blocks, and WithPlot reads it afterwards.
  const std::string script = ChartOpening(path, "sievebench: median time against N, per machine (min-max)") +
                             ComparisonData(comparison, std::nullopt, clauses);
  return WithPlot(script, clauses);
}

std::string GeomeanBarsScript(const std::string& path, const Comparison& comparison) {
  const std::vector<size_t> ranked = RankedByTotal(comparison);
  // Each machine adds 24 px to a 120 px base, so 5 machines make the chart 240 px tall.
  const int height = 120 + 24 * static_cast<int>(ranked.size());
  std::ostringstream script;
  std::string tics;
  script << ChartOpening(path, "sievebench: total time against the baseline, per machine", 800, height)
         << "$bars << EOD\n";
  for (size_t rank = 0; rank < ranked.size(); ++rank) {
    const size_t file = ranked[rank];
    const GeomeanCell* cell = TotalGeomean(comparison, file);
    // File 0 is the baseline and is drawn at 0. A machine without a total geomean or a computed
    // change is drawn at 0 as well.
    const double change = file == 0 || cell == nullptr || !cell->ChangePercent ? 0 : *cell->ChangePercent;
    const bool significant = file != 0 && cell != nullptr && cell->Significant;
    // The third column is read by "lc rgb variable". Grey marks a change that is not significant,
    // red a significant slowdown, and green a significant speedup.
    const char* colour = !significant ? "0x999999" : change > 0 ? "0xc0392b" : "0x2e8b57";
    script << rank + 1 << ' ' << change << ' ' << colour << '\n';
    tics += std::string(tics.empty() ? "" : ", ") + "'" + GnuplotText(comparison.Files[file].Name) + "' " +
            std::to_string(rank + 1);
  }
  // The reversed y range puts rank 1 at the top, for example [0.4:3.6] for 3 machines. The ytics
  // name each rank's machine.
  script << "EOD\nunset logscale\nset xlabel 'total, geomean change against the baseline (%); lower is better'\n"
         << "unset ylabel\nset format x '%g'\nset key off\nset yrange [0.4:" << ranked.size() << ".6] reverse\n"
         << "set ytics noenhanced (" << tics << ")\nset xzeroaxis lt -1\n";
  // Each box runs from 0 to the change along x (its low end is min(change, 0) and its high end
  // max(change, 0)) and is 0.7 tall around its rank.
  return WithPlot(script.str(),
                  "$bars using 2:1:(($2)<0?($2):0):(($2)>0?($2):0):($1-0.35):($1+0.35):3 with boxxyerrorbars "
                  "fs solid 0.8 lc rgb variable");
}

std::string PhaseChartScript(const std::string& path, const Comparison& comparison, TimedPhase phase) {
  std::string clauses;
  std::string script = ChartOpening(path, std::string("sievebench: ") + PhaseName(phase) +
                                              " phase, median time against N (min-max)",
                                    800, 520) +
                       ComparisonData(comparison, phase, clauses);
  // The key is dropped only when there are more than MostKeyedLines machines.
  if (comparison.Files.size() > MostKeyedLines) {
    script += "set key off\n";
  }
  return WithPlot(script, clauses);
}

// Whatever comes before "<svg" is cut, and every id and every reference to one gets the prefix.
// This way charts inlined into one page keep separate ids: with prefix "c1-", id='clip0' and
// url(#clip0) become id='c1-clip0' and url(#c1-clip0). Without "<svg" the result is "".
std::string InlineSvg(const std::string& svg, const std::string& prefix) {
  const size_t start = svg.find("<svg");
  if (start == std::string::npos) {
    return "";
  }
  std::string inlined = svg.substr(start);
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"id='", "id='" + prefix},
                                 {"id=\"", "id=\"" + prefix},
                                 {"href='#", "href='#" + prefix},
                                 {"href=\"#", "href=\"#" + prefix},
                                 {"url(#", "url(#" + prefix}}) {
    // The search resumes after the replacement. Each replacement text begins with the text it
    // replaces, so searching from `at` would find it again forever.
    for (size_t at = inlined.find(from); at != std::string::npos; at = inlined.find(from, at + to.size())) {
      inlined.replace(at, from.size(), to);
    }
  }
  return inlined;
}
