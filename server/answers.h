// SPDX-License-Identifier: MIT
// The catalogue's answers, as every route gives them: JSON with an
// "error" for a failure, pages with their policy, 503 for the archive's
// own failures (its words to the log alone), and the checks of what a
// request names before anything is read for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "results/model.h"
#include "server/messages.h"

Response Json(unsigned status, std::string body);
Response Error(unsigned status, const std::string& error);
// The database's words go to the log alone: they may name its host, its
// user and its tables.
Response ArchiveUnavailable(const std::string& problem);
Response NotJson();
// 429 for a client past its rate, told when it may go on.
Response TooMany(const std::string& what, double waitSeconds);
Response Html(unsigned status, std::string page);

// A sweep's name: its file's SHA-256, 64 lowercase hexadecimal digits.
bool IsSha256(const std::string& text);
// A machine's id as a path names it; none for anything but digits.
std::optional<int64_t> MachineNumber(const std::string& text);
bool MediaIsJson(const std::string& contentType);

// The answer to a file the catalogue does not take: 400 with why it is
// malformed, 422 with the runs that give its tampering away, or 422 with
// what no real sweep holds; none for a sound file.
std::optional<Response> FileRefused(const std::string& text, SweepResult& result);
