// SPDX-License-Identifier: MIT
// What the server has done, in Prometheus' text format: requests by route
// and status, and the latencies of uploads and pages as histograms.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

class Metrics {
 public:
  void Record(const std::string& route, unsigned status, double seconds);
  // The exposition, with the catalogue's own gauges appended: its sweeps,
  // its machines, and the answers its cache keeps.
  std::string Text(size_t sweeps, size_t machines, size_t cachedAnswers);

 private:
  static constexpr std::array<double, 10> Bounds = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 1, 5};
  struct Histogram {
    std::array<uint64_t, Bounds.size()> Buckets{};
    uint64_t Count = 0;
    double Sum = 0;
  };
  std::mutex mutex_;
  std::map<std::pair<std::string, unsigned>, uint64_t> requests_;
  std::map<std::string, Histogram> latencies_;
};
