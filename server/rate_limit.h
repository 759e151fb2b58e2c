// SPDX-License-Identifier: MIT
// Uploads without a token, per client address: a bucket of `burst`
// uploads that refills at `perMinute`. The table of addresses is bounded:
// when it is full, the addresses whose buckets are full again are dropped
// first, so many addresses cannot grow it without end.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

class RateLimit {
 public:
  RateLimit(double perMinute, double burst, size_t mostAddresses = 100000)
      : perSecond_(perMinute / 60), burst_(burst), mostAddresses_(mostAddresses) {}

  using Clock = std::chrono::steady_clock;
  // Whether `address` may upload now; if not, the seconds until it may.
  bool Take(const std::string& address, Clock::time_point now, double& waitSeconds);

 private:
  struct Bucket {
    double Tokens = 0;
    Clock::time_point Seen;
  };
  double Refilled(const Bucket& bucket, Clock::time_point now) const;

  double perSecond_;
  double burst_;
  size_t mostAddresses_;
  std::mutex mutex_;
  std::map<std::string, Bucket> buckets_;
};
