// SPDX-License-Identifier: MIT
// Work on every core at once, for the companions that have work enough
// (an import checks its files while the archive writes): the system's own
// threads, std::thread on Linux and CreateThread on Windows, whose mingw
// build has no std::thread.
#pragma once

#include <functional>
#include <vector>

// The processors this process may run on; at least 1.
unsigned ProcessorCount();

// Runs every task at once, the first on the calling thread and each other
// on a thread of its own, and returns when all have ended.
void RunAtOnce(const std::vector<std::function<void()>>& tasks);
