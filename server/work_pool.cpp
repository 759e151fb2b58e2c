// SPDX-License-Identifier: MIT
#include "server/work_pool.h"

#include <utility>

WorkPool::WorkPool(unsigned threads, size_t mostWaiting) : mostWaiting_(mostWaiting) {
  for (unsigned index = 0; index < threads; ++index) {
    threads_.emplace_back([this] { Work(); });
  }
}

WorkPool::~WorkPool() {
  {
    const std::lock_guard lock(mutex_);
    ending_ = true;
  }
  ready_.notify_all();
  for (std::thread& thread : threads_) {
    thread.join();
  }
}

bool WorkPool::TryRun(std::function<void()> work) {
  {
    const std::lock_guard lock(mutex_);
    if (waiting_.size() >= mostWaiting_) {
      return false;
    }
    waiting_.push_back(std::move(work));
  }
  ready_.notify_one();
  return true;
}

void WorkPool::Work() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return ending_ || !waiting_.empty(); });
      if (waiting_.empty()) {
        return;  // ending, with nothing left to do
      }
      work = std::move(waiting_.front());
      waiting_.pop_front();
    }
    work();
  }
}
