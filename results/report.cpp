// SPDX-License-Identifier: MIT
// Report parsing and validation for the sweep. The checks use nothing of the
// benchmark's code: a table of primes made by a plain sieve of their own,
// known values of the prime-counting function above it, and the closed form
// of the mark count.
#include "results/report.h"

#include <regex>

#include "results/prime_table.h"

// The regex hands over only digits, and ten of them always fit in unsigned long long, so stoull
// cannot throw here. The value is stored truncated, but the call fails above 2^32 - 1, as for
// "4294967296".
static bool ToUint32(const std::string& digits, uint32_t& value) {
  if (digits.empty() || digits.size() > 10) {
    return false;
  }
  const unsigned long long wide = std::stoull(digits);
  value = static_cast<uint32_t>(wide);
  return wide <= 0xFFFFFFFFull;
}

// The whole output must match, with CRLF line ends. The optional groups record the benchmark's own
// error lines instead of refusing the report. Groups 1 and 8 both carry the limit, and the report
// is taken only when they agree and every number fits 32 bits.
bool ParseReport(const std::string& output, Report& report) {
  static const std::regex pattern(
      "\r\nSieve of Eratosthenes - find primes up to: "
      "\r\nLooking for primes from 1 to (\\d+) - please wait\\.\\.\\.\r\n\r\n"
      "(\\d+) ms to initialize array\r\n"
      "(\\d+) ms to sieve the primes\r\n"
      "( Error: WriteFile,hFile\r\n)?"
      "( Error: CloseHandle,hFile\r\n)?"
      "(\\d+) ms to count the primes\r\n\r\n"
      "(\\d+) ms total time\\.\r\n\r\n"
      "  Number of primes found between 1 and (\\d+) = (\\d+)\r\n"
      "(\\d+) loop-counter\r\n"
      "(\r\n[0-9A-F]{8} - ERROR GlobalFree)?");
  std::smatch match;
  if (!std::regex_match(output, match, pattern)) {
    return false;
  }
  uint32_t limitAgain = 0;
  const bool numbers = ToUint32(match[1], report.Limit) && ToUint32(match[2], report.InitMs) &&
                       ToUint32(match[3], report.SieveMs) && ToUint32(match[6], report.CountMs) &&
                       ToUint32(match[7], report.TotalMs) && ToUint32(match[8], limitAgain) &&
                       ToUint32(match[9], report.Primes) && ToUint32(match[10], report.LoopCounter);
  report.WriteError = match[4].matched;
  report.CloseError = match[5].matched;
  report.ReleaseError = match[11].matched;
  return numbers && limitAgain == report.Limit;
}

// Returns -1 for a limit above the table other than the two known values. CheckCounts reads -1 as
// no prime count to compare.
int64_t KnownPrimeCount(uint32_t limit) {
  if (limit <= PrimeTableLimit) {
    return PrimeCountUpTo(limit);
  }
  // The prime-counting function above the table, where it is known.
  if (limit == 100000000) {
    return 5761455;
  }
  return limit == 1000000000 ? 50847534 : -1;
}

uint64_t ExpectedLoopCounter(uint32_t limit) { return MarkCountUpTo(limit); }

ExpectedCounts ExpectedCountsOf(uint32_t limit) {
  return {KnownPrimeCount(limit), static_cast<uint32_t>(ExpectedLoopCounter(limit))};  // the counter is 32 bits
}

std::vector<std::string> CheckCounts(const Report& report, uint32_t limit) {
  return CheckCounts(report, ExpectedCountsOf(limit));
}

// Gathers every mismatch rather than stopping at the first. The prime count is skipped where it is
// unknown, but the loop counter and the sum of the phases are always checked.
std::vector<std::string> CheckCounts(const Report& report, const ExpectedCounts& expected) {
  std::vector<std::string> problems;
  if (expected.Primes >= 0 && report.Primes != expected.Primes) {
    problems.push_back("found " + std::to_string(report.Primes) + " primes, not " + std::to_string(expected.Primes));
  }
  if (report.LoopCounter != expected.Marks) {
    problems.push_back("loop-counter " + std::to_string(report.LoopCounter) + ", not " +
                       std::to_string(expected.Marks));
  }
  // The benchmark adds its times modulo 2^32, and so does this check.
  if (report.TotalMs != report.InitMs + report.SieveMs + report.CountMs) {
    problems.push_back("total " + std::to_string(report.TotalMs) + " ms is not the sum of the phases");
  }
  return problems;
}

// Collects every problem with the run: a wrong limit, wrong counts, a wrong file size and each
// error line the benchmark printed.
std::vector<std::string> ValidateRun(const Report& report, uint32_t limit, int64_t primesFileSize) {
  std::vector<std::string> problems;
  if (report.Limit != limit) {
    problems.push_back("ran up to " + std::to_string(report.Limit) + " instead of " + std::to_string(limit));
  }
  const std::vector<std::string> counts = CheckCounts(report, limit);
  problems.insert(problems.end(), counts.begin(), counts.end());
  // primes.txt must hold ten bytes for each prime but one. The count comes from the known value
  // or, past the known limits, from the report itself: limit 10 gives pi = 4 and 30 bytes, and
  // limit 0 or 1 an empty file.
  const int64_t known = KnownPrimeCount(limit);
  const int64_t primes = known >= 0 ? known : report.Primes;
  const int64_t expectedSize = limit >= 2 ? 10 * (primes - 1) : 0;
  if (primesFileSize != expectedSize) {
    problems.push_back("primes.txt has " + std::to_string(primesFileSize) + " bytes, not " +
                       std::to_string(expectedSize));
  }
  if (report.WriteError) {
    problems.push_back("the primes file could not be written");
  }
  if (report.CloseError) {
    problems.push_back("the primes file could not be closed");
  }
  if (report.ReleaseError) {
    problems.push_back("the sieve array could not be released");
  }
  return problems;
}
