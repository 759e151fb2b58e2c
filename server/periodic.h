// SPDX-License-Identifier: MIT
// A task a server runs now and then on a thread of its own, never in a
// request: at once, then once a period, until the server stops.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class Periodic {
 public:
  Periodic(std::chrono::steady_clock::duration period, std::function<void()> task);
  Periodic(const Periodic&) = delete;
  Periodic& operator=(const Periodic&) = delete;
  // Stops it, after the run under way if there is one.
  ~Periodic();

 private:
  void Loop();

  std::chrono::steady_clock::duration period_;
  std::function<void()> task_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};
