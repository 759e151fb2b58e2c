// SPDX-License-Identifier: MIT
#include <algorithm>
#include <thread>

#include "host/parallel.h"

// hardware_concurrency returns 0 when the count cannot be known, and max turns that into 1.
unsigned ProcessorCount() {
  return std::max(1u, std::thread::hardware_concurrency());
}

// Tasks after the first start their threads before the first task runs here, and every thread is
// then joined.
void RunAtOnce(const std::vector<std::function<void()>>& tasks) {
  std::vector<std::thread> threads;
  for (size_t index = 1; index < tasks.size(); ++index) {
    threads.emplace_back(tasks[index]);
  }
  if (!tasks.empty()) {
    tasks.front()();
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
}
