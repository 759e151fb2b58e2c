// SPDX-License-Identifier: MIT
// The workers' queue: bounded, so that one more request is refused at once
// instead of waiting behind every other; and the work taken is done before
// the pool ends. A periodic task runs at once, then once a period, and
// stops with its owner, however long its period.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "server/periodic.h"
#include "server/work_pool.h"

namespace {

TEST(WorkPool, RefusesPastItsQueueAndFinishesWhatItTook) {
  std::atomic<int> done{0};
  std::promise<void> started, release;
  std::shared_future<void> released = release.get_future().share();
  {
    WorkPool pool(1, 2);
    ASSERT_TRUE(pool.TryRun([&] {
      started.set_value();
      released.wait();
      ++done;
    }));
    started.get_future().wait();  // the one worker is busy: what comes now waits
    const bool expected[] = {true, true, false, false};
    for (const bool taken : expected) {
      EXPECT_EQ(pool.TryRun([&] { ++done; }), taken);
    }
    release.set_value();
  }
  EXPECT_EQ(done, 3);
}

}  // namespace

TEST(Periodic, RunsAtOnceThenEachPeriodAndStopsWithItsOwner) {
  for (const auto period : {std::chrono::steady_clock::duration(std::chrono::hours(24)),
                            std::chrono::steady_clock::duration(std::chrono::milliseconds(1))}) {
    std::mutex mutex;
    std::condition_variable ran;
    int runs = 0;
    const int wanted = period > std::chrono::seconds(1) ? 1 : 3;
    {
      Periodic task(period, [&] {
        const std::lock_guard lock(mutex);
        ++runs;
        ran.notify_all();
      });
      std::unique_lock lock(mutex);
      ASSERT_TRUE(ran.wait_for(lock, std::chrono::seconds(30), [&] { return runs >= wanted; }));
    }  // a day's period or not, it stops here, after the run under way
    const std::lock_guard lock(mutex);
    const int stopped = runs;
    EXPECT_GE(stopped, wanted);
    if (wanted == 1) {
      EXPECT_EQ(stopped, 1);  // once at start, and not again within its day
    }
  }
}
