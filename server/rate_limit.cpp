// SPDX-License-Identifier: MIT
#include "server/rate_limit.h"

#include <algorithm>

// Tokens grow linearly with the time since the bucket was last seen, capped at the burst; a
// negative span adds nothing. At 30 per minute (0.5 per second), 1 token plus 4 s gives 3, capped
// at burst if it is lower.
double RateLimit::Refilled(const Bucket& bucket, Clock::time_point now) const {
  const double seconds = std::chrono::duration<double>(now - bucket.Seen).count();
  return std::min(burst_, bucket.Tokens + std::max(0.0, seconds) * perSecond_);
}

RateLimit::Bucket& RateLimit::Found(const std::string& client, Clock::time_point now) {
  if (const auto found = buckets_.find(client); found != buckets_.end()) {
    // splice moves the node to the front without copying it, so the iterator kept in buckets_
    // stays valid.
    recent_.splice(recent_.begin(), recent_, found->second);
    return recent_.front();
  }
  // The least recently seen client is evicted before a newcomer is added, so the table never holds
  // more than mostClients_ entries.
  if (buckets_.size() >= mostClients_ && !recent_.empty()) {
    buckets_.erase(recent_.back().Client);
    recent_.pop_back();
  }
  recent_.push_front(Bucket{client, burst_, now});
  buckets_.emplace(client, recent_.begin());
  return recent_.front();
}

bool RateLimit::Take(const std::string& client, Clock::time_point now, double& waitSeconds) {
  const std::lock_guard lock(mutex_);
  Bucket& bucket = Found(client, now);
  bucket.Tokens = Refilled(bucket, now);
  bucket.Seen = now;
  if (bucket.Tokens >= 1) {
    bucket.Tokens -= 1;
    return true;
  }
  // The wait is the time to refill to one whole token: 0.4 tokens at 0.5 per second gives 1.2 s.
  waitSeconds = (1 - bucket.Tokens) / perSecond_;
  return false;
}

size_t RateLimit::Clients() {
  const std::lock_guard lock(mutex_);
  return buckets_.size();
}
