// SPDX-License-Identifier: MIT
#include "server/response_cache.h"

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
        answers_.clear();
        bytes_ = 0;
        generation_ = generation;
      }
      const auto [found, added] = answers_.try_emplace(key, promise.get_future().share());
      if (!added) {
        made = found->second;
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
  if (generation == generation_ && (response.Status != 200 || bytes_ + size > mostBytes_)) {
    answers_.erase(key);  // a failure is asked again; past the bound, nothing more is kept
  } else if (generation == generation_) {
    bytes_ += size;
  }
  return response;
}
