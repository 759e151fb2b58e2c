// SPDX-License-Identifier: MIT
#include "server/metrics.h"

#include <cstdio>

// Each call adds one to the count for its route and status pair, then one to every bucket whose
// bound is at or above `seconds`. A 0.03 s request adds to the 0.05, 0.1, 0.25, 1 and 5 buckets; a
// 7 s request adds to none of them but still to Count and Sum.
void Metrics::Record(const std::string& route, unsigned status, double seconds) {
  const std::lock_guard lock(mutex_);
  ++requests_[{route, status}];
  Histogram& histogram = latencies_[route];
  for (size_t index = 0; index < Bounds.size(); ++index) {
    // The buckets are cumulative, as the histogram type wants: each counts every request at or
    // under its bound, not only those since the bound below.
    histogram.Buckets[index] += seconds <= Bounds[index] ? 1u : 0u;
  }
  ++histogram.Count;
  histogram.Sum += seconds;
}

// The mutex is held through all the formatting, so every count and bucket comes from the same
// moment. Routes come out in the maps' sorted order, and the three gauges are only printed here,
// never stored.
std::string Metrics::Text(size_t sweeps, size_t machines, size_t cachedAnswers) {
  const std::lock_guard lock(mutex_);
  std::string text = "# HELP sievebench_requests_total Requests answered, by route and status.\n"
                     "# TYPE sievebench_requests_total counter\n";
  char line[256];
  for (const auto& [key, count] : requests_) {
    std::snprintf(line, sizeof line, "sievebench_requests_total{route=\"%s\",status=\"%u\"} %llu\n", key.first.c_str(),
                  key.second, static_cast<unsigned long long>(count));
    text += line;
  }
  text += "# HELP sievebench_request_seconds Time to answer a request, by route.\n"
          "# TYPE sievebench_request_seconds histogram\n";
  for (const auto& [route, histogram] : latencies_) {
    for (size_t index = 0; index < Bounds.size(); ++index) {
      std::snprintf(line, sizeof line, "sievebench_request_seconds_bucket{route=\"%s\",le=\"%g\"} %llu\n",
                    route.c_str(), Bounds[index], static_cast<unsigned long long>(histogram.Buckets[index]));
      text += line;
    }
    // The +Inf bucket is the Count itself, because every request falls under it.
    std::snprintf(line, sizeof line,
                  "sievebench_request_seconds_bucket{route=\"%s\",le=\"+Inf\"} %llu\n"
                  "sievebench_request_seconds_sum{route=\"%s\"} %.6f\n"
                  "sievebench_request_seconds_count{route=\"%s\"} %llu\n",
                  route.c_str(), static_cast<unsigned long long>(histogram.Count), route.c_str(), histogram.Sum,
                  route.c_str(), static_cast<unsigned long long>(histogram.Count));
    text += line;
  }
  char gauges[512];
  std::snprintf(gauges, sizeof gauges,
                "# HELP sievebench_sweeps Sweeps in the archive.\n# TYPE sievebench_sweeps gauge\nsievebench_sweeps %zu\n"
                "# HELP sievebench_machines Machines in the archive.\n# TYPE sievebench_machines gauge\n"
                "sievebench_machines %zu\n"
                "# HELP sievebench_cached_answers Answers kept for reads until the archive changes.\n"
                "# TYPE sievebench_cached_answers gauge\nsievebench_cached_answers %zu\n",
                sweeps, machines, cachedAnswers);
  return text + gauges;
}
