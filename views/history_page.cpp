// SPDX-License-Identifier: MIT
// The history as one page to share, built as the comparison's is: inline
// styles and SVG, the same policy, every file's text through HtmlText. The
// charts' scripts carry no text of a file: machines are numbered there and
// named in the page's own key, and only dates that read as dates enter them.
#include <algorithm>
#include <sstream>

#include "views/cell_text.h"
#include "views/chart.h"
#include "views/gnuplot.h"
#include "views/history.h"
#include "views/html.h"

namespace {

// The phase the charts draw: the total where the history has it.
TimedPhase ChartPhase(const History& history) {
  // The whole list is scanned before falling back, so Total is chosen whenever any series carries
  // it, wherever that series sits.
  for (const HistorySeries& series : history.Series) {
    if (series.Input.Phase == TimedPhase::Total) {
      return TimedPhase::Total;
    }
  }
  // Without Total, the first series' phase is used, so every chart of one history draws a single
  // phase. An empty history still gets Total, so the result is always a defined phase.
  return history.Series.empty() ? TimedPhase::Total : history.Series.front().Input.Phase;
}

// HistoryChartScript uses this one test both to count a chart's lines and to emit its data blocks,
// so the choice about gnuplot's key matches the series actually drawn.
bool Charted(const HistorySeries& series, TimedPhase phase, uint32_t limit) {
  return series.Input.Phase == phase && series.Input.Limit == limit;
}

}  // namespace

std::vector<uint32_t> ChartedLimits(const History& history) {
  std::vector<uint32_t> limits;
  const TimedPhase phase = ChartPhase(history);
  for (const HistorySeries& series : history.Series) {
    // The linear find keeps each limit once when several machines share it. For example, series at
    // limits 1000, 10 and 1000 collect as {1000, 10}.
    if (series.Input.Phase == phase && std::find(limits.begin(), limits.end(), series.Input.Limit) == limits.end()) {
      limits.push_back(series.Input.Limit);
    }
  }
  // Sorting puts the charts in order of limit rather than in archive order, so {1000, 10} becomes
  // {10, 1000}.
  std::sort(limits.begin(), limits.end());
  return limits;
}

std::string HistoryChartScript(const std::string& path, const History& history, uint32_t limit) {
  const TimedPhase phase = ChartPhase(history);
  std::ostringstream script;
  // The output path is quoted inside the script, so it passes through GnuplotText first. The title
  // is noenhanced so the phase name is not read as gnuplot markup. The time format matches the ISO
  // UTC dates the data rows carry.
  script << "set terminal svg size 900,420 dynamic\nset output '" << GnuplotText(path) << "'\n"
         << "set title 'N = " << limit << ", " << PhaseName(phase) << "' noenhanced\n"
         << "set xdata time\nset timefmt '%Y-%m-%dT%H:%M:%SZ'\nset format x '%Y-%m-%d'\nset xtics rotate by -30\n"
         << "set ylabel 'ms'\nset key outside right\nset grid\n";
  // Lines are counted before any data is written, because the key setting must come before the
  // plot.
  const auto lines = std::count_if(history.Series.begin(), history.Series.end(),
                                   [&](const HistorySeries& series) { return Charted(series, phase, limit); });
  // For example, with MostKeyedLines + 1 machines at one limit, the in-chart key is switched off.
  if (static_cast<size_t>(lines) > MostKeyedLines) {
    script << "set key off\n";  // the page's own key names the machines
  }
  std::string clauses;
  for (const HistorySeries& series : history.Series) {
    if (!Charted(series, phase, limit)) {
      continue;
    }
    // A series' points index its machine's sweep list through Input.Sweeps, so point i's date is
    // the date of sweep Input.Sweeps[i].
    const std::vector<ArchivedSweep>& sweeps = history.Sweeps[series.Input.Machine];
    // Blocks are named by machine index ($m0, $m1, ...) and never by label, so no file text names
    // a block. The titles below show the index plus one (m1, m2, ...), matching the page's key.
    const std::string block = "$m" + std::to_string(series.Input.Machine);
    script << block << " << EOD\n";
    for (size_t index = 0; index < series.Input.Points.size(); ++index) {
      // Each point takes its date from the sweep it was measured in.
      const std::string& date = sweeps[series.Input.Sweeps[index]].Date;
      const SeriesPoint& point = series.Input.Points[index];
      // Only dates that UtcSeconds accepts are written, so a malformed date drops its point
      // instead of entering the script.
      if (UtcSeconds(date)) {
        // A point without an interval gets a zero-width one at its median. This way every row has
        // the four columns that yerrorlines reads: date, median, low and high.
        const Interval interval = point.MedianIntervalMs.value_or(Interval{point.MedianMs, point.MedianMs});
        script << date << ' ' << point.MedianMs << ' ' << interval.Low << ' ' << interval.High << '\n';
      }
    }
    script << "EOD\n";
    // Each segment's level and the band its sweeps fall in, from its first
    // sweep to its last; a blank line parts the segments.
    const std::string band = "$b" + std::to_string(series.Input.Machine);
    script << band << " << EOD\n";
    // Each segment writes two rows, at its first sweep (From) and its last (To - 1), with the same
    // low, high and level, so the band and level are flat across the segment. For example, From 3,
    // To 8 gives rows at sweeps 3 and 7.
    for (const HistorySegment& segment : SegmentsOf(series)) {
      for (const size_t point : {segment.From, segment.To - 1}) {
        const std::string& date = sweeps[series.Input.Sweeps[point]].Date;
        if (UtcSeconds(date)) {
          script << date << ' ' << segment.LowMs << ' ' << segment.HighMs << ' ' << segment.LevelMs << '\n';
        }
      }
      // The blank line breaks the curve, so gnuplot does not join one segment's band to the next.
      script << '\n';
    }
    script << "EOD\n";
    // Each step is a dashed vertical arrow spanning the graph's full height (graph 0 to graph 1).
    // It is grey for a fleet step and red for the machine's own step, and only dates that parse
    // are drawn.
    for (const HistoryChange& change : series.Changes) {
      if (UtcSeconds(change.Date)) {
        script << "set arrow from '" << change.Date << "', graph 0 to '" << change.Date
               << "', graph 1 nohead dashtype 2 linecolor rgb '" << (change.Fleet ? "#555555" : "#a8251b") << "'\n";
      }
    }
    // Colour index Machine + 1 gives a machine the same gnuplot colour for its band, level and
    // points, and the same number as its title.
    const std::string colour = " linecolor " + std::to_string(series.Input.Machine + 1);
    // Each machine's band of noise between sweeps, its level, and its sweeps.
    clauses.append(clauses.empty() ? "" : ", ")
        .append(band)
        .append(" using 1:2:3 with filledcurves fillstyle transparent solid 0.15 noborder")
        .append(colour)
        .append(" notitle, ")
        .append(band)
        .append(" using 1:4 with lines dashtype 3")
        .append(colour)
        .append(" notitle, ")
        .append(block)
        .append(" using 1:2:3:4 with yerrorlines")
        .append(colour)
        .append(" title 'm")
        .append(std::to_string(series.Input.Machine + 1))
        .append("'");
  }
  // The clauses gathered over all charted machines go to WithPlot together with the settings and
  // data blocks written above.
  return WithPlot(script.str(), clauses);
}

namespace {

// A class attribute is added only when one is given. The content is inserted as it is, so callers
// escape it first.
std::string Cell(const std::string& content, const std::string& cssClass = "") {
  return "<td" + (cssClass.empty() ? std::string() : " class=\"" + cssClass + "\"") + ">" + content + "</td>";
}

// With no fleet steps the section is empty, heading included.
std::string FleetSection(const History& history) {
  if (history.Fleet.empty()) {
    return "";
  }
  std::string html = "<h2 id=\"fleet\">Steps of the fleet</h2>\n<p>Most machines stepped within a day of each other: "
                     "told once here, not under each machine.</p>\n<table><thead><tr><th>date</th><th>change</th>"
                     "<th>machines</th></tr></thead><tbody>\n";
  for (const FleetChange& fleet : history.Fleet) {
    std::string names;
    for (const size_t machine : fleet.Machines) {
      // Labels are escaped one by one before joining, because the joined names go to Cell raw.
      names += (names.empty() ? "" : ", ") + HtmlText(history.Machines[machine].Label);
    }
    // The date is cut to its first ten characters, the day of the timestamp. A positive change
    // gets the slower class; zero or a negative change gets faster.
    html += "<tr>" + Cell(HtmlText(fleet.Date.substr(0, 10))) +
            Cell(HtmlText(PercentText(fleet.ChangePercent)), std::string("number ") + (fleet.ChangePercent > 0 ? "slower" : "faster")) +
            Cell(names) + "</tr>\n";
  }
  return html + "</tbody></table>\n";
}

std::string StepsTable(const History& history) {
  std::string rows;
  for (const HistorySeries& series : history.Series) {
    // Each change that OwnChanges returns for the series becomes one row, carrying that series'
    // machine, limit and phase.
    for (const HistoryChange* change : OwnChanges(series)) {
      std::string facts;
      for (const std::string& fact : change->ConditionsChanged) {
        // Each changed condition is escaped on its own and parted by <br>, so the joined text can
        // go to Cell unescaped.
        facts += (facts.empty() ? "" : "<br>") + HtmlText(fact);
      }
      rows += "<tr><th scope=\"row\">" + HtmlText(history.Machines[series.Input.Machine].Label) + "</th>" +
              Cell(std::to_string(series.Input.Limit), "number") + Cell(PhaseName(series.Input.Phase)) +
              Cell(HtmlText(change->Date.substr(0, 10))) +
              Cell(HtmlText(StepText(change->Found)), std::string("number ") + (change->Found.ChangePercent > 0 ? "slower" : "faster")) +
              Cell(HtmlText(Milliseconds(change->Found.BeforeMs) + " \u2192 " + Milliseconds(change->Found.AfterMs) + " ms"), "number") +
              Cell(facts) + "</tr>\n";
    }
  }
  // Unlike the fleet section, this section always appears; with no steps it reads None.
  if (rows.empty()) {
    return "<h2 id=\"steps\">Steps of single machines</h2>\n<p>None.</p>\n";
  }
  return "<h2 id=\"steps\">Steps of single machines</h2>\n<div class=\"scroll\"><table><thead><tr><th>machine</th>"
         "<th>limit</th><th>phase</th><th>date</th><th>change [95% interval] (p)</th><th>level</th>"
         "<th>what changed</th></tr></thead><tbody>\n" + rows + "</tbody></table></div>\n";
}

std::string ChartsSection(const History& history, const std::vector<std::pair<uint32_t, std::string>>& charts,
                          const std::string& missing) {
  std::string html = "<h2 id=\"charts\">Over time</h2>\n";
  // A non-empty reason replaces the whole section, so neither the key nor any chart is shown.
  if (!missing.empty()) {
    return html + "<p class=\"note\">" + HtmlText(missing) + "</p>\n";
  }
  std::string key;
  // The key lists every machine as m plus its index plus one, the same names the chart scripts use
  // as line titles.
  for (size_t machine = 0; machine < history.Machines.size(); ++machine) {
    key += "<li>m" + std::to_string(machine + 1) + ": " + HtmlText(MachineTitle(history.Machines[machine])) + "</li>";
  }
  html += "<p>Each line is a machine's median per sweep, its bars the median's 95% interval; a dashed line marks a "
          "step (grey: the fleet's). Between its steps, a dotted line is the machine's level and the shaded band "
          "where 95% of its sweeps fall by the noise between sweeps.</p>\n<ul>" + key + "</ul>\n";
  for (const auto& [limit, svg] : charts) {
    // An empty SVG means that limit's chart was not drawn; it is skipped along with its caption.
    // The SVG is chart markup and goes in unescaped.
    if (!svg.empty()) {
      html += "<figure>" + svg + "<figcaption>N = " + std::to_string(limit) + "</figcaption></figure>\n";
    }
  }
  return html;
}

std::string MachinesSection(const History& history) {
  std::string rows;
  for (size_t machine = 0; machine < history.Machines.size(); ++machine) {
    // Sweeps are looked up by the same index as Machines. The front and back of the list give the
    // first and last dates, and an empty list leaves both cells blank.
    const std::vector<ArchivedSweep>& sweeps = history.Sweeps[machine];
    rows += "<tr><th scope=\"row\">m" + std::to_string(machine + 1) + "</th>" + Cell(HtmlText(history.Machines[machine].Label)) +
            Cell(HtmlText(history.Machines[machine].Cpu)) + Cell(std::to_string(history.Machines[machine].Cores), "number") +
            Cell(HtmlText(history.Machines[machine].Arch)) + Cell(std::to_string(sweeps.size()), "number") +
            Cell(sweeps.empty() ? "" : HtmlText(sweeps.front().Date.substr(0, 10))) +
            Cell(sweeps.empty() ? "" : HtmlText(sweeps.back().Date.substr(0, 10))) + "</tr>\n";
  }
  return "<h2 id=\"machines\">Machines</h2>\n<div class=\"scroll\"><table><thead><tr><th></th><th>label</th><th>cpu</th>"
         "<th>cores</th><th>arch</th><th>sweeps</th><th>first</th><th>last</th></tr></thead><tbody>\n" + rows +
         "</tbody></table></div>\n";
}

}  // namespace

std::string HistoryHtml(const History& history, const std::vector<std::pair<uint32_t, std::string>>& charts,
                        const std::string& chartsMissing, const std::string& date, const std::string& version) {
  // The whole "Made ..." line, date and version included, is escaped as one text. The sections
  // follow in a fixed order: fleet steps, single-machine steps, charts, then machines.
  return PageStart("sievebench history") + "<h1>sievebench history</h1>\n<p class=\"made\">" +
         HtmlText("Made " + date + " by sievebench-archive " + version + "; steps called where p < " +
                  PlainNumber(history.Alpha) + ", at least " + std::to_string(LeastSegment) + " sweeps on each side.") +
         "</p>\n" + FleetSection(history) + StepsTable(history) + ChartsSection(history, charts, chartsMissing) +
         MachinesSection(history) + "</body>\n</html>\n";
}
