// SPDX-License-Identifier: MIT
// The request through libcurl's easy interface: one handle per request,
// torn down whatever happens; the answer's body is cut off, and the request
// failed, as soon as it passes its bound.
#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

#include "host/fault_injection.h"
#include "host/http_client.h"

namespace {

struct Received {
  std::string Body;
  size_t Most = 0;
  bool TooLarge = false;
};

size_t Receive(char* data, size_t size, size_t count, void* user) {
  auto* received = static_cast<Received*>(user);
  const size_t bytes = size * count;
  if (received->Body.size() + bytes > received->Most) {
    received->TooLarge = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  received->Body.append(data, bytes);
  return bytes;
}

// A failure the fault switch asks for, as libcurl would report it: the
// connection, the request's sending, or the answer's receiving. One perform
// does all three, so all three are asked before it.
std::optional<CURLcode> InjectedFailure() {
  if (HostFaultInjected(HostFault::HttpConnect)) {
    return CURLE_COULDNT_CONNECT;
  }
  if (HostFaultInjected(HostFault::HttpSend)) {
    return CURLE_SEND_ERROR;
  }
  if (HostFaultInjected(HostFault::HttpReceive)) {
    return CURLE_RECV_ERROR;
  }
  return std::nullopt;
}

}  // namespace

HttpAnswer SendHttp(const HttpRequest& request) {
  static std::once_flag initialized;
  std::call_once(initialized, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  HttpAnswer answer;
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    answer.Problem = "libcurl could not start a request";
    return answer;
  }
  curl_slist* headers = nullptr;
  const std::string authorization = "Authorization: Bearer " + request.BearerToken;
  if (!request.BearerToken.empty()) {
    headers = curl_slist_append(headers, authorization.c_str());
  }
  const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list(
      curl_slist_append(headers, "Content-Type: application/json"), curl_slist_free_all);
  Received received{{}, request.MostAnswerBytes, false};
  const long timeoutMs = static_cast<long>(request.TimeoutSeconds * 1000);
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, request.Url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, std::min(timeoutMs, 15000L));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, Receive);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "sievebench");
  if (request.Method != "GET") {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.Method.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.Body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.Body.size()));
  }
  const std::optional<CURLcode> injected = InjectedFailure();
  const CURLcode code = injected ? *injected : curl_easy_perform(handle);
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.Status);
  answer.Body = std::move(received.Body);
  if (received.TooLarge) {
    answer.Problem = "the answer is larger than " + std::to_string(request.MostAnswerBytes) + " bytes";
  } else if (code != CURLE_OK) {
    answer.Problem = curl_easy_strerror(code);
  }
  return answer;
}
