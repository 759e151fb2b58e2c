// SPDX-License-Identifier: MIT
// Scratch folders, whole files and the expected primes file for the tests.
#include "tests/support/test_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

std::string MakeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "sievebench-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in the string's own buffer. If it fails, the test fails and the
  // unfilled pattern is returned.
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
  }
  return pattern;
}

void RemoveTree(const std::string& path) {
  std::error_code ignored;
  // Errors, including a path that is not there, are ignored.
  std::filesystem::remove_all(path, ignored);
}

bool IsLink(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_symlink(path, error);
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

bool IsPrime(uint32_t value) {
  if (value < 2) {
    return false;
  }
  // Squaring in 64 bits keeps divisor * divisor from wrapping for values near 2^32.
  for (uint32_t divisor = 2; uint64_t{divisor} * divisor <= value; ++divisor) {
    if (value % divisor == 0) {
      return false;
    }
  }
  return true;
}

std::string PrimeRecord(uint32_t prime) {
  std::string record = std::to_string(prime);
  // For example, 97 becomes "97" followed by 8 zero bytes. A uint32_t has at most 10 digits, so a
  // record never needs cutting.
  record.resize(10, '\0');
  return record;
}

// Odd entries only: true where the number is composite.
static std::vector<bool> OddComposites(uint32_t limit) {
  std::vector<bool> composite(static_cast<size_t>(limit) + 1, false);
  // Only odd p are sieved and only odd multiples are marked, from p*p in steps of 2p. Even entries
  // stay false and are never read.
  for (uint32_t p = 3; uint64_t{p} * p <= limit; p += 2) {
    if (!composite[p]) {
      for (uint64_t multiple = uint64_t{p} * p; multiple <= limit; multiple += 2 * p) {
        composite[static_cast<size_t>(multiple)] = true;
      }
    }
  }
  return composite;
}

std::string AllRecordsUpTo(uint32_t limit) {
  const std::vector<bool> composite = OddComposites(limit);
  std::string records;
  // 2 is left out: records start at 3.
  for (uint32_t odd = 3; odd <= limit; odd += 2) {
    if (!composite[odd]) {
      records += PrimeRecord(odd);
    }
  }
  return records;
}

uint32_t MarksUpTo(uint32_t limit) {
  uint32_t root = 0;
  // root ends as the whole square root of limit, for example 10 for 100.
  while (static_cast<uint64_t>(root + 1) * (root + 1) <= limit) {
    ++root;
  }
  const std::vector<bool> composite = OddComposites(root);
  uint32_t marks = 0;
  for (uint32_t p = 3; p <= root; p += 2) {
    if (!composite[p]) {
      // This counts the odd multiples p*k with k odd, from p to limit / p. For limit 100, p = 3
      // gives (33 - 3) / 2 + 1 = 16, 5 gives 8, and 7 gives 4, for 28 marks in all.
      marks += (limit / p - p) / 2 + 1;
    }
  }
  return marks;
}

