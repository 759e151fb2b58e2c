// SPDX-License-Identifier: MIT
// Values that depend on their key alone, made once and kept for every
// thread of the process: an import checks its files on every core, and
// each asks for the same few. The table is guarded by an atomic flag, held
// only to look up or to keep a value, never while one is made (two threads
// may then make the same value; both keep the one kept first). A flag and
// not a mutex: the Windows builds' compiler has no std::mutex.
#pragma once

#include <atomic>
#include <map>

template <typename Key, typename Value>
class Memo {
 public:
  template <typename Make>
  Value Get(const Key& key, Make make) {
    {
      const Held held(busy_);
      if (const auto found = known_.find(key); found != known_.end()) {
        return found->second;
      }
    }
    const Value value = make();
    const Held held(busy_);
    return known_.try_emplace(key, value).first->second;
  }

 private:
  struct Held {
    explicit Held(std::atomic_flag& flag) : Flag(flag) {
      while (Flag.test_and_set(std::memory_order_acquire)) {
      }
    }
    ~Held() { Flag.clear(std::memory_order_release); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    std::atomic_flag& Flag;
  };
  std::atomic_flag busy_ = ATOMIC_FLAG_INIT;
  std::map<Key, Value> known_;
};
