// SPDX-License-Identifier: MIT
// A known slowdown for the noise check: preloaded into the benchmark, it
// spins a fixed time after every write(2). The count phase writes one
// record per odd prime, so it grows by that time per record, a known share
// of the phase, while the other phases stay as they were.
//
// The spin counts iterations of a loop, calibrated against the monotonic
// clock when the library is loaded (before the benchmark's first timed
// phase), not clock reads: a clock read costs tens to hundreds of
// nanoseconds on a virtual machine, as much as a whole record's write, so
// a spin that read the clock could not be made shorter than two reads.
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace {

using WriteCall = ssize_t (*)(int, const void*, size_t);

int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// SIEVEBENCH_WRITE_DELAY_NS, read once; 0 when unset.
int64_t DelayNs() {
  static const int64_t delay = [] {
    const char* text = std::getenv("SIEVEBENCH_WRITE_DELAY_NS");
    return text == nullptr ? int64_t{0} : std::strtoll(text, nullptr, 10);
  }();
  return delay;
}

volatile uint64_t Spun = 0;

void Spin(uint64_t iterations) {
  for (uint64_t index = 0; index < iterations; ++index) {
    Spun = Spun + 1;
  }
}

// The loop's iterations in a nanosecond, over 20 ms of blocks of 10,000.
double IterationsPerNs() {
  constexpr uint64_t Block = 10000;
  Spin(Block);  // warm
  uint64_t done = 0;
  const int64_t start = NowNs();
  int64_t now = start;
  while (now - start < 20000000) {
    Spin(Block);
    done += Block;
    now = NowNs();
  }
  return static_cast<double>(done) / static_cast<double>(now - start);
}

uint64_t SpinIterations = 0;

// At load, before main: the spin's length in iterations.
__attribute__((constructor)) void Calibrate() {
  if (DelayNs() > 0) {
    SpinIterations = static_cast<uint64_t>(static_cast<double>(DelayNs()) * IterationsPerNs());
  }
}

}  // namespace

extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
  static const auto next = reinterpret_cast<WriteCall>(dlsym(RTLD_NEXT, "write"));
  const ssize_t written = next(fd, bytes, count);
  Spin(SpinIterations);
  return written;
}
