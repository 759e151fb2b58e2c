// SPDX-License-Identifier: MIT
// The workers' queue: bounded, so that one more request is refused at once
// instead of waiting behind every other; and the work taken is done before
// the pool ends.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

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
