// SPDX-License-Identifier: MIT
// Whatever a request's handling throws (memory that ran out, a library's
// exception nobody foresaw) ends that request alone with a 500, its reason
// kept for the log, and never reaches the network loop, where it would end
// the server and every other client's request with it.
#pragma once

#include <functional>

#include "server/messages.h"

Response AnsweredEvenIfItThrows(const std::function<Response()>& answer);
