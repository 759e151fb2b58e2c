// SPDX-License-Identifier: MIT
// A request as the HTTP layer read it (its head bounded, its body within
// the upload limit), and a whole answer to it.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

struct Request {
  std::string Method;
  std::string Target;
  std::string Authorization;
  std::string ContentType;
  std::string Client;  // the address the request came from
  std::string Body;
  std::string ForwardedFor;  // X-Forwarded-For, as a proxy sent it
  std::string IfNoneMatch{};  // the entity tags of what the client holds
  // When it was read whole; a request's deadline counts from it, the
  // time it waited for a worker included. Unset: when it is handled.
  std::chrono::steady_clock::time_point Received{};
};

struct Response {
  unsigned Status = 200;
  std::string ContentType = "application/json";
  std::string Body;
  std::vector<std::pair<std::string, std::string>> Headers;
  // What the server's log says of this answer and the client never reads
  // (the database's own words, which may name its host and user).
  std::string Logged;
};
