// SPDX-License-Identifier: MIT
#include "server/rate_limit.h"

#include <algorithm>

double RateLimit::Refilled(const Bucket& bucket, Clock::time_point now) const {
  const double seconds = std::chrono::duration<double>(now - bucket.Seen).count();
  return std::min(burst_, bucket.Tokens + std::max(0.0, seconds) * perSecond_);
}

bool RateLimit::Take(const std::string& address, Clock::time_point now, double& waitSeconds) {
  const std::lock_guard lock(mutex_);
  if (buckets_.size() >= mostAddresses_ && buckets_.find(address) == buckets_.end()) {
    std::erase_if(buckets_, [&](const auto& entry) { return Refilled(entry.second, now) >= burst_; });
    if (buckets_.size() >= mostAddresses_) {
      waitSeconds = 1 / perSecond_;
      return false;  // every known address is still waiting: a newcomer waits too
    }
  }
  const auto [found, added] = buckets_.try_emplace(address, Bucket{burst_, now});
  Bucket& bucket = found->second;
  bucket.Tokens = Refilled(bucket, now);
  bucket.Seen = now;
  if (bucket.Tokens >= 1) {
    bucket.Tokens -= 1;
    return true;
  }
  waitSeconds = (1 - bucket.Tokens) / perSecond_;
  return false;
}
