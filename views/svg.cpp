// SPDX-License-Identifier: MIT
// Both charts share one frame: a title, an axis with a few ticks, and a
// plot area; positions are written with one decimal, so a chart is the
// same text on every machine.
#include "views/svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "views/html.h"

namespace {

// The canvas size in SVG user units; Frame writes it both as the viewBox and as the drawn width
// and height, so one unit is one pixel.
constexpr double Width = 640;
constexpr double Height = 150;
// Margins around the plot area: it spans x from 50 to 620 (570 wide) and y from 28 to 116 (88
// high), and every position below is derived from these.
constexpr double Left = 50, Right = 20, Top = 28, Bottom = 34;

// Fixed one-decimal text, so 12.345 becomes "12.3" and 50 becomes "50.0"; every coordinate goes
// through here.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// The title is escaped and written twice: once as the accessible <title>, once as visible text on
// the baseline y=16, aligned with the plot's left edge.
std::string Frame(const std::string& title, const std::string& body) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + Number(Width) + " " + Number(Height) +
         "\" width=\"" + Number(Width) + "\" height=\"" + Number(Height) + "\" role=\"img\"><title>" +
         HtmlText(title) + "</title><text x=\"" + Number(Left) + "\" y=\"16\" font-size=\"12\">" + HtmlText(title) +
         "</text>" + body + "</svg>";
}

// The text is escaped, but `anchor` is written as given, so callers pass only literals such as
// "start", "middle" or "end".
std::string Text(double x, double y, const std::string& text, const char* anchor = "middle") {
  return "<text x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" font-size=\"10\" text-anchor=\"" + anchor + "\">" +
         HtmlText(text) + "</text>";
}

// `style` is written raw as the element's remaining attributes, so it must be complete,
// well-formed attribute text.
std::string Line(double x1, double y1, double x2, double y2, const char* style) {
  return "<line x1=\"" + Number(x1) + "\" y1=\"" + Number(y1) + "\" x2=\"" + Number(x2) + "\" y2=\"" + Number(y2) +
         "\" " + style + "/>";
}

// From 100 ms up, whole milliseconds (1234.6 gives "1235 ms"); below, three significant digits
// (2.345 gives "2.35 ms", 0.05 gives "0.05 ms").
std::string AxisLabel(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, ms >= 100 ? "%.0f ms" : "%.3g ms", ms);
  return text;
}

// The axis of a range of milliseconds: from a little below the least to a
// little above the most, never empty.
struct Range {
  double Low = 1, High = 2;
};
// If high is not above low (equal values, or a NaN), both ends are pushed out by the margin plus
// 0.5, so 10 and 10 with 0.1 give 8.5..11.5. Otherwise each end moves by a share of the span, with
// the low end held at zero or above: 10..20 gives 9..21, and 0.5..10 gives 0..10.95.
Range RangeOf(double low, double high, double margin) {
  if (!(high > low)) {
    return {low * (1 - margin) - 0.5, high * (1 + margin) + 0.5};
  }
  const double pad = (high - low) * margin;
  return {std::max(0.0, low - pad), high + pad};
}

// The dot of the machine at `index` of a strip: spread over a few rows, so
// that equal levels stay apart.
std::string StripDotAt(double x, size_t index, const char* radius, const char* fill) {
  // Five rows by position in `dots`, at y 42, 56, 70, 84 and 98. A marked dot keeps its row, so
  // its ring covers the spot its plain dot would take.
  const double y = Top + 14 + static_cast<double>(index % 5) * 14;
  return "<circle cx=\"" + Number(x) + "\" cy=\"" + Number(y) + "\" r=\"" + radius + "\" fill=\"" + fill + "\"/>";
}

// The marked machine's ringed dot, named.
template <typename Place>
std::string MarkedDots(const std::vector<StripDot>& dots, const Place& x, const std::string& markLabel) {
  std::string marks;
  for (size_t index = 0; index < dots.size(); ++index) {
    if (dots[index].Marked) {
      // Drawn larger (radius 6) and red, over the radius-4 dots; the label sits centred above the
      // rows at y=34, and an empty label draws none.
      marks += StripDotAt(x(dots[index].Ms), index, "6", "#c0392b");
      marks += markLabel.empty() ? "" : Text(x(dots[index].Ms), Top + 6, markLabel);
    }
  }
  return marks;
}

// The machines' counts in StripBins bins along the axis, as bars up from
// it: the others' grey, the picked ones' blue on top, the tallest bin's
// bars as high as the dots' rows reach.
template <typename Place>
std::string StripBars(const std::vector<StripDot>& dots, const Place& x, double axis) {
  // 80 bins over the 570-unit plot width, 7.125 units each; a dot's bin comes from its x, so the
  // bars follow the same logarithmic axis.
  const double left = Left, width = (Width - Left - Right) / static_cast<double>(StripBins);
  std::vector<size_t> others(StripBins), picked(StripBins);
  for (const StripDot& dot : dots) {
    // Marked dots are left out of the counts: MarkedDots draws them separately.
    if (!dot.Marked) {
      const double at = std::floor((x(dot.Ms) - left) / width);
      // Clamped so a position rounding just outside the plot still lands in the first or last bin.
      const auto bin = static_cast<size_t>(std::clamp(at, 0.0, static_cast<double>(StripBins - 1)));
      ++(dot.Picked ? picked : others)[bin];
    }
  }
  // Starting at 1 keeps the division below defined when every dot is marked and all bins are
  // empty.
  size_t most = 1;
  for (size_t bin = 0; bin < StripBins; ++bin) {
    most = std::max(most, others[bin] + picked[bin]);
  }
  // With the axis at 116, tallest is 78, so a full bar reaches y=38, the top edge of a radius-4
  // dot in the first row.
  const double tallest = axis - Top - 10;
  std::string bars;
  for (size_t bin = 0; bin < StripBins; ++bin) {
    // Heights scale with the fullest bin: 3 others and 1 picked where the fullest bin holds 8 give
    // 29.25 grey and 9.75 blue.
    const double grey = tallest * static_cast<double>(others[bin]) / static_cast<double>(most);
    const double blue = tallest * static_cast<double>(picked[bin]) / static_cast<double>(most);
    const double from = left + width * static_cast<double>(bin);
    const auto bar = [&](double top, double height, const char* fill) {
      // A bin with no dots of a colour writes no rect.
      return height <= 0 ? std::string()
                         : "<rect x=\"" + Number(from) + "\" y=\"" + Number(top) + "\" width=\"" + Number(width) +
                               "\" height=\"" + Number(height) + "\" fill=\"" + fill + "\"/>";
    };
    // The blue bar starts where the grey one ends, so the picked count is stacked on top.
    bars += bar(axis - grey, grey, "#9aa5b1") + bar(axis - grey - blue, blue, "#1f6fb2");
  }
  return bars;
}

}  // namespace

std::string SvgStrip(const std::string& title, const std::vector<StripDot>& dots, const std::string& markLabel) {
  if (dots.empty()) {
    return Frame(title, Text(Width / 2, Height / 2, "no machine has a level here"));
  }
  // The dots are not empty here, so both iterators point at elements.
  const auto [lowest, highest] = std::minmax_element(
      dots.begin(), dots.end(), [](const StripDot& a, const StripDot& b) { return a.Ms < b.Ms; });
  const double low = lowest->Ms;
  const double high = highest->Ms;
  // A logarithmic axis: machines differ by factors, not by milliseconds.
  const double from = std::log(std::max(low, 0.5) / 1.1);
  const double to = std::log(std::max(high, 0.5) * 1.1);
  const auto x = [&](double ms) { return Left + (std::log(std::max(ms, 0.5)) - from) / (to - from) * (Width - Left - Right); };
  const double axis = Height - Bottom;
  std::string body = Line(Left, axis, Width - Right, axis, "stroke=\"#888\"");
  // Five ticks evenly spaced on the logarithmic scale. For 9.09..1100 ms, tick 1 is about 30.2 ms
  // and tick 2 is 100 ms.
  for (int tick = 0; tick <= 4; ++tick) {
    const double ms = std::exp(from + (to - from) * tick / 4);
    body += Line(x(ms), axis, x(ms), axis + 4, "stroke=\"#888\"") + Text(x(ms), axis + 16, AxisLabel(ms));
  }
  // Above 200 dots, the machines are shown as binned bars, and only the marked ones are still
  // drawn as dots.
  if (dots.size() > MostStripDots) {
    return Frame(title, body + StripBars(dots, x, axis) + MarkedDots(dots, x, markLabel));
  }
  // The other machines first, so the picked and the marked lie on top.
  for (const int layer : {0, 1}) {
    for (size_t index = 0; index < dots.size(); ++index) {
      const StripDot& dot = dots[index];
      if (dot.Marked || (dot.Picked ? 1 : 0) != layer) {
        continue;
      }
      // Layer 0 draws the grey dots of the others and layer 1 the blue picked ones. Marked dots
      // are skipped here and drawn last, on top of both.
      body += StripDotAt(x(dot.Ms), index, "4", layer == 0 ? "#9aa5b1" : "#1f6fb2");
    }
  }
  return Frame(title, body + MarkedDots(dots, x, markLabel));
}

std::string SvgSeries(const std::string& title, const std::vector<SeriesDot>& dots, const std::vector<size_t>& steps) {
  if (dots.empty()) {
    return Frame(title, Text(Width / 2, Height / 2, "no sweep has a level here"));
  }
  // Seeded from the first dot's interval. The loop also takes in every Ms, so a level outside its
  // own interval still fits the axis.
  double low = dots[0].LowMs, high = dots[0].HighMs;
  for (const SeriesDot& dot : dots) {
    low = std::min({low, dot.LowMs, dot.Ms});
    high = std::max({high, dot.HighMs, dot.Ms});
  }
  const Range range = RangeOf(low, high, 0.1);
  const double plotWidth = Width - Left - Right;
  // A single point sits in the middle of the plot; otherwise the points are spread evenly by
  // index, so 5 points sit at x 50, 192.5, 335, 477.5 and 620.
  const auto x = [&](size_t index) {
    return dots.size() == 1 ? Left + plotWidth / 2
                            : Left + static_cast<double>(index) / static_cast<double>(dots.size() - 1) * plotWidth;
  };
  // range.Low maps to y=116 (the axis) and range.High to y=28. RangeOf never returns an empty
  // range, so the division is defined.
  const auto y = [&](double ms) {
    return Height - Bottom - (ms - range.Low) / (range.High - range.Low) * (Height - Top - Bottom);
  };
  std::string body = Line(Left, Top, Left, Height - Bottom, "stroke=\"#888\"");
  // Three labels, at the bottom, middle and top, right-aligned 4 units left of the axis. The +3
  // lowers each one by roughly half the 10-point font's height, to centre it on its level.
  for (const double ms : {range.Low, (range.Low + range.High) / 2, range.High}) {
    body += Text(Left - 4, y(ms) + 3, AxisLabel(ms), "end");
  }
  for (const size_t step : steps) {
    // Indices past the last point are ignored. A step's dashed line goes halfway between its sweep
    // and the one before: with 5 points, step 2 is drawn at 263.8. Step 0 falls on the first point
    // itself.
    if (step < dots.size()) {
      const double at = (x(step) + x(step == 0 ? 0 : step - 1)) / 2;
      body += Line(at, Top, at, Height - Bottom, "stroke=\"#a8251b\" stroke-dasharray=\"4 3\"");
    }
  }
  std::string path;
  for (size_t index = 0; index < dots.size(); ++index) {
    const SeriesDot& dot = dots[index];
    // The grey interval bars go in first, so the blue line and the dots drawn after them cover
    // them.
    body += Line(x(index), y(dot.LowMs), x(index), y(dot.HighMs), "stroke=\"#9aa5b1\"");
    path += (index == 0 ? "M" : " L") + Number(x(index)) + " " + Number(y(dot.Ms));
  }
  body += "<path d=\"" + path + "\" fill=\"none\" stroke=\"#1f6fb2\" stroke-width=\"1.5\"/>";
  for (size_t index = 0; index < dots.size(); ++index) {
    body += "<circle cx=\"" + Number(x(index)) + "\" cy=\"" + Number(y(dots[index].Ms)) + "\" r=\"2.5\" fill=\"#1f6fb2\"/>";
  }
  // Only the first ten characters of each date are drawn. The first date is left-aligned and the
  // last right-aligned, so both stay inside the plot; a single point gets only one label.
  body += Text(x(0), Height - Bottom + 16, dots.front().Date.substr(0, 10), "start");
  if (dots.size() > 1) {
    body += Text(x(dots.size() - 1), Height - Bottom + 16, dots.back().Date.substr(0, 10), "end");
  }
  return Frame(title, body);
}
