// SPDX-License-Identifier: MIT
// One bit an odd number (bit i of word w stands for 2(64w + i) + 1), set
// for a prime, with the count of odd primes before each word beside it, so
// that pi(N) is a count and one masked popcount. Made by a plain sieve of
// its own, not the benchmark's, the first time a count is asked for; C++
// makes a function's static once, whichever thread asks first.
#include "results/prime_table.h"

#include <bit>
#include <cstddef>
#include <vector>

namespace {

struct PrimeTable {
  std::vector<uint64_t> OddPrimeBits;
  std::vector<uint32_t> OddPrimesBefore;  // odd primes in the words before
};

constexpr uint32_t OddIndex(uint32_t odd) { return odd / 2; }

void Strike(std::vector<uint64_t>& bits, uint32_t odd) {
  bits[OddIndex(odd) / 64] &= ~(uint64_t{1} << (OddIndex(odd) % 64));
}

bool IsSet(const std::vector<uint64_t>& bits, uint32_t odd) {
  return ((bits[OddIndex(odd) / 64] >> (OddIndex(odd) % 64)) & 1U) != 0;
}

PrimeTable MakeTable() {
  const size_t words = OddIndex(PrimeTableLimit) / 64 + 1;
  PrimeTable table{std::vector<uint64_t>(words, ~uint64_t{0}), std::vector<uint32_t>(words, 0)};
  std::vector<uint64_t>& bits = table.OddPrimeBits;
  Strike(bits, 1);
  for (uint32_t p = 3; p * p <= PrimeTableLimit; p += 2) {
    if (IsSet(bits, p)) {
      for (uint32_t multiple = p * p; multiple <= PrimeTableLimit; multiple += 2 * p) {
        Strike(bits, multiple);
      }
    }
  }
  // The odd numbers past the limit in the last word are no primes here.
  bits.back() &= ~uint64_t{0} >> (63 - OddIndex(PrimeTableLimit) % 64);
  uint32_t before = 0;
  for (size_t word = 0; word < words; ++word) {
    table.OddPrimesBefore[word] = before;
    before += static_cast<uint32_t>(std::popcount(bits[word]));
  }
  return table;
}

const PrimeTable& Table() {
  static const PrimeTable table = MakeTable();
  return table;
}

}  // namespace

int64_t PrimeCountUpTo(uint32_t limit) {
  if (limit < 2) {
    return 0;
  }
  const PrimeTable& table = Table();
  const uint32_t last = OddIndex(limit % 2 == 0 ? limit - 1 : limit);  // the last odd number up to limit
  const uint32_t word = last / 64;
  const uint64_t upToLast = ~uint64_t{0} >> (63 - last % 64);
  return 1 + int64_t{table.OddPrimesBefore[word]} + std::popcount(table.OddPrimeBits[word] & upToLast);
}

uint64_t MarkCountUpTo(uint32_t limit) {
  const std::vector<uint64_t>& bits = Table().OddPrimeBits;
  uint64_t marks = 0;
  // p*p <= limit < 2^32 keeps p below 2^16, well inside the table.
  for (uint64_t p = 3; p * p <= limit; p += 2) {
    if (IsSet(bits, static_cast<uint32_t>(p))) {
      marks += (limit / p - p) / 2 + 1;
    }
  }
  return marks;
}
