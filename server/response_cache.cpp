// SPDX-License-Identifier: MIT
#include "server/response_cache.h"

#include <chrono>
#include <iterator>

namespace {

bool Made(const std::shared_future<Response>& answer) {
  return answer.valid() && answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

bool MadeWhole(const std::shared_future<Response>& answer) {
  return Made(answer) && answer.get().Status == 200;
}

}  // namespace

size_t ResponseCache::Kept() {
  const std::lock_guard lock(mutex_);
  return answers_.size();
}

Response ResponseCache::Get(int64_t generation, const std::string& key, const std::function<Response()>& make) {
  std::promise<Response> promise;
  std::shared_future<Response> made;
  bool kept = true;
  {
    const std::lock_guard lock(mutex_);
    if (generation < generation_) {
      kept = false;  // read before a newer generation's answers came: made, not kept
    } else {
      if (generation > generation_) {
        before_ = std::move(answers_);
        answers_.clear();
        beforeBytes_ = bytes_;
        bytes_ = 0;
        generation_ = generation;
      }
      const auto [found, added] = answers_.try_emplace(key, promise.get_future().share());
      if (!added) {
        made = found->second;
        // Another request makes it: this one takes the answer before, where there is one.
        if (const auto before = before_.find(key); !Made(made) && before != before_.end() && MadeWhole(before->second)) {
          made = before->second;
        }
      }
    }
  }
  if (!kept) {
    return make();
  }
  if (made.valid()) {
    return made.get();  // another request made it, or is making it
  }
  Response response = make();
  promise.set_value(response);
  const std::lock_guard lock(mutex_);
  const size_t size = key.size() + response.Body.size();
  if (generation != generation_ || answers_.count(key) == 0) {
    return response;  // a newer generation, or a start over, dropped it meanwhile
  }
  if (response.Status != 200 || size > mostBytes_) {
    answers_.erase(key);  // a failure is asked again, and what is too large made again
    return response;
  }
  if (bytes_ + beforeBytes_ + size > mostBytes_) {
    before_.clear();  // the epoch before's go first
    beforeBytes_ = 0;
  }
  if (bytes_ + size > mostBytes_) {
    // Past the bound, what was kept goes, and keeping starts over: the
    // bound holds, and new answers are kept too.
    for (auto answer = answers_.begin(); answer != answers_.end();) {
      answer = answer->first == key ? std::next(answer) : answers_.erase(answer);
    }
    bytes_ = 0;
  }
  bytes_ += size;
  return response;
}
