// SPDX-License-Identifier: MIT
// A known slowdown for the noise check: preloaded into the benchmark, it
// adds a fixed time to every write(2) on average. The count phase writes
// one record per odd prime, so it grows by that time per record, a known
// share of the phase, while the other phases stay as they were.
//
// The time is spun on the monotonic clock, so it is the same whatever the
// processor's speed or load; but a clock read costs tens of nanoseconds on
// a virtual machine, as much as the whole time to add to a record's write
// (a tenth of some 300 ns). So every 64th write spins 64 times the time:
// the reads then cost a nanosecond a write, and the spins, some 2 µs every
// 20 µs of the phase, still fall all along it.
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace {

using WriteCall = ssize_t (*)(int, const void*, size_t);

constexpr int64_t Every = 64;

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

int64_t Writes = 0;  // the benchmark writes from one thread

}  // namespace

extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
  static const auto next = reinterpret_cast<WriteCall>(dlsym(RTLD_NEXT, "write"));
  const ssize_t written = next(fd, bytes, count);
  if (DelayNs() > 0 && ++Writes % Every == 0) {
    const int64_t until = NowNs() + Every * DelayNs();
    while (NowNs() < until) {
    }
  }
  return written;
}
