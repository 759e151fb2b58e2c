// SPDX-License-Identifier: MIT
// Terminal views. A comparison is laid out side by side when its widest line
// fits the terminal width, and as a ranking otherwise: a fleet of hundreds
// of machines still reads as one line each.
#include "views/text.h"

#include <algorithm>
#include <cstdio>

#include "views/text_safe.h"
#include "views/cell_text.h"
#include "views/columns.h"
#include "views/table.h"

namespace {

// "mean ± σ" of one phase, in ms.
std::string MeanCell(const Spread& spread) {
  // Mean and standard deviation, one decimal each: 12.345 and 0.26 give "12.3 ± 0.3".
  return Formatted("%.1f", spread.Mean) + " \u00b1 " + Formatted("%.1f", spread.StdDev);
}

// Zero or less shows as "-". Then billions get two decimals and a G (2.5e9 gives "2.50G"),
// millions one decimal and an M (3.47e6 gives "3.5M"), and anything smaller whole thousands (1500
// gives "2k").
std::string Rate(double perSecond) {
  if (perSecond <= 0) {
    return "-";
  }
  if (perSecond >= 1e9) {
    return Formatted("%.2fG", perSecond / 1e9);
  }
  return perSecond >= 1e6 ? Formatted("%.1fM", perSecond / 1e6) : Formatted("%.0fk", perSecond / 1e3);
}

// A file's name as a heading: escaped, and no wider than a column may be.
constexpr size_t NameColumns = 40;
// The name is escaped before it is cut, so the 40-column limit applies to what the terminal shows,
// with the ellipsis counting as one column.
std::string DisplayName(const ComparedFile& file) {
  return Truncated(TerminalSafe(file.Name), NameColumns);
}

// One machine's cells as one column of a limit row: the median right-aligned
// and the interval left-aligned to the widest of the column, then the change.
// A geomean row's text stands alone.
std::vector<std::string> MachineColumn(const std::vector<TableRow>& rows, size_t file) {
  // The widths are counted in terminal columns, not bytes, and only over non-geomean rows, so a
  // long geomean text does not widen the other rows. Each width is the largest among these same
  // rows, so the padding subtractions below never go negative.
  size_t medianWidth = 0;
  size_t intervalWidth = 0;
  for (const TableRow& row : rows) {
    if (!row.Geomean) {
      medianWidth = std::max(medianWidth, TerminalColumns(row.Cells[file].Median));
      intervalWidth = std::max(intervalWidth, TerminalColumns(row.Cells[file].Interval));
    }
  }
  std::vector<std::string> column;
  for (const TableRow& row : rows) {
    const TableCell& cell = row.Cells[file];
    if (row.Geomean) {
      column.push_back(cell.Median);
      continue;
    }
    // The median is padded on the left and the interval on the right. With medians "9.5" and
    // "12.0", the first gets one leading space, so the decimal points line up.
    std::string text(medianWidth - TerminalColumns(cell.Median), ' ');
    text += cell.Median;
    text += ' ';
    text += cell.Interval;
    text.append(intervalWidth - TerminalColumns(cell.Interval), ' ');
    text += ' ';
    text += cell.Change;
    column.push_back(std::move(text));
  }
  // The column has one entry per row, in row order, which SideBySideCells relies on when it
  // indexes by row + 1.
  return column;
}

// The side-by-side table as cells, the heading first.
std::vector<std::vector<std::string>> SideBySideCells(const Comparison& comparison) {
  // Each row gets its limit and phase, and then each file appends its column, so the cells run in
  // file order after the two labels. row.Cells is indexed by file position, so every row needs a
  // cell for each file of the comparison.
  const std::vector<TableRow> rows = SideBySideRows(comparison);
  std::vector<std::vector<std::string>> cells = {{"limit", "phase"}};
  for (const ComparedFile& file : comparison.Files) {
    cells[0].push_back(DisplayName(file));
  }
  for (const TableRow& row : rows) {
    cells.push_back({row.Limit, row.Phase});
  }
  for (size_t file = 0; file < comparison.Files.size(); ++file) {
    const std::vector<std::string> column = MachineColumn(rows, file);
    for (size_t row = 0; row < column.size(); ++row) {
      cells[row + 1].push_back(column[row]);
    }
  }
  return cells;
}

std::string RankedText(const Comparison& comparison) {
  std::vector<std::vector<std::string>> rows = {{"rank", "machine", "total, geomean against the baseline", "cpu"}};
  for (const RankedRow& ranked : RankedRows(comparison)) {
    // ranked.File is a position in comparison.Files, not a rank.
    const ComparedFile& compared = comparison.Files[ranked.File];
    rows.push_back({std::to_string(ranked.Rank), DisplayName(compared), ranked.Total,
                    TerminalSafe(compared.Result.Host.Cpu)});
  }
  // The CPU takes what is left of the line.
  size_t used = 0;
  // Adds up the widest cell of every column but the last, plus two columns of gap after each. With
  // widths 4, 20 and 36, used is 66, which leaves 14 columns for the CPU on an 80-column terminal.
  for (size_t column = 0; column + 1 < rows[0].size(); ++column) {
    size_t widest = 0;
    for (const auto& row : rows) {
      widest = std::max(widest, TerminalColumns(row[column]));
    }
    used += widest + 2;
  }
  for (auto& row : rows) {
    // If the other columns already fill the terminal, the CPU cell, heading included, is cut to
    // nothing.
    row.back() = Truncated(row.back(), TerminalWidth > used ? TerminalWidth - used : 0);
  }
  return std::to_string(comparison.Files.size()) + " machines, ranked by the geometric mean of their total time " +
         "(fastest first)\n" + AlignColumns(rows, {true, false, false, false});
}

// The machines' fields side by side, a "*" on each value that differs from the baseline's.
std::string ConditionsSideBySide(const Comparison& comparison) {
  const std::vector<std::string> labels = MachineFieldLabels();
  const size_t files = comparison.Files.size();
  // Each file gets an equal share of the terminal after 16 columns for the labels, less 2 for the
  // gap, and at most 34: 120 columns and 3 files give 32. Files[0] is read as the baseline and the
  // width is divided by the file count, so the comparison needs at least one file.
  const size_t valueColumns = std::min<size_t>(34, (TerminalWidth - 16) / files - 2);
  std::vector<std::vector<std::string>> rows = {{"machine"}};
  for (const std::string& label : labels) {
    rows.push_back({label});
  }
  const std::vector<std::string> baseline = MachineFieldValues(comparison.Files[0].Result);
  for (size_t file = 0; file < files; ++file) {
    rows[0].push_back(DisplayName(comparison.Files[file]));
    const std::vector<std::string> values = MachineFieldValues(comparison.Files[file].Result);
    for (size_t field = 0; field < labels.size(); ++field) {
      // The raw values are compared before escaping, so the baseline's own column is never marked.
      // The " *" takes two of the cell's columns, so the value is cut to valueColumns minus 2.
      const std::string mark = values[field] != baseline[field] ? " *" : "";
      rows[field + 1].push_back(Truncated(TerminalSafe(values[field]), valueColumns - mark.size()) + mark);
    }
  }
  // The heading row, including "machine", is cut to the same width, so a long name does not widen
  // its column past the values.
  for (auto& cell : rows[0]) {
    cell = Truncated(cell, valueColumns);
  }
  return AlignColumns(rows, {}) + "*: differs from the baseline\n";
}

// For a fleet: each field's values and how many machines have each.
std::string ConditionsSummary(const Comparison& comparison) {
  const std::vector<std::string> labels = MachineFieldLabels();
  const std::vector<ValueCounts> counts = MachineFieldCounts(comparison.Files);
  std::string text = "machines and conditions (value: machines):\n";
  for (size_t field = 0; field < labels.size(); ++field) {
    const ValueCounts& values = counts[field];
    std::string line = "  " + labels[field] + ": ";
    // At most four values are listed, each cut to 32 columns, in the order MachineFieldCounts
    // gives them. A field with 7 values ends with ", 3 other values".
    for (size_t index = 0; index < values.size() && index < 4; ++index) {
      line += (index == 0 ? "" : ", ") + Truncated(TerminalSafe(values[index].first), 32) + ": " +
              std::to_string(values[index].second);
    }
    if (values.size() > 4) {
      line += ", " + std::to_string(values.size() - 4) + " other values";
    }
    // The whole line is cut to the terminal width, so a fleet with long values still takes one
    // line per field.
    text += Truncated(line, TerminalWidth) + "\n";
  }
  return text;
}

std::string Notes(const std::vector<std::string>& notes, const std::string& prefix) {
  std::string text;
  for (const std::string& note : notes) {
    // The note is escaped, but the prefix is not, so prefixes must be literals.
    text += Wrapped(prefix + TerminalSafe(note), TerminalWidth, 4);
  }
  return text;
}

}  // namespace

std::string SweepTable(const std::vector<LimitSummary>& summaries) {
  char line[512];
  std::snprintf(line, sizeof line, "%12s %6s %4s  %-14s %-14s %-16s %-16s %-13s %9s %9s\n", "limit", "valid", "out",
                "init ms", "sieve ms", "count ms", "total ms", "total range", "marks/s", "records/s");
  std::string table = line;
  // Pads by terminal columns instead of using printf's %-14s, which counts bytes: "±" is two bytes
  // in UTF-8, so the mean columns would come out one column short.
  auto padded = [](const std::string& cell, size_t width) {
    return cell + std::string(width > TerminalColumns(cell) ? width - TerminalColumns(cell) : 0, ' ');
  };
  uint32_t outliers = 0;
  // True only if some row's variant differs from the first. An empty list gives false without
  // reading summaries[0], because any_of calls the predicate on no element.
  const bool variants = std::any_of(summaries.begin(), summaries.end(),
                                    [&](const LimitSummary& row) { return row.Variant != summaries[0].Variant; });
  for (size_t index = 0; index < summaries.size(); ++index) {
    const LimitSummary& row = summaries[index];
    // With more than one variant, a heading goes before each run of rows with the same variant, so
    // rows must already be grouped by variant.
    if (variants && (index == 0 || summaries[index - 1].Variant != row.Variant)) {
      table += "variant " + TerminalSafe(row.Variant) + ":\n";
    }
    // Shown as valid runs over all runs, such as "9/10". The range uses whole milliseconds, such
    // as "101..130".
    const std::string valid = std::to_string(row.ValidRuns) + "/" + std::to_string(row.Runs);
    const std::string range = Formatted("%.0f", row.Total.Min) + ".." + Formatted("%.0f", row.Total.Max);
    std::snprintf(line, sizeof line, "%12u %6s %4u  %s %s %s %s %-13s %9s %9s\n", row.Limit, valid.c_str(),
                  row.Outliers, padded(MeanCell(row.Init), 14).c_str(), padded(MeanCell(row.Sieve), 14).c_str(),
                  padded(MeanCell(row.Count), 16).c_str(), padded(MeanCell(row.Total), 16).c_str(), range.c_str(),
                  Rate(row.MarksPerSecond).c_str(), Rate(row.RecordsPerSecond).c_str());
    table += line;
    outliers += row.Outliers;
  }
  table += "times: mean \u00b1 sd over the measured runs of each limit (warm-up runs left out); out: outliers\n";
  if (outliers != 0) {
    // The warning appears only when some run was an outlier, with singular or plural wording for
    // the total across all limits.
    table += "Warning: " + std::to_string(outliers) + (outliers == 1 ? " run lies far from its" : " runs lie far from their") +
             " limit's median total: something may have disturbed the machine (other programs, power saving, a "
             "noisy neighbour).\n";
  }
  return table;
}

bool SideBySide(const Comparison& comparison) {
  // Builds the same table as ComparisonText and applies the same width test, so the two must
  // change together or they will disagree on the layout.
  return WidestLine(AlignColumns(SideBySideCells(comparison), {true, false})) <= TerminalWidth;
}

std::string ComparisonText(const Comparison& comparison) {
  const std::string table = AlignColumns(SideBySideCells(comparison), {true, false});
  const bool sideBySide = WidestLine(table) <= TerminalWidth;
  // Files[0] is the baseline, so the comparison must have at least one file; the baseline line is
  // cut to the terminal width.
  std::string text = Truncated("baseline: " + DisplayName(comparison.Files[0]) + " (" +
                                   TerminalSafe(comparison.Files[0].Path) + ")",
                               TerminalWidth) +
                     "\n";
  text += sideBySide ? table : RankedText(comparison);
  text += Legend(comparison);
  text += Notes(FootnoteLines(comparison), "");
  // The conditions follow the table's layout: side by side when the table fits, and a count of
  // values per field for a ranked fleet.
  text += "\n" + (sideBySide ? ConditionsSideBySide(comparison) : ConditionsSummary(comparison));
  text += Notes(comparison.Warnings, "warning: ");
  text += Notes(comparison.InvalidRuns, "");
  return text;
}
