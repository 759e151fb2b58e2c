// SPDX-License-Identifier: MIT
// The request through WinHTTP, the system's own HTTP client: the URL split
// by WinHttpCrackUrl, one session, connection and request, each closed
// whatever happens; every wait bounded by the request's time-out, no
// redirect followed, the answer read up to its bound.
#include "host/windows_api.h"
// windows.h first: winhttp.h needs its types.
#include <winhttp.h>

#include <memory>
#include <string>
#include <vector>

#include "host/fault_injection.h"
#include "host/http_client.h"
#include "host/windows_text.h"

namespace {

// Lets a unique_ptr close a WinHTTP handle. Session, connection and request are declared in that
// order, so they are closed in reverse: the request first and the session last.
struct HandleCloser {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Reads GetLastError when it is called, so it must come right after the failing WinHTTP call,
// before any other call can change the last error.
std::string Failed(const char* what) {
  return std::string(what) + " (WinHTTP error " + std::to_string(GetLastError()) + ")";
}

// The answer's body, read to its end or its bound.
bool ReadBody(HINTERNET opened, const HttpRequest& request, HttpAnswer& answer) {
  // Each round asks how many bytes are ready now. Zero means the body has ended.
  for (;;) {
    DWORD available = 0;
    if (WinHttpQueryDataAvailable(opened, &available) == FALSE) {
      answer.Problem = Failed("the answer was cut off");
      return false;
    }
    if (available == 0) {
      return true;
    }
    // The bound is checked before anything is read. For example, with MostAnswerBytes 1000, 900
    // bytes already held and 200 available, 1100 > 1000 fails at once, and the 900 bytes stay in
    // Body.
    if (answer.Body.size() + available > request.MostAnswerBytes) {
      answer.Problem = "the answer is larger than " + std::to_string(request.MostAnswerBytes) + " bytes";
      return false;
    }
    std::vector<char> chunk(available);
    DWORD read = 0;
    if (WinHttpReadData(opened, chunk.data(), available, &read) == FALSE) {
      answer.Problem = Failed("the answer was cut off");
      return false;
    }
    // Appends the count actually read, which may be less than the count available.
    answer.Body.append(chunk.data(), read);
  }
}

}  // namespace

HttpAnswer SendHttp(const HttpRequest& request) {
  HttpAnswer answer;
  const std::wstring url = Wide(request.Url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 makes WinHttpCrackUrl point into `url` instead of copying. Host and path are
  // therefore copied into their own strings below, while `url` is still alive.
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts) == FALSE ||
      (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)) {
    answer.Problem = "not an http or https URL";
    return answer;
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  // The extra info (the query string, such as "?a=1") is appended so that it is sent along with
  // the path.
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  const Handle session(WinHttpOpen(L"sievebench", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0));
  // For example, 2.5 seconds becomes 2500 ms, used for each of the four waits: resolving,
  // connecting, sending and receiving.
  const int timeoutMs = static_cast<int>(request.TimeoutSeconds * 1000);
  if (!session || WinHttpSetTimeouts(session.get(), timeoutMs, timeoutMs, timeoutMs, timeoutMs) == FALSE) {
    answer.Problem = Failed("WinHTTP could not start a session");
    return answer;
  }
  DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  // With no redirect followed, a 3xx answer comes back as it is, with its own status.
  WinHttpSetOption(session.get(), WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects);
  // An injected fault sets the last error, so Failed reports it like a real connection failure.
  const Handle connection(HostFaultInjected(HostFault::HttpConnect)
                              ? (SetLastError(ERROR_WINHTTP_CANNOT_CONNECT), nullptr)
                              : WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  const std::wstring method = Wide(request.Method);
  // A null connection gives a null request, so the one check below covers both failures.
  const Handle opened(connection ? WinHttpOpenRequest(connection.get(), method.c_str(), path.c_str(), nullptr,
                                                       WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                       parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0)
                                  : nullptr);
  if (!opened) {
    answer.Problem = Failed("cannot connect");
    return answer;
  }
  std::wstring headers = L"Content-Type: application/json\r\n";
  if (!request.BearerToken.empty()) {
    headers += L"Authorization: Bearer " + Wide(request.BearerToken) + L"\r\n";
  }
  // Any method other than GET sends Body, with its size given as both this part's length and the
  // total length.
  const bool body = request.Method != "GET";
  const auto sent = [&] {
    if (HostFaultInjected(HostFault::HttpSend)) {
      SetLastError(ERROR_WINHTTP_CONNECTION_ERROR);
      return false;
    }
    return WinHttpSendRequest(opened.get(), headers.c_str(), static_cast<DWORD>(headers.size()),
                              body ? const_cast<char*>(request.Body.data()) : WINHTTP_NO_REQUEST_DATA,
                              body ? static_cast<DWORD>(request.Body.size()) : 0,
                              body ? static_cast<DWORD>(request.Body.size()) : 0, 0) != FALSE;
  };
  const auto received = [&] {
    if (HostFaultInjected(HostFault::HttpReceive)) {
      SetLastError(ERROR_WINHTTP_CONNECTION_ERROR);
      return false;
    }
    return WinHttpReceiveResponse(opened.get(), nullptr) != FALSE;
  };
  // The response is awaited only after the send has succeeded.
  if (!sent() || !received()) {
    answer.Problem = Failed("no answer");
    return answer;
  }
  DWORD status = 0;
  DWORD size = sizeof status;
  if (WinHttpQueryHeaders(opened.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX) == FALSE) {
    answer.Problem = Failed("the answer has no status");
    return answer;
  }
  answer.Status = static_cast<long>(status);
  // ReadBody's result is not checked here. On failure, answer keeps the status it was given,
  // together with the Problem set by ReadBody.
  ReadBody(opened.get(), request, answer);
  return answer;
}
