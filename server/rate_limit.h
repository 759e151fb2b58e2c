// SPDX-License-Identifier: MIT
// Requests without a token, per client (server/client_address.h's key): a
// bucket of `burst` requests that refills at `perMinute`. The table of
// clients is bounded: when it is full, a newcomer takes the place of the
// client seen least recently, so that many addresses can neither grow it
// without end nor keep a new client out. (The one evicted starts again
// with a full bucket: at most `burst` more requests for it, as many as a
// newcomer gets.)
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

class RateLimit {
 public:
  RateLimit(double perMinute, double burst, size_t mostClients = 100000)
      : perSecond_(perMinute / 60), burst_(burst), mostClients_(mostClients) {}

  using Clock = std::chrono::steady_clock;
  // Whether `client` may go on now; if not, the seconds until it may.
  bool Take(const std::string& client, Clock::time_point now, double& waitSeconds);
  size_t Clients();

 private:
  struct Bucket {
    std::string Client;
    double Tokens = 0;
    Clock::time_point Seen;
  };
  double Refilled(const Bucket& bucket, Clock::time_point now) const;
  // The client's bucket, at the front of the list (the most recently seen).
  Bucket& Found(const std::string& client, Clock::time_point now);

  double perSecond_;
  double burst_;
  size_t mostClients_;
  std::mutex mutex_;
  std::list<Bucket> recent_;  // the most recently seen first
  std::unordered_map<std::string, std::list<Bucket>::iterator> buckets_;
};
