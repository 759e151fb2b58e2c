// SPDX-License-Identifier: MIT
// One shape per kind of answer, so that every route fails the same way:
// a client reads "error" from any of them, and a refused file's problems
// come bounded, the first few of them.
#include "server/answers.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "results/plausibility.h"
#include "views/catalogue.h"

Response Json(unsigned status, std::string body) {
  return {status, "application/json", std::move(body), {}, {}};
}

Response Error(unsigned status, const std::string& error) {
  return Json(status, ErrorJson(error));
}

Response ArchiveUnavailable(const std::string& problem) {
  Response response = Error(503, "the archive is unavailable now; try again later");
  response.Headers.emplace_back("Retry-After", "5");
  response.Logged = "the archive cannot be read or written: " + problem;
  return response;
}

Response NotJson() { return Error(415, "a result file is sent as application/json"); }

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

std::optional<int64_t> MachineNumber(const std::string& text) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoll(text);
}

bool MediaIsJson(const std::string& contentType) {
  std::string media = contentType.substr(0, contentType.find(';'));
  media.erase(std::remove(media.begin(), media.end(), ' '), media.end());
  std::transform(media.begin(), media.end(), media.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return media == "application/json";
}

namespace {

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

}  // namespace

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
