// SPDX-License-Identifier: MIT
// One transaction of the store's, rolled back unless committed: a killed
// or failed write leaves nothing behind, on either engine. Not part of the
// store's interface.
#pragma once

#include <string>

#include "store/engine.h"

// A transaction that rolls back unless committed.
class Transaction {
 public:
  Transaction(Engine& engine, bool write)
      : engine_(engine), problem_(write ? engine.BeginWrite() : engine.BeginRead()) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() {
    if (problem_.empty() && !committed_) {
      engine_.Rollback();  // nothing else to do if it fails
    }
  }
  // Why it could not begin, or "".
  const std::string& Problem() const { return problem_; }
  std::string Commit() {
    std::string problem = engine_.Commit();
    committed_ = problem.empty();
    return problem;
  }

 private:
  Engine& engine_;
  std::string problem_;
  bool committed_ = false;
};

// Every write of sweeps advances the archive's generation, inside its transaction.
std::string AdvanceGeneration(Engine& engine);
