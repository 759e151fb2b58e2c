// SPDX-License-Identifier: MIT
// Answers to reads, kept while the archive's generation stands: a page or
// a placement is made once per change of the archive, however often it is
// asked for, and when many ask at once before it is made, one makes it and
// the others wait for that one. Only whole answers (200) are kept, within
// a bound of bytes (past it, the kept ones are dropped and keeping starts
// over); a new generation drops them all. What never changes (a sweep's
// file) is kept at one generation throughout.
//
// While one request makes a key's answer for a new generation, the others
// that ask for it take the answer the generation before gave, where there
// is one: a page read often is then late by at most one making, and only
// its maker waits for it. The answers of the generation before count
// toward the bound, and go first when it is reached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>

#include "server/messages.h"

class ResponseCache {
 public:
  explicit ResponseCache(size_t mostBytes = size_t{64} << 20) : mostBytes_(mostBytes) {}

  // The answer for `key` at `generation`, kept or made by `make`.
  Response Get(int64_t generation, const std::string& key, const std::function<Response()>& make);
  // How many answers are kept, or being made.
  size_t Kept();

 private:
  const size_t mostBytes_;
  std::mutex mutex_;
  int64_t generation_ = -1;
  size_t bytes_ = 0, beforeBytes_ = 0;
  std::map<std::string, std::shared_future<Response>> answers_;
  std::map<std::string, std::shared_future<Response>> before_;  // the generation before's
};
