// SPDX-License-Identifier: MIT
// The threads that do a request's work (its checks, placements and pages),
// apart from the threads that read and write connections: a slow request
// holds a worker, never the network. At most `mostWaiting` requests wait
// for a worker; one more is refused at once, to be answered 503 with
// Retry-After, instead of a queue that grows until every answer is late.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class WorkPool {
 public:
  WorkPool(unsigned threads, size_t mostWaiting);
  // Finishes the work taken, then ends its threads.
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Takes `work` for a worker, unless `mostWaiting` wait already.
  bool TryRun(std::function<void()> work);

 private:
  void Work();

  size_t mostWaiting_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> waiting_;
  bool ending_ = false;
  std::vector<std::thread> threads_;
};
