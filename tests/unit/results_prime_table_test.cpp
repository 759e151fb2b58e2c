// SPDX-License-Identifier: MIT
// The table's counts against trial division: every limit up to a few
// thousand (each word of the table and its edges many times over), and the
// limits just below the table's top counted down from pi(10^7).
#include <gtest/gtest.h>

#include "results/prime_table.h"
#include "tests/support/test_files.h"

namespace {

// The marks as the benchmark's loop makes them, one at a time.
uint64_t MarksByWalking(uint32_t limit) {
  uint64_t marks = 0;
  for (uint64_t p = 3; p * p <= limit; p += 2) {
    if (IsPrime(static_cast<uint32_t>(p))) {
      for (uint64_t multiple = p * p; multiple <= limit; multiple += 2 * p) {
        ++marks;
      }
    }
  }
  return marks;
}

TEST(PrimeTable, CountsEveryLimitUpToAFewThousandAsTrialDivisionDoes) {
  int64_t primes = 0;
  for (uint32_t limit = 0; limit <= 5000; ++limit) {
    primes += IsPrime(limit) ? 1 : 0;
    ASSERT_EQ(PrimeCountUpTo(limit), primes) << limit;
    ASSERT_EQ(MarkCountUpTo(limit), MarksByWalking(limit)) << limit;
  }
}

TEST(PrimeTable, CountsTheLimitsBelowItsTopDownFromPiOfTenMillion) {
  int64_t primes = 664579;  // pi(10^7)
  for (uint32_t limit = PrimeTableLimit; limit >= PrimeTableLimit - 2000; --limit) {
    ASSERT_EQ(PrimeCountUpTo(limit), primes) << limit;
    primes -= IsPrime(limit) ? 1 : 0;
  }
}

TEST(PrimeTable, CountsTheMarksOfLimitsPastTheTable) {
  for (const uint32_t limit : {PrimeTableLimit + 1, 20000001u}) {
    EXPECT_EQ(MarkCountUpTo(limit), MarksByWalking(limit)) << limit;
  }
}

}  // namespace
