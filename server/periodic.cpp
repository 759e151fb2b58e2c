// SPDX-License-Identifier: MIT
#include "server/periodic.h"

#include <utility>

// thread_ is the last member, so the thread starts only after the period, task, mutex and flag it
// uses are built. The first run comes at once, with no wait.
Periodic::Periodic(std::chrono::steady_clock::duration period, std::function<void()> task)
    : period_(period), task_(std::move(task)), thread_([this] { Loop(); }) {}

Periodic::~Periodic() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

// The task runs with the lock released, so the destructor can set stop_ meanwhile. The wait's
// predicate then returns at once, and the loop ends after that run.
void Periodic::Loop() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    lock.unlock();
    task_();
    lock.lock();
    wake_.wait_for(lock, period_, [this] { return stop_; });
  }
}
