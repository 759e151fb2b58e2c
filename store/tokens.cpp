// SPDX-License-Identifier: MIT
// The catalogue's tokens: made, listed, found by their secret's digest
// (through its index, so an upload's check costs the same however many
// tokens there are) and revoked. Only a secret's SHA-256 is ever stored.
#include "store/store.h"

#include <algorithm>

#include "store/transaction.h"

// Adds a token only when neither its name nor its digest is already in use; if either is, taken is
// set and "" comes back with nothing written. The check and the insert share one write
// transaction, so another writer cannot add the same name or digest between them.
std::string Archive::AddToken(const std::string& name, const std::string& sha256, const std::string& created,
                              bool& taken) {
  Transaction transaction(*engine_, true);
  if (!transaction.Problem().empty()) {
    return transaction.Problem();
  }
  const auto select = engine_->Prepare("SELECT 1 FROM tokens WHERE name = ? OR sha256 = ?");
  select->Bind(1, name);
  select->Bind(2, sha256);
  const StepResult step = select->Step();
  taken = step == StepResult::Row;
  // No row (Done) means both are free; only Failed is an engine error.
  if (step == StepResult::Failed) {
    return engine_->Failure();
  }
  if (taken) {
    return "";
  }
  const auto insert = engine_->Prepare("INSERT INTO tokens(name, sha256, created) VALUES (?, ?, ?)");
  insert->Bind(1, name);
  insert->Bind(2, sha256);
  insert->Bind(3, created);
  if (!insert->Done()) {
    return engine_->Failure();
  }
  return transaction.Commit();
}

// Appends to tokens without clearing it, sorted by name. Each entry counts the machines whose
// owner is that token, revoked tokens included.
std::string Archive::Tokens(std::vector<TokenEntry>& tokens) {
  const auto select =
      engine_->Prepare("SELECT t.id, t.name, t.sha256, t.created, t.revoked, "
                       "(SELECT count(*) FROM machines m WHERE m.owner = t.id) FROM tokens t ORDER BY t.name");
  StepResult step = StepResult::Row;
  while ((step = select->Step()) == StepResult::Row) {
    TokenEntry token;
    token.Id = select->Integer(0);
    token.Name = select->Text(1);
    token.Sha256 = select->Text(2);
    token.Created = select->Text(3);
    if (!select->IsNull(4)) {
      token.Revoked = select->Text(4);
    }
    // A negative count becomes 0 before the cast to size_t.
    token.Machines = static_cast<size_t>(std::max<int64_t>(0, select->Integer(5)));
    tokens.push_back(std::move(token));
  }
  return step == StepResult::Done ? "" : engine_->Failure();
}

// Finds the token with this digest whether or not it is revoked, so the caller must check Revoked.
// Machines is left at 0 here, unlike in Tokens.
std::string Archive::TokenOf(const std::string& sha256, std::optional<TokenEntry>& token) {
  const auto select = engine_->Prepare("SELECT id, name, sha256, created, revoked FROM tokens WHERE sha256 = ?");
  select->Bind(1, sha256);
  const StepResult step = select->Step();
  // Cleared first, so a miss or a failure leaves no earlier token behind.
  token.reset();
  if (step == StepResult::Row) {
    token = TokenEntry{select->Integer(0), select->Text(1), select->Text(2), select->Text(3),
                       select->IsNull(4) ? std::nullopt : std::optional(select->Text(4)), 0};
  }
  select->Reset();
  return step == StepResult::Failed ? engine_->Failure() : "";
}

// The "revoked IS NULL" condition keeps the first revocation time: revoking the same name again
// sets found to false and changes nothing.
std::string Archive::RevokeToken(const std::string& name, const std::string& when, bool& found) {
  const auto update = engine_->Prepare("UPDATE tokens SET revoked = ? WHERE name = ? AND revoked IS NULL RETURNING id");
  update->Bind(1, when);
  update->Bind(2, name);
  const StepResult step = update->Step();
  found = step == StepResult::Row;
  update->Reset();
  return step == StepResult::Failed ? engine_->Failure() : "";
}

// Only an unrevoked token gives an id; a revoked or unknown name gives nullopt.
std::string Archive::ActiveToken(const std::string& name, std::optional<int64_t>& id) {
  const auto select = engine_->Prepare("SELECT id FROM tokens WHERE name = ? AND revoked IS NULL");
  select->Bind(1, name);
  const StepResult step = select->Step();
  id = step == StepResult::Row ? std::optional(select->Integer(0)) : std::nullopt;
  select->Reset();
  return step == StepResult::Failed ? engine_->Failure() : "";
}
