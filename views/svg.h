// SPDX-License-Identifier: MIT
// Charts drawn as SVG text by the views themselves, for pages a server
// sends: a page view must start no process, so no gnuplot here. Plain
// shapes and numbers; every text that comes from a file is escaped.
#pragma once

#include <string>
#include <vector>

// One machine's level in a distribution: where it stands, and whether it
// is one the chart picks out (its processor's) or the one it marks.
struct StripDot {
  double Ms = 0;
  bool Picked = false;
  bool Marked = false;
};

// A distribution of levels along a logarithmic axis of milliseconds: one
// dot per machine, the picked ones coloured, the marked one ringed and
// named by `markLabel`. Past MostStripDots machines, their counts in
// StripBins bins along the axis instead, the picked ones' stacked on the
// others' (and the marked one still ringed): a chart of a catalogue's
// thousands of machines draws no more marks than one of hundreds.
inline constexpr size_t MostStripDots = 200;
inline constexpr size_t StripBins = 80;
std::string SvgStrip(const std::string& title, const std::vector<StripDot>& dots, const std::string& markLabel);

// One point of a series over time.
struct SeriesDot {
  std::string Date;  // shown under the first and last point only
  double Ms = 0;
  double LowMs = 0, HighMs = 0;  // its interval; equal to Ms where there is none
};

// A series of levels over its sweeps, in order, each with its interval;
// `steps` are the indices of the first sweeps of new levels, drawn dashed.
std::string SvgSeries(const std::string& title, const std::vector<SeriesDot>& dots, const std::vector<size_t>& steps);
