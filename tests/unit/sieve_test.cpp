// SPDX-License-Identifier: MIT
// The sieve's fill and marking, and the count phase with its file, checked
// against an independent trial-division count.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sieve/prime_count.h"
#include "sieve/run_state.h"
#include "sieve/sieve_array.h"
#include "tests/support/test_files.h"

// Fills and marks `memory` as the run does, for the limit memory.size() - 1.
static void Sieve(std::vector<unsigned char>& memory) {
  // MarkComposites and InitializeArray take their array and length from the shared RunState rather
  // than from arguments, so both fields must be set before either call. The length is limit + 1 so
  // that index limit itself is in the array.
  RunState.SieveArray = memory.data();
  RunState.ArraySize = static_cast<uint32_t>(memory.size());
  InitializeArray();
  MarkComposites();
}

// Sizes 2 to 40, each over four earlier byte values, show that no stale byte survives the fill.
// For size 5, the array must read 1,1,0,0,1: index 2 and the odd indices from 3 on are cleared,
// and 0, 1 and the evens are set. The four guard bytes must keep the earlier value.
TEST(InitializeArray, DefinesEveryByteWhateverTheMemoryHeld) {
  for (uint32_t size = 2; size <= 40; ++size) {
    for (const int previousByte : {0x00, 0x01, 0x5A, 0xFF}) {
      const auto previous = static_cast<unsigned char>(previousByte);
      std::vector<unsigned char> memory(size + 4, previous);  // 4 guard bytes past the array
      RunState.SieveArray = memory.data();
      RunState.ArraySize = size;
      InitializeArray();
      for (uint32_t index = 0; index < size; ++index) {
        const unsigned char expected = (index == 2 || (index % 2 == 1 && index >= 3)) ? 0 : 1;
        ASSERT_EQ(memory[index], expected) << "size " << size << " index " << index;
      }
      for (uint32_t index = size; index < size + 4; ++index) {
        ASSERT_EQ(memory[index], previous) << "the fill wrote past the array of size " << size;
      }
    }
  }
}

TEST(MarkComposites, CountsEveryMarkIncludingRepeats) {
  struct Case {
    uint32_t Limit;
    uint32_t Marks;
  };
  // The counts include composites struck more than once, with odd multiples marked from p*p in
  // steps of 2p. For limit 49, 3 strikes 9,15,…,45 (7 marks), 5 strikes 25,35,45 (3 marks) and 7
  // strikes 49 (1 mark), which gives 11 with 45 counted twice. Limit 8 gives 0 because 9 is past
  // it.
  const Case cases[] = {{1, 0},  {2, 0},   {3, 0},     {8, 0},        {9, 1},         {10, 1},
                        {25, 4}, {49, 11}, {100, 28}, {1000, 457}, {100000, 71556}, {500000, 391987}};
  for (const Case& test : cases) {
    std::vector<unsigned char> memory(test.Limit + 1, 0xA5);
    // The preset 12345 would show in every count unless MarkComposites starts its counter afresh.
    RunState.LoopCounter = 12345;
    Sieve(memory);
    EXPECT_EQ(RunState.LoopCounter, test.Marks) << "N = " << test.Limit;
  }
}

TEST(MarkComposites, LeavesExactlyTheOddPrimesUnstruck) {
  // Only odd indices from 3 are checked against IsPrime. The limits include the squares 9, 49 and
  // 65536, where the last mark can fall on the limit itself.
  for (const uint32_t limit : {9u, 10u, 49u, 100u, 1021u, 65536u}) {
    std::vector<unsigned char> memory(limit + 1, 0x77);
    Sieve(memory);
    for (uint32_t index = 3; index <= limit; index += 2) {
      ASSERT_EQ(memory[index] == 0, IsPrime(index)) << "N = " << limit << ", " << index;
    }
  }
}

// The count phase prints its lines to standard output; the test keeps them.
class CountPhase : public testing::Test {
 protected:
  // The count phase writes primes.txt in the working directory, and Count captures into the file
  // "printed" there too, so each test runs in its own temporary folder. TearDown returns to the
  // folder the process was in.
  void SetUp() override {
    folder_ = MakeTempDir();
    ASSERT_EQ(getcwd(previousDir_, sizeof previousDir_), previousDir_);
    ASSERT_EQ(chdir(folder_.c_str()), 0);
  }
  void TearDown() override {
    EXPECT_EQ(chdir(previousDir_), 0);
    RemoveTree(folder_);
  }
  // Runs the phase on a sieved array of limit + 1 bytes and returns what it printed.
  std::string Count(uint32_t limit) {
    std::vector<unsigned char> memory(limit + 1, 0xC3);
    Sieve(memory);
    // The times 5 and 7 make the printed total 12 + CountTime, as the first test expects.
    RunState.InitTime = 5;
    RunState.SieveTime = 7;
    // Output buffered before the redirect is flushed first so that it does not land in the
    // capture. The real standard output is kept through dup and restored afterwards.
    fflush(stdout);
    const int savedOutput = dup(STDOUT_FILENO);
    const int capture = open("printed", O_RDWR | O_CREAT | O_TRUNC, 0600);
    dup2(capture, STDOUT_FILENO);
    RunState.CountTime = ReadTickCount();
    CountAndStorePrimes(memory.data());
    dup2(savedOutput, STDOUT_FILENO);
    close(savedOutput);
    close(capture);
    return ReadWholeFile("printed");
  }
  std::string folder_;
  char previousDir_[4096] = {};
};

TEST_F(CountPhase, WritesOneTenByteRecordPerOddPrime) {
  struct Case {
    uint32_t Limit;
    uint32_t Primes;
    std::vector<uint32_t> LastRecords;
  };
  // Primes counts 2 as well, but the file holds records of the odd primes alone. Limit 10 finds 2,
  // 3, 5 and 7 (4 primes) and writes 3 records. Limit 2 finds 1 prime and writes an empty file.
  const Case cases[] = {{1, 0, {}},        {2, 1, {}},        {3, 2, {3}},
                        {10, 4, {3, 5, 7}}, {100, 25, {89, 97}}, {500000, 41538, {499969, 499973, 499979}}};
  for (const Case& test : cases) {
    const std::string printed = Count(test.Limit);
    EXPECT_EQ(RunState.PrimesFound, test.Primes);
    const std::string file = ReadWholeFile("primes.txt");
    const size_t expectedSize = test.Primes < 2 ? 0 : (test.Primes - 1) * PrimeRecordSize;
    ASSERT_EQ(file.size(), expectedSize) << "N = " << test.Limit;
    std::string tail;
    for (const uint32_t prime : test.LastRecords) {
      tail += PrimeRecord(prime);
    }
    // With no last records, the tail is empty and substr(file.size()) compares "" with "".
    EXPECT_EQ(file.substr(file.size() - tail.size()), tail);
    if (!file.empty()) {
      EXPECT_EQ(file.substr(0, PrimeRecordSize), PrimeRecord(3));
    }
    // Records carry no line breaks, unlike the console lines, which end in \r\n.
    EXPECT_EQ(file.find_first_of("\r\n"), std::string::npos);
    const std::string counted = std::to_string(RunState.CountTime);
    EXPECT_EQ(printed, counted + " ms to count the primes\r\n\r\n" +
                           std::to_string(12 + RunState.CountTime) +
                           " ms total time.\r\n\r\n  Number of primes found between 1 and " +
                           std::to_string(test.Limit) + " = " + std::to_string(test.Primes));
  }
}

TEST_F(CountPhase, EveryRecordMatchesItsPrimeAfterALongerRun) {
  Count(100000);  // leaves longer digits behind in the record buffer
  Count(1000);
  const std::string file = ReadWholeFile("primes.txt");
  std::string expected;
  for (uint32_t value = 3; value <= 1000; value += 2) {
    if (IsPrime(value)) {
      expected += PrimeRecord(value);
    }
  }
  // Every record of the shorter run must match its prime exactly, with nothing left over from the
  // 100000 run's longer numbers.
  EXPECT_EQ(file, expected);
}

TEST_F(CountPhase, ReplacesALongerExistingFile) {
  const int existing = open("primes.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string old(5000, 'x');
  ASSERT_EQ(write(existing, old.data(), old.size()), static_cast<ssize_t>(old.size()));
  close(existing);
  // The 5000 bytes already there must be gone after the count, so the file is truncated rather
  // than overwritten in place.
  Count(10);
  EXPECT_EQ(ReadWholeFile("primes.txt"), PrimeRecord(3) + PrimeRecord(5) + PrimeRecord(7));
}
