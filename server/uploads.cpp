// SPDX-License-Identifier: MIT
// What clients send: uploads (with a token, or without one where the
// catalogue is open, then at a bounded rate), deletes by the owner, and
// placements of a file that is not kept. A file is checked whole before
// anything is written for it.
#include "server/handler.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "host/digest.h"
#include "results/result_file.h"
#include "server/answers.h"
#include "server/client_address.h"

std::optional<int64_t> Handler::Token(const Request& request, std::optional<Response>& refusal) {
  if (request.Authorization.empty()) {
    return std::nullopt;
  }
  static const std::string Scheme = "Bearer ";
  const auto unauthorized = [&](const std::string& why) {
    Response response = Error(401, why);
    response.Headers.emplace_back("WWW-Authenticate", "Bearer");
    refusal = response;
    return std::nullopt;
  };
  if (request.Authorization.compare(0, Scheme.size(), Scheme) != 0 || request.Authorization.size() > 256) {
    return unauthorized("Authorization takes \"Bearer TOKEN\"");
  }
  const std::optional<std::string> digest = Sha256Hex(request.Authorization.substr(Scheme.size()));
  std::string problem;
  Archive* archive = catalogue_.Connection(problem);
  std::optional<TokenEntry> token;
  if (archive == nullptr || !digest || !(problem = archive->TokenOf(*digest, token)).empty()) {
    refusal = ArchiveUnavailable(problem);
    return std::nullopt;
  }
  // A token is found by its secret's digest, through the digests' index:
  // how long the search takes may tell how near a guess's digest came to a
  // stored one, which tells nothing of any secret (no digest is undone).
  if (token && !token->Revoked) {
    return token->Id;
  }
  return unauthorized("unknown or revoked token");
}

std::optional<Response> Handler::UploadHeadRefused(const Request& request, std::optional<int64_t>& token) {
  if (!MediaIsJson(request.ContentType)) {
    return NotJson();
  }
  std::optional<Response> refusal;
  token = Token(request, refusal);
  if (refusal) {
    return refusal;
  }
  if (!token && !open_) {
    Response response = Error(401, "uploads need a token: Authorization: Bearer TOKEN");
    response.Headers.emplace_back("WWW-Authenticate", "Bearer");
    return response;
  }
  return std::nullopt;
}

Response Handler::Upload(const Request& request) {
  std::optional<int64_t> token;
  if (std::optional<Response> refused = UploadHeadRefused(request, token)) {
    return *refused;
  }
  if (!token) {
    double wait = 0;
    if (!limit_.Take(LimitKey(ClientOf(request)), RateLimit::Clock::now(), wait)) {
      return TooMany("uploads without a token", wait);
    }
  }
  SweepResult result;
  if (std::optional<Response> refused = FileRefused(request.Body, result)) {
    return *refused;
  }
  const std::optional<std::string> digest = Sha256Hex(request.Body);
  std::string problem;
  Archive* archive = catalogue_.Connection(problem);
  if (archive == nullptr || !digest) {
    return ArchiveUnavailable(problem);
  }
  UploadOutcome outcome = UploadOutcome::Added;
  int64_t machine = 0;
  if (problem = archive->Upload(result, *digest, LevelsOf(result), token, outcome, machine); !problem.empty()) {
    return ArchiveUnavailable(problem);
  }
  if (outcome == UploadOutcome::Forbidden) {
    return Error(403, token ? "this machine belongs to another token" : "this machine belongs to a token: send it");
  }
  if (outcome == UploadOutcome::Unclaimed) {
    return Error(403, open_ ? "this machine is unclaimed: send it without a token, or ask the catalogue's "
                              "administrator to transfer it to yours"
                            : "this machine is unclaimed: ask the catalogue's administrator to transfer it to your "
                              "token");
  }
  const std::string url = "/sweep/" + *digest;
  nlohmann::json body = {{"sweep", *digest}, {"machine", machine}, {"url", url}};
  if (outcome == UploadOutcome::AlreadyThere || outcome == UploadOutcome::Superseded) {
    body["status"] = outcome == UploadOutcome::AlreadyThere
                         ? "archived already"
                         : "the archive holds this machine's whole sweep of that date already; nothing added";
    if (outcome == UploadOutcome::Superseded) {
      body["url"] = nullptr;
    }
    return Json(200, body.dump(2) + "\n");
  }
  Response response = Json(201, body.dump(2) + "\n");
  response.Headers.emplace_back("Location", url);
  return response;
}

// A delete is its owner's: `erase` runs with the request's token, and
// its outcome is answered as one of `what`.
Response Handler::Delete(const Request& request, const std::string& what, const std::string& forbidden,
                         const std::function<std::string(Archive&, int64_t, Deleted&)>& erase) {
  std::optional<Response> refusal;
  const std::optional<int64_t> token = Token(request, refusal);
  if (refusal) {
    return *refusal;
  }
  if (!token) {
    Response response = Error(401, "a delete needs the token that owns the " + what);
    response.Headers.emplace_back("WWW-Authenticate", "Bearer");
    return response;
  }
  std::string problem;
  Archive* archive = catalogue_.Connection(problem);
  Deleted outcome = Deleted::Done;
  if (archive == nullptr || !(problem = erase(*archive, *token, outcome)).empty()) {
    return ArchiveUnavailable(problem);
  }
  switch (outcome) {
    case Deleted::Done:
      return {204, "", "", {}, {}};
    case Deleted::Forbidden:
      return Error(403, forbidden);
    case Deleted::NotFound:
      break;
  }
  return Error(404, "no such " + what);
}

// Anyone may ask where a file would stand, as often as an open upload:
// a placement checks the file as an upload does and reads every machine.
Response Handler::Place(const Request& request) {
  if (!MediaIsJson(request.ContentType)) {
    return NotJson();
  }
  if (double wait = 0; !placeLimit_.Take(LimitKey(ClientOf(request)), RateLimit::Clock::now(), wait)) {
    return TooMany("placements", wait);
  }
  SweepResult result;
  if (std::optional<Response> refused = FileRefused(request.Body, result)) {
    return *refused;
  }
  // One more placement than may run at once is told to come back: it
  // would hold a worker for as long as reading every machine takes. The
  // slot is given back however this one ends, a throw included.
  const std::unique_ptr<std::atomic<size_t>, void (*)(std::atomic<size_t>*)> slot(
      &placing_, [](std::atomic<size_t>* placing) { placing->fetch_sub(1); });
  if (placing_.fetch_add(1) >= mostPlacing_) {
    return Busy("found every placement slot taken");
  }
  std::vector<::Placement> placements;
  const std::string problem = catalogue_.PlaceFile(result, placements);
  if (!problem.empty()) {
    return ArchiveUnavailable(problem);
  }
  return Json(200, PlacementJson(std::nullopt, placements));
}
