// SPDX-License-Identifier: MIT
// One path per failure: each request is checked in order (its target, its
// route and method, its token, its body) and the first thing wrong is the
// answer. The archive's own failures are 503: the request may be sent again.
// Each resource's answers have their own room: routes.cpp maps targets to
// them, uploads.cpp takes what clients send, api.cpp and pages.cpp read.
#include "server/handler.h"

#include "server/answers.h"
#include "server/barrier.h"
#include "server/client_address.h"
#include "server/targets.h"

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

Response Handler::Read(const std::string& key, const std::function<Response()>& make) {
  // Kept while the fleet's epoch stands: a read of one machine is keyed
  // on that machine's version too.
  std::shared_ptr<const Fleet> fleet;
  if (const std::string problem = catalogue_.CurrentFleet(fleet); !problem.empty()) {
    return ArchiveUnavailable(problem);
  }
  return cache_.Get(fleet->Epoch, key, make);
}

bool Handler::WritesArchive(const Request& request) {
  if (request.Method == "DELETE") {
    return true;
  }
  Target target;
  return request.Method == "POST" && ReadTarget(request.Target, target).empty() &&
         target.Pieces == std::vector<std::string>{"api", "v1", "sweeps"};
}

std::optional<Response> Handler::BeforeBody(const Request& head) {
  Target target;
  const std::vector<std::string> pieces = ReadTarget(head.Target, target).empty() ? target.Pieces
                                                                               : std::vector<std::string>();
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
