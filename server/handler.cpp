// SPDX-License-Identifier: MIT
// One path per failure: each request is checked in order (its target, its
// route and method, its token, its body) and the first thing wrong is the
// answer. The archive's own failures are 503: the request may be sent again.
#include "server/handler.h"
#include "server/barrier.h"
#include "server/client_address.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>

#include "cli/program.h"
#include "host/digest.h"
#include "results/history.h"
#include "results/plausibility.h"
#include "results/result_file.h"
#include "results/statistics.h"
#include "views/catalogue.h"
#include "views/history.h"

namespace {

Response Json(unsigned status, std::string body) {
  return {status, "application/json", std::move(body), {}, {}};
}

Response Error(unsigned status, const std::string& error) {
  return Json(status, ErrorJson(error));
}

// The database's words go to the log alone: they may name its host, its
// user and its tables.
Response Unavailable(const std::string& problem) {
  Response response = Error(503, "the archive is unavailable now; try again later");
  response.Headers.emplace_back("Retry-After", "5");
  response.Logged = "the archive cannot be read or written: " + problem;
  return response;
}

Response NotJson() { return Error(415, "a result file is sent as application/json"); }

// 429 for a client past its rate, told when it may go on.
Response TooMany(const std::string& what, double waitSeconds) {
  Response response = Error(429, "too many " + what + " from this address; try again later");
  response.Headers.emplace_back("Retry-After", std::to_string(static_cast<long long>(waitSeconds) + 1));
  return response;
}

Response Html(unsigned status, std::string page) {
  Response response{status, "text/html; charset=utf-8", std::move(page), {}, {}};
  // A policy's frame-ancestors holds in its header alone (a page's meta
  // copy leaves it out): no other site may frame the pages.
  response.Headers.emplace_back("Content-Security-Policy", std::string(CataloguePolicy) + "; frame-ancestors 'none'");
  return response;
}

bool IsSha256(const std::string& text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::optional<int64_t> MachineId(const std::string& text) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoll(text);
}

// A query's values, percent-decoded ('+' as a space); a malformed escape
// stands as it is.
std::map<std::string, std::string> QueryValues(const std::string& query) {
  const auto decode = [](const std::string& text) {
    std::string decoded;
    for (size_t index = 0; index < text.size(); ++index) {
      const auto hex = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      };
      if (text[index] == '%' && index + 2 < text.size() && hex(text[index + 1]) >= 0 && hex(text[index + 2]) >= 0) {
        decoded += static_cast<char>(hex(text[index + 1]) * 16 + hex(text[index + 2]));
        index += 2;
      } else {
        decoded += text[index] == '+' ? ' ' : text[index];
      }
    }
    return decoded;
  };
  std::map<std::string, std::string> values;
  size_t start = 0;
  while (start < query.size()) {
    const size_t end = std::min(query.find('&', start), query.size());
    const std::string pair = query.substr(start, end - start);
    const size_t equals = pair.find('=');
    values[decode(pair.substr(0, equals))] = equals == std::string::npos ? "" : decode(pair.substr(equals + 1));
    start = end + 1;
  }
  return values;
}

// One value of a query, as far as a page reads it; "" when it is missing.
std::string QueryValue(const std::map<std::string, std::string>& values, const char* key) {
  const auto found = values.find(key);
  return found == values.end() ? std::string() : found->second.substr(0, 200);
}

// The index's query as the page reads it: what else a query string holds
// changes nothing on the page, so it makes no answer of its own either.
IndexQuery IndexQueryOf(const std::map<std::string, std::string>& values) {
  IndexQuery index;
  index.Text = QueryValue(values, "q");
  index.Cpu = QueryValue(values, "cpu");
  if (const std::string sort = QueryValue(values, "sort"); !sort.empty()) {
    index.Sort = sort;
  }
  index.Descending = QueryValue(values, "desc") == "1";
  return index;
}

// A read's answer is kept under what it reads (its path and the query's
// known values), never under the target as sent: a query string made up
// to miss the cache meets the answer kept for its page. Each part goes in
// with its length before it, so that no two lists of parts make one key,
// whatever bytes they hold (a query's need not be UTF-8).
std::string CacheKey(std::initializer_list<std::string> parts) {
  std::string key;
  for (const std::string& part : parts) {
    key += std::to_string(part.size()) + ":" + part;
  }
  return key;
}

std::string IndexKey(const IndexQuery& index) {
  return CacheKey({"/", index.Text, index.Cpu, index.Sort, index.Descending ? "1" : "0"});
}

// Why a path is not one this server serves: it climbs, doubles its
// slashes, escapes its bytes or holds control characters; "" when it is plain.
std::string PathProblem(const std::string& path) {
  if (path.empty() || path[0] != '/') {
    return "a target is a path from /";
  }
  if (path.find("..") != std::string::npos || path.find("//") != std::string::npos ||
      path.find('\\') != std::string::npos || path.find('%') != std::string::npos) {
    return "not a path this server serves";
  }
  for (const char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return "a path holds no control characters";
    }
  }
  return "";
}

// "/api/v1/sweeps/abc/placement" as its pieces.
std::vector<std::string> Pieces(const std::string& path) {
  std::vector<std::string> pieces;
  size_t start = 1;
  while (start <= path.size()) {
    const size_t slash = std::min(path.find('/', start), path.size());
    if (slash > start) {
      pieces.push_back(path.substr(start, slash - start));
    }
    start = slash + 1;
  }
  return pieces;
}

bool MediaIsJson(const std::string& contentType) {
  std::string media = contentType.substr(0, contentType.find(';'));
  media.erase(std::remove(media.begin(), media.end(), ' '), media.end());
  std::transform(media.begin(), media.end(), media.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return media == "application/json";
}

// The machines' levels of the total at each limit, as a chart's dots:
// `picked` says which to colour, `marked` adds a ringed one.
std::vector<Distribution> Distributions(const std::vector<CatalogueEntry>& entries, const std::string& cpu,
                                        const CatalogueEntry* marked) {
  std::map<uint32_t, Distribution> byLimit;
  for (const CatalogueEntry& entry : entries) {
    if (marked != nullptr && entry.Machine == marked->Machine) {
      continue;  // the marked sweep stands for its machine
    }
    for (const auto& [at, level] : entry.Levels) {
      if (at.second == TimedPhase::Total) {
        byLimit[at.first].Limit = at.first;
        byLimit[at.first].Dots.push_back({level.LevelMs, entry.Cpu == cpu, false});
      }
    }
  }
  if (marked != nullptr) {
    for (const auto& [at, level] : marked->Levels) {
      if (at.second == TimedPhase::Total) {
        byLimit[at.first].Limit = at.first;
        byLimit[at.first].Dots.push_back({level.LevelMs, false, true});
      }
    }
  }
  std::vector<Distribution> distributions;
  distributions.reserve(byLimit.size());
  for (auto& [limit, distribution] : byLimit) {
    distributions.push_back(std::move(distribution));
  }
  return distributions;
}

// A file's problems, the first few of them: a file of many bad runs gets
// an answer of bounded size.
std::string FirstProblems(const std::vector<std::string>& problems) {
  constexpr size_t Shown = 10;
  std::string all;
  for (size_t index = 0; index < std::min(problems.size(), Shown); ++index) {
    all += (all.empty() ? "" : "; ") + problems[index];
  }
  return problems.size() > Shown ? all + "; and " + std::to_string(problems.size() - Shown) + " more" : all;
}

// The answer to a file the catalogue does not take: 400 with why it is
// malformed, 422 with the runs that give its tampering away, or 422 with
// what no real sweep holds; none for a sound file.
std::optional<Response> FileRefused(const std::string& text, SweepResult& result) {
  std::vector<std::string> problems;
  const FileCheck check = CheckArchivable(text, result, problems);
  if (check == FileCheck::Malformed) {
    return Error(400, "malformed: " + FirstProblems(problems));
  }
  if (check == FileCheck::Tampered) {
    return Error(422, "tampered: " + FirstProblems(problems));
  }
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  problems = FindImplausible(result, now.count());
  return problems.empty() ? std::nullopt : std::optional(Error(422, "implausible: " + FirstProblems(problems)));
}

}  // namespace

std::string Handler::ClientOf(const Request& request) const {
  std::string client = Unmapped(request.Client);
  if (trustedProxy_.empty() || client != Unmapped(trustedProxy_) || request.ForwardedFor.empty()) {
    return client;
  }
  std::string last = request.ForwardedFor.substr(request.ForwardedFor.rfind(',') + 1);
  last.erase(0, last.find_first_not_of(' '));
  last.erase(last.find_last_not_of(' ') + 1);
  // An address, or the proxy's own when its header names none.
  const bool address = !last.empty() && last.size() <= 45 &&
                       last.find_first_not_of("0123456789abcdefABCDEF.:") == std::string::npos;
  return address ? Unmapped(last) : client;
}

Response Handler::Busy(const std::string& why) {
  Response response = Error(503, "the server is busy; try again shortly");
  response.Headers.emplace_back("Retry-After", "1");
  response.Logged = "a request " + why;
  return response;
}

Response Handler::TooLarge(uint64_t limit) {
  return Error(413, "the body is larger than this server takes (" + std::to_string(limit) + " bytes)");
}

Response Handler::Handle(const Request& request) {
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = (request.Received == std::chrono::steady_clock::time_point{} ? start : request.Received) + deadline_;
  std::string route = "other";
  const auto answer = [&] {
    if (std::chrono::steady_clock::now() > deadline) {
      return Busy("waited past its deadline for a worker");
    }
    catalogue_.Until(deadline);
    Response answered = AnsweredEvenIfItThrows([&] { return Route(request, route); });
    catalogue_.Until(std::nullopt);
    const bool late = answered.Status == 503 && std::chrono::steady_clock::now() > deadline;
    return late ? Busy("ran past its deadline: " + answered.Logged) : answered;
  };
  Response response = answer();
  // A connection lost since its last request (the database's server was
  // restarted) fails the request it meets: it is opened again and the
  // request answered once more. Nothing half-done stays behind: a write
  // that failed was rolled back, and one that went in is found there.
  if (response.Status == 503 && catalogue_.ConnectionLost()) {
    response = answer();
  }
  metrics_.Record(route, response.Status,
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  if (!response.Logged.empty() && log_) {
    log_(std::to_string(response.Status) + " " + route + ": " + response.Logged);
  }
  return response;
}

Response Handler::Route(const Request& request, std::string& route) {
  if (request.Target.size() > LongestTarget) {
    return Error(414, "the target is longer than " + std::to_string(LongestTarget) + " bytes");
  }
  const size_t mark = request.Target.find('?');
  const std::string path = request.Target.substr(0, mark);
  const std::string query = mark == std::string::npos ? "" : request.Target.substr(mark + 1);
  if (const std::string problem = PathProblem(path); !problem.empty()) {
    return Error(400, problem);
  }
  const std::vector<std::string> pieces = Pieces(path);
  const bool get = request.Method == "GET" || request.Method == "HEAD";
  const auto allowed = [&](const char* methods) {
    Response response = Error(405, "this target takes " + std::string(methods));
    response.Headers.emplace_back("Allow", methods);
    return response;
  };
  const bool api = pieces.size() >= 2 && pieces[0] == "api" && pieces[1] == "v1";
  const std::vector<std::string> rest = api ? std::vector<std::string>(pieces.begin() + 2, pieces.end()) : pieces;
  if (api && rest.size() == 1 && rest[0] == "sweeps") {
    route = "upload";
    return request.Method == "POST" ? Upload(request) : allowed("POST");
  }
  if (api && rest.size() == 2 && rest[0] == "sweeps") {
    if (!IsSha256(rest[1])) {
      return Error(404, "no sweep: a sweep is named by its file's SHA-256, 64 lowercase hexadecimal digits");
    }
    route = request.Method == "DELETE" ? "delete" : "sweep";
    const auto erase = [&](Archive& archive, int64_t token, Deleted& outcome) {
      return archive.DeleteSweep(rest[1], token, outcome);
    };
    return request.Method == "DELETE" ? Delete(request, "sweep", "another token wrote this sweep", erase)
           : get                      ? SweepFileFor(request, rest[1])
                                      : allowed("GET, DELETE");
  }
  if (api && rest.size() == 3 && rest[0] == "sweeps" && rest[2] == "placement") {
    route = "placement";
    return !get ? allowed("GET") : IsSha256(rest[1]) ? Read(path, [&] { return Placement(rest[1]); })
                                                      : Error(404, "no such sweep");
  }
  if (api && rest.size() == 1 && rest[0] == "place") {
    route = "place";
    return request.Method == "POST" ? Place(request) : allowed("POST");
  }
  if (api && rest.size() == 1 && rest[0] == "machines") {
    route = "machines";
    return get ? Read(path, [&] { return Machines(); }) : allowed("GET");
  }
  if (api && rest.size() == 2 && rest[0] == "machines") {
    route = "delete_machine";
    const std::optional<int64_t> machine = MachineId(rest[1]);
    const auto erase = [&](Archive& archive, int64_t token, Deleted& outcome) {
      return archive.DeleteMachine(*machine, token, outcome);
    };
    return request.Method != "DELETE" ? allowed("DELETE")
           : machine                  ? Delete(request, "machine", "another token owns this machine", erase)
                                      : Error(404, "no such machine");
  }
  if (api && rest.size() == 3 && rest[0] == "machines" && rest[2] == "history") {
    route = "history";
    return get ? Read(path, [&] { return History(rest[1]); }) : allowed("GET");
  }
  if (!api && pieces.size() == 1 && pieces[0] == "metrics") {
    route = "metrics";
    return get ? MetricsText() : allowed("GET");
  }
  if (!api && pieces.empty()) {
    route = "page_index";
    const IndexQuery index = IndexQueryOf(QueryValues(query));
    return get ? Read(IndexKey(index), [&] { return IndexPage(index); }) : allowed("GET");
  }
  if (!api && pieces.size() == 2 && pieces[0] == "machine") {
    route = "page_machine";
    return get ? Read(path, [&] { return MachinePage(pieces[1]); }) : allowed("GET");
  }
  if (!api && pieces.size() == 1 && pieces[0] == "cpu") {
    route = "page_cpu";
    const std::string cpu = QueryValue(QueryValues(query), "name");
    return get ? Read(CacheKey({"/cpu", cpu}), [&] { return CpuPage(cpu); }) : allowed("GET");
  }
  if (!api && pieces.size() == 2 && pieces[0] == "sweep") {
    route = "page_sweep";
    return get ? Read(path, [&] { return SweepPage(pieces[1]); }) : allowed("GET");
  }
  // Anything under /api/ is a program's request: it gets JSON, not a page.
  return !pieces.empty() && pieces[0] == "api" ? Error(404, "no such resource") : Html(404, NotFoundPage("No page here."));
}

Response Handler::Read(const std::string& key, const std::function<Response()>& make) {
  std::string problem;
  Archive* archive = catalogue_.Connection(problem);
  int64_t generation = 0;
  if (archive == nullptr || !(problem = archive->Generation(generation)).empty()) {
    return Unavailable(problem);
  }
  return cache_.Get(generation, key, make);
}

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
    refusal = Unavailable(problem);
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

std::optional<Response> Handler::BeforeBody(const Request& head) {
  const std::string path = head.Target.substr(0, head.Target.find('?'));
  const std::vector<std::string> pieces = PathProblem(path).empty() ? Pieces(path) : std::vector<std::string>();
  const bool api = pieces.size() == 3 && pieces[0] == "api" && pieces[1] == "v1" && head.Method == "POST";
  if (api && pieces[2] == "sweeps") {
    std::optional<int64_t> token;
    return UploadHeadRefused(head, token);
  }
  if (api && pieces[2] == "place") {
    return MediaIsJson(head.ContentType) ? std::nullopt : std::optional(NotJson());
  }
  return Handle(head);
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
    return Unavailable(problem);
  }
  UploadOutcome outcome = UploadOutcome::Added;
  int64_t machine = 0;
  if (problem = archive->Upload(result, *digest, LevelsOf(result), token, outcome, machine); !problem.empty()) {
    return Unavailable(problem);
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
    return Unavailable(problem);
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

namespace {

// Whether this sweep is its machine's latest and flagged unconfirmed.
bool Unconfirmed(const std::vector<CatalogueEntry>& entries, const std::string& sha256) {
  return std::any_of(entries.begin(), entries.end(),
                     [&](const CatalogueEntry& one) { return one.Sha256 == sha256 && one.Unconfirmed; });
}

}  // namespace

std::optional<Response> Handler::Archived(const std::string& sha256, SweepResult& sweep, int64_t& machine) {
  std::string problem;
  Archive* archive = catalogue_.Connection(problem);
  bool found = false;
  if (archive == nullptr || !(problem = archive->SweepOf(sha256, sweep, machine, found)).empty()) {
    return Unavailable(problem);
  }
  return found ? std::nullopt : std::optional(Error(404, "no such sweep"));
}

std::optional<Response> Handler::PlaceInCatalogue(const SweepResult& sweep, std::optional<int64_t> machine,
                                                  CatalogueEntry& entry, std::vector<CatalogueEntry>& entries,
                                                  std::vector<::Placement>& placements) {
  std::string problem;
  if (!(problem = catalogue_.EntryOf(sweep, machine, entry)).empty() || !(problem = catalogue_.Entries(entries)).empty()) {
    return Unavailable(problem);
  }
  placements = PlaceSweep(entry, entries);
  return std::nullopt;
}

Response Handler::Placement(const std::string& sha256) {
  SweepResult sweep;
  int64_t machine = 0;
  CatalogueEntry entry;
  std::vector<CatalogueEntry> entries;
  std::vector<::Placement> placements;
  if (std::optional<Response> failed = Archived(sha256, sweep, machine)) {
    return *failed;
  }
  if (std::optional<Response> failed = PlaceInCatalogue(sweep, machine, entry, entries, placements)) {
    return *failed;
  }
  return Json(200, PlacementJson(sha256, placements, Unconfirmed(entries, sha256)));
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
  std::vector<::Placement> placements;
  if (const std::string problem = catalogue_.PlaceFile(result, placements); !problem.empty()) {
    return Unavailable(problem);
  }
  return Json(200, PlacementJson(std::nullopt, placements));
}

Response Handler::Machines() {
  std::string problem;
  Archive* archive = catalogue_.Connection(problem);
  std::vector<CatalogueMachine> machines;
  if (archive == nullptr || !(problem = archive->CatalogueMachines(machines)).empty()) {
    return Unavailable(problem);
  }
  return Json(200, CatalogueMachinesJson(machines));
}

namespace {

// The history of one machine, as the archive's history command builds it.
std::string MachineHistory(Archive& archive, const CatalogueMachine& machine, ::History& history) {
  std::vector<ArchivedMachine> machines;
  std::vector<std::vector<ArchivedSweep>> sweeps;
  std::vector<SeriesInput> series;
  const HistoryQuery query{std::nullopt, std::nullopt, std::nullopt, machine.Id};
  if (std::string problem = archive.HistoryInputs(query, machines, sweeps, series); !problem.empty()) {
    return problem;
  }
  history = BuildHistory(machines, sweeps, series, ChangeAlpha);
  const ArchivedMachine& identity = machine.Identity;
  std::erase_if(history.Series, [&](const HistorySeries& one) {
    const ArchivedMachine& own = history.Machines[one.Input.Machine];
    return own.Label != identity.Label || own.Cpu != identity.Cpu || own.Cores != identity.Cores ||
           own.Arch != identity.Arch;
  });
  return "";
}

std::optional<CatalogueMachine> FindMachine(Archive& archive, int64_t id, std::string& problem) {
  std::vector<CatalogueMachine> machines;
  if (problem = archive.CatalogueMachines(machines); !problem.empty()) {
    return std::nullopt;
  }
  for (const CatalogueMachine& machine : machines) {
    if (machine.Id == id) {
      return machine;
    }
  }
  return std::nullopt;
}

}  // namespace

Response Handler::History(const std::string& id) {
  const std::optional<int64_t> machineId = MachineId(id);
  if (!machineId) {
    return Error(404, "no such machine");
  }
  std::string problem;
  Archive* archive = catalogue_.Connection(problem);
  if (archive == nullptr) {
    return Unavailable(problem);
  }
  const std::optional<CatalogueMachine> machine = FindMachine(*archive, *machineId, problem);
  if (!problem.empty()) {
    return Unavailable(problem);
  }
  if (!machine) {
    return Error(404, "no such machine");
  }
  ::History history;
  if (problem = MachineHistory(*archive, *machine, history); !problem.empty()) {
    return Unavailable(problem);
  }
  return Json(200, HistoryJson(history, ToolVersion));
}

Response Handler::SweepFile(const std::string& sha256) {
  SweepResult sweep;
  int64_t machine = 0;
  if (std::optional<Response> failed = Archived(sha256, sweep, machine)) {
    return *failed;
  }
  sweep.Summaries = Summarize(sweep.Runs);
  return Json(200, ResultFileText(sweep));
}

// A sweep's file never changes while it is archived: its digest is its
// entity tag, a client that holds it is told so with 304, and the file is
// made once and kept whatever else the archive takes. Whether it is still
// archived is asked every time (an index lookup), so a file deleted on any
// server is never served again.
Response Handler::SweepFileFor(const Request& request, const std::string& sha256) {
  std::string problem;
  Archive* archive = catalogue_.Connection(problem);
  bool held = false;
  if (archive == nullptr || !(problem = archive->Holds(sha256, held)).empty()) {
    return Unavailable(problem);
  }
  if (!held) {
    return Error(404, "no such sweep");
  }
  const std::string tag = "\"" + sha256 + "\"";
  const auto headers = [&](Response response) {
    response.Headers.emplace_back("ETag", tag);
    response.Headers.emplace_back("Cache-Control", "no-cache");  // kept, and asked again: it may be deleted
    return response;
  };
  const std::string& heldTags = request.IfNoneMatch;
  if (heldTags == "*" || heldTags.find(tag) != std::string::npos) {
    return headers({304, "", "", {}, {}});
  }
  return headers(files_.Get(0, sha256, [&] { return SweepFile(sha256); }));
}

Response Handler::MetricsText() {
  std::string problem;
  Archive* archive = catalogue_.Connection(problem);
  std::vector<CatalogueMachine> machines;
  if (archive == nullptr || !(problem = archive->CatalogueMachines(machines)).empty()) {
    return Unavailable(problem);
  }
  size_t sweeps = 0;
  for (const CatalogueMachine& machine : machines) {
    sweeps += machine.Sweeps;
  }
  return {200, "text/plain; version=0.0.4; charset=utf-8", metrics_.Text(sweeps, machines.size(), cache_.Kept() + files_.Kept()),
          {}, {}};
}

Response Handler::IndexPage(const IndexQuery& index) {
  std::string problem;
  Archive* archive = catalogue_.Connection(problem);
  std::vector<CatalogueMachine> machines;
  if (archive == nullptr || !(problem = archive->CatalogueMachines(machines)).empty()) {
    return Unavailable(problem);
  }
  return Html(200, ::IndexPage(machines, index));
}

Response Handler::MachinePage(const std::string& id) {
  const std::optional<int64_t> machineId = MachineId(id);
  std::string problem;
  Archive* archive = catalogue_.Connection(problem);
  if (archive == nullptr) {
    return Unavailable(problem);
  }
  const std::optional<CatalogueMachine> machine =
      machineId ? FindMachine(*archive, *machineId, problem) : std::nullopt;
  if (!problem.empty()) {
    return Unavailable(problem);
  }
  if (!machine) {
    return Html(404, NotFoundPage("No such machine."));
  }
  ::History history;
  std::vector<CatalogueEntry> entries;
  if (!(problem = MachineHistory(*archive, *machine, history)).empty() || !(problem = catalogue_.Entries(entries)).empty()) {
    return Unavailable(problem);
  }
  std::vector<::Placement> placements;
  std::string latestSha;
  bool unconfirmed = false;
  for (const CatalogueEntry& entry : entries) {
    if (entry.Machine == machine->Id) {
      placements = PlaceSweep(entry, entries);
      latestSha = entry.Sha256;
      unconfirmed = entry.Unconfirmed;
    }
  }
  return Html(200, ::MachinePage(*machine, history, placements, latestSha, unconfirmed));
}

Response Handler::CpuPage(const std::string& name) {
  if (name.empty()) {
    return Html(404, NotFoundPage("Name a CPU: /cpu?name=..."));
  }
  std::vector<CatalogueEntry> entries;
  if (const std::string problem = catalogue_.Entries(entries); !problem.empty()) {
    return Unavailable(problem);
  }
  const bool known = std::any_of(entries.begin(), entries.end(),
                                 [&](const CatalogueEntry& entry) { return entry.Cpu == name; });
  if (!known) {
    return Html(404, NotFoundPage("No machine of this CPU."));
  }
  return Html(200, ::CpuPage(name, Distributions(entries, name, nullptr)));
}

Response Handler::SweepPage(const std::string& sha256) {
  SweepResult sweep;
  int64_t machine = 0;
  CatalogueEntry entry;
  std::vector<CatalogueEntry> entries;
  std::vector<::Placement> placements;
  if (std::optional<Response> failed = IsSha256(sha256) ? Archived(sha256, sweep, machine)
                                                        : std::optional(Error(404, "no such sweep"))) {
    return failed->Status == 404 ? Html(404, NotFoundPage("No such sweep.")) : *failed;
  }
  if (std::optional<Response> failed = PlaceInCatalogue(sweep, machine, entry, entries, placements)) {
    return *failed;
  }
  return Html(200, ::SweepPage(sweep, sha256, machine, placements, Distributions(entries, sweep.Host.Cpu, &entry),
                               Unconfirmed(entries, sha256)));
}
