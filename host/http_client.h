// SPDX-License-Identifier: MIT
// One HTTP request to a catalogue server and its whole answer: libcurl on
// Linux (http_client_posix.cpp), WinHTTP on Windows (http_client_windows.cpp).
// The server is someone else's: its answer is bounded in time and in size,
// no redirect is followed, and only http and https are spoken.
#pragma once

#include <cstddef>
#include <string>

struct HttpRequest {
  std::string Method = "GET";
  std::string Url;          // http://host:port/path or https://...
  std::string BearerToken;  // sent as "Authorization: Bearer TOKEN" when not empty
  std::string Body;         // sent as application/json when the method is not GET
  double TimeoutSeconds = 60;
  size_t MostAnswerBytes = size_t{4} << 20;
};

struct HttpAnswer {
  long Status = 0;      // 0 when no answer came
  std::string Body;     // as the server sent it: untrusted
  std::string Problem;  // why no whole answer came ("cannot connect: ..."); empty when one did
};

HttpAnswer SendHttp(const HttpRequest& request);
