// SPDX-License-Identifier: MIT
// The prime counts and mark counts a run's report must hold, from one table
// of the odd primes up to 10^7 made once a process (about 1 MB). A check
// then costs a table read, or a walk over the odd primes up to the limit's
// root, whatever limits the files it reads name: a file of many distinct
// limits costs no sieve each, and nothing kept grows with them.
#pragma once

#include <cstdint>

// The largest limit whose prime count the table holds.
inline constexpr uint32_t PrimeTableLimit = 10000000;

// pi(limit), the primes up to `limit`, for limit <= PrimeTableLimit.
int64_t PrimeCountUpTo(uint32_t limit);
// The marks the benchmark's sieve makes up to `limit`: the sum, over odd
// primes p with p*p <= limit, of ((limit div p) - p) div 2 + 1.
uint64_t MarkCountUpTo(uint32_t limit);
