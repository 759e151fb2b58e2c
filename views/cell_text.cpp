// SPDX-License-Identifier: MIT
// Cell texts are the tool's own words and numbers, never text from a file,
// so they need no escaping in any view.
#include "views/cell_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// Writes into a 64-byte buffer. snprintf cuts any longer result to 63 bytes and always ends it
// with a terminator, so the returned string never runs past the buffer.
std::string Formatted(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string Milliseconds(double value) {
  // A whole value prints bare and anything else gets one rounded decimal: 115.0 gives "115", 4.5
  // gives "4.5" and 4.56 gives "4.6".
  return Formatted(value == std::floor(value) ? "%.0f" : "%.1f", value);
}

std::string MedianText(const Cell& cell) {
  // A cell with no runs shows the en dash whatever MedianMs holds.
  return cell.Runs == 0 ? "\u2013" : Milliseconds(cell.MedianMs) + " ms";
}

std::string IntervalText(const Cell& cell) {
  if (!cell.MedianInterval) {
    return "";
  }
  return "[" + RangeText(*cell.MedianInterval) + "]";
}

std::string RangeText(const Interval& interval) {
  return Milliseconds(interval.Low) + "\u2013" + Milliseconds(interval.High);
}

std::string PValueText(double p) {
  // There are three bands. Below 0.001 the text is fixed, below 0.1 it has three decimals (0.0234
  // gives "p=0.023"), and otherwise it has two (0.4512 gives "p=0.45").
  return p < 0.001 ? "p<0.001" : Formatted(p < 0.1 ? "p=%.3f" : "p=%.2f", p);
}

std::string PercentText(double percent) {
  // The + flag always prints a sign, so 19.3 gives "+19.3%" and -2 gives "-2.0%".
  return Formatted("%+.1f%%", percent);
}

std::string PercentInterval(double low, double high) {
  return "[" + Formatted("%+.1f", low) + ", " + Formatted("%+.1f", high) + "]";
}

std::string PlainNumber(double value) {
  // %g keeps six significant digits and drops trailing zeros, so 0.05 gives "0.05" and 10.0 gives
  // "10".
  return Formatted("%g", value);
}

// A cell of a sweep made with --until: its band always (within +-the
// percent is a verdict too), and where it was decided.
static std::string SequenceText(const Cell& cell) {
  // Significant and PValue are read without a check, so a confidence-sequence cell must carry
  // both. The percentage appears only when both bounds exist. For example, a significant +3.1
  // [1.0, 5.2] with p 0.004, 20 pairs, decided at round 12 gives "+3.1% [+1.0, +5.2] (p=0.004
  // n=20, decided at round 12)".
  std::string text = *cell.Significant ? "" : "~ ";
  if (cell.ChangeLowPercent && cell.ChangeHighPercent) {
    text += PercentText(*cell.ChangePercent) + " " + PercentInterval(*cell.ChangeLowPercent, *cell.ChangeHighPercent) + " ";
  }
  const std::string decided =
      cell.DecidedRound ? "decided at round " + std::to_string(*cell.DecidedRound) : std::string("undecided");
  return text + "(" + PValueText(*cell.PValue) + " n=" + std::to_string(cell.Pairs) + ", " + decided + ")";
}

static std::string WithFootnote(const Cell& cell, const std::string& text) {
  // A footnote number of 0 means no mark; footnote 2 appends " †2".
  return cell.Footnote == 0 ? text : text + " \u2020" + std::to_string(cell.Footnote);
}

std::string ChangeText(const Cell& cell, bool baseline) {
  // The checks run in order. No runs gives an empty cell before anything else, a
  // confidence-sequence cell that is neither the baseline nor too short takes its own text, and
  // after that "too short" wins even over the baseline's own "n=".
  if (cell.Runs == 0) {
    return "";
  }
  if (cell.Test == "confidence-sequence" && !baseline && !cell.TooShort) {
    return WithFootnote(cell, SequenceText(cell));
  }
  // A paired cell counts its pairs, the rounds both variants ran.
  std::string runs = "n=" + std::to_string(cell.Test == "signed-rank" ? cell.Pairs : cell.Runs);
  if (cell.TooShort) {
    return "too short";
  }
  if (baseline) {
    return runs;
  }
  // A non-baseline cell with no change computed gets "no baseline" instead of a test.
  if (!cell.ChangePercent) {
    return "no baseline";
  }
  const std::string test = "(" + PValueText(*cell.PValue) + " " + runs + ")";
  // A change that is not significant shows only its test, with no percentage, for example "~
  // (p=0.45 n=6)".
  if (!*cell.Significant) {
    return WithFootnote(cell, "~ " + test);
  }
  std::string change = PercentText(*cell.ChangePercent);
  if (cell.ChangeLowPercent && cell.ChangeHighPercent) {
    change += " " + PercentInterval(*cell.ChangeLowPercent, *cell.ChangeHighPercent);
  }
  return WithFootnote(cell, change + " " + test);
}

std::string GeomeanText(const GeomeanCell& cell, bool baseline) {
  if (baseline) {
    return "baseline";
  }
  if (!cell.ChangePercent) {
    return "\u2013";
  }
  // The sign picks the direction, and 0 counts as faster. `with` counts the limits that moved that
  // way and `against` the opposite ones. So -3.0% with 3 faster and 1 slower of 5, not
  // significant, gives "~ -3.0% (faster at 3 of 5, slower at 1)".
  const bool slower = *cell.ChangePercent > 0;
  const size_t with = slower ? cell.SlowerLimits : cell.FasterLimits;
  const size_t against = slower ? cell.FasterLimits : cell.SlowerLimits;
  const std::string limits = std::to_string(cell.Limits.size());
  std::string text = (cell.Significant ? "" : "~ ") + PercentText(*cell.ChangePercent) + " (";
  if (with == 0 && against == 0) {
    return text + "none of " + limits + " significant)";
  }
  text += std::string(slower ? "slower" : "faster") + " at " + std::to_string(with) + " of " + limits;
  if (against != 0) {
    text += std::string(", ") + (slower ? "faster" : "slower") + " at " + std::to_string(against);
  }
  return text + ")";
}

std::string Legend(const Comparison& comparison) {
  std::string legend =
      "medians over the measured valid runs, [their 95% interval]; change against the baseline: the Hodges-Lehmann\n"
      "ratio [its 95% interval], with the two-sided p and n; variants of one sweep pair their rounds (Wilcoxon\n"
      "signed-rank, n pairs), separate sweeps are Mann-Whitney (n runs) held against the noise between sweeps that\n"
      "each file's own halves show, or its machine's archived history; ~: not significant at alpha " +
      PlainNumber(comparison.Alpha) +
      ";\ntoo short: a median under " + FewestTicksText() + " timer ticks, not compared\n"
      "geomean: the geometric mean of the ratios of medians over the limits both compare; significant when more than\n"
      "half of them changed significantly its way and none the other way\n";
  if (comparison.HalvesOnly) {
    legend += "halves alone cannot see what moves a whole sweep (a new boot, a host): --archive DB takes it from history\n";
  }
  // The --until paragraph is added once if any cell of any row used the confidence sequence.
  if (std::any_of(comparison.Rows.begin(), comparison.Rows.end(), [](const ComparisonRow& row) {
        return std::any_of(row.Cells.begin(), row.Cells.end(),
                           [](const Cell& cell) { return cell.Test == "confidence-sequence"; });
      })) {
    legend += "a sweep made with --until: the change is the median of the rounds' ratios, [its 95% confidence\n"
              "sequence, which holds however early the sweep stopped]; decided once it excludes no change or lies\n"
              "within the sweep's percent of it\n";
  }
  if (comparison.IntervalsMissing) {
    legend += "no interval where a machine has fewer than 6 runs of a limit: the median's 95% interval needs 6\n";
  }
  return legend;
}

std::string LegendParagraph(const Comparison& comparison) {
  std::string legend = Legend(comparison);
  // Every line ends in "\n", so each break becomes the space between sentences, and the paragraph
  // keeps one trailing space.
  for (char& byte : legend) {
    byte = byte == '\n' ? ' ' : byte;
  }
  return legend;
}

std::vector<std::string> FootnoteLines(const Comparison& comparison) {
  std::vector<std::string> lines;
  // The marks count from 1 in footnote order, so footnote index 1 prints as "†2", the number a
  // cell's Footnote carries; 0 there means none.
  for (size_t index = 0; index < comparison.Footnotes.size(); ++index) {
    lines.push_back("\u2020" + std::to_string(index + 1) + " " + comparison.Footnotes[index]);
  }
  return lines;
}
