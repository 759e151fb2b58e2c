// SPDX-License-Identifier: MIT
// Any bytes as a request to the catalogue: read by Beast's parser as the
// server reads a connection (its head and body bounded as there), then
// answered by the handler over an archive in memory that holds one token
// ("Bearer sbt_fuzz") and whatever earlier inputs uploaded, a request with
// a body that waits for a go-ahead shown first by its head alone, as the
// server shows it, so uploads and placements are refused or taken on both
// roads. An input that starts with '{' is a result file alone: it is sent
// as an upload with the token, as an open upload, and as a placement, so
// that the fuzzer's changes go to the checks of a file rather than to the
// HTTP around it. Every answer is one the API promises: a known status,
// and for a failure a JSON body with its "error". It never crashes,
// throws or reads out of bounds.
#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "host/digest.h"
#include "server/catalogue.h"
#include "server/handler.h"
#include "server/metrics.h"

namespace http = boost::beast::http;

namespace {

Handler& TheHandler() {
  static Catalogue catalogue(":memory:");
  static Metrics metrics;
  static Handler handler(catalogue, metrics, true, 1e6, "192.0.2.1");
  static const bool tokened = [] {
    std::string problem;
    Archive* archive = catalogue.Connection(problem);
    bool taken = false;
    return archive != nullptr && archive->AddToken("fuzz", *Sha256Hex("sbt_fuzz"), "2026-12-11T00:00:00Z", taken).empty();
  }();
  if (!tokened) {
    std::abort();
  }
  return handler;
}

// Aborts unless `response` is one the API promises.
void Promised(const Response& response) {
  static const std::set<unsigned> statuses = {200, 201, 204, 304, 400, 401, 403, 404, 405, 413, 414, 415, 422, 429, 503};
  if (statuses.count(response.Status) == 0) {
    std::abort();
  }
  if (response.Status >= 400 && response.ContentType == "application/json") {
    const nlohmann::json body = nlohmann::json::parse(response.Body, nullptr, false);
    if (!body.is_object() || !body.contains("error") || !body["error"].is_string()) {
      std::abort();
    }
  }
}

// A result file's bytes, on the three roads a file takes into the catalogue.
void SendFile(const std::string& file) {
  const Request requests[] = {
      {"POST", "/api/v1/sweeps", "Bearer sbt_fuzz", "application/json", "192.0.2.1", file, ""},
      {"POST", "/api/v1/sweeps", "", "application/json", "192.0.2.1", file, ""},
      {"POST", "/api/v1/place", "", "application/json", "192.0.2.1", file, ""},
  };
  for (const Request& request : requests) {
    Promised(TheHandler().Handle(request));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0 && data[0] == '{') {
    SendFile(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
  }
  http::request_parser<http::string_body> parser;
  parser.header_limit(16 * 1024);
  parser.body_limit(1024 * 1024);
  parser.eager(true);
  boost::beast::error_code error;
  parser.put(boost::asio::buffer(data, size), error);
  if (!error && !parser.is_done()) {
    parser.put_eof(error);
  }
  if (error || !parser.is_done()) {
    return 0;  // the server answers no request it cannot read whole
  }
  const auto& message = parser.get();
  const Request request{std::string(message.method_string()), std::string(message.target()),
                        std::string(message[http::field::authorization]),
                        std::string(message[http::field::content_type]), "192.0.2.1", message.body(),
                        std::string(message["X-Forwarded-For"]),
                        std::string(message[http::field::if_none_match])};
  // As the server does: a request whose body waits for a go-ahead is first
  // shown by its head alone, and read whole only where the head decides
  // nothing.
  Request head = request;
  head.Body.clear();
  std::optional<Response> early;
  if ((message.has_content_length() || message.chunked()) && message[http::field::expect] == "100-continue") {
    early = TheHandler().BeforeBody(head);
  }
  Promised(early ? *early : TheHandler().Handle(request));
  return 0;
}
