// SPDX-License-Identifier: MIT
#include "server/barrier.h"

#include <exception>
#include <new>
#include <string>

namespace {

// The client sees the same fixed body for every failure; the reason goes only to Logged, for the
// log.
Response Failed(const std::string& why) {
  Response response{500, "application/json", "{\"error\": \"the server failed on this request\"}\n", {}, {}};
  response.Logged = "failed: " + why;
  return response;
}

}  // namespace

Response AnsweredEvenIfItThrows(const std::function<Response()>& answer) {
  try {
    return answer();
  } catch (const std::bad_alloc&) {
    // This handler must stay ahead of the std::exception one, since bad_alloc derives from it and
    // would otherwise be caught there first.
    return Failed("out of memory");
  } catch (const std::exception& error) {
    return Failed(error.what());
  } catch (...) {
    return Failed("an exception of an unknown type");
  }
}
