// SPDX-License-Identifier: MIT
// The server is someone else's: its answers are bounded by the HTTP door,
// read as JSON and checked before anything of them is printed, and its
// error texts reach the terminal made safe and cut short.
#include "sweep/publish.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "host/http_client.h"
#include "results/bounded_json.h"
#include "results/placement_file.h"
#include "views/catalogue.h"
#include "views/text_safe.h"

namespace {

// ReadTokenFile reads one byte more than this, so a token longer than the cap is told apart from
// one that fills it exactly.
constexpr size_t MostTokenBytes = 1024;
// Applies to the upload only. The placement request is sent with HttpRequest's own timeout.
constexpr double UploadSeconds = 120;

// The sweep name goes into a URL and onto the terminal, so only exactly 64 lowercase hex digits
// pass.
bool IsSha256(const std::string& text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// "401: unknown or revoked token", from an answer's "error", or its status alone.
std::string Refusal(const HttpAnswer& answer) {
  // If the body is not a JSON object, or its "error" is not a string, only the status is reported.
  nlohmann::json body;
  ParseBoundedJson(answer.Body, body);
  const nlohmann::json error = body.is_object() ? body.value("error", nlohmann::json()) : nlohmann::json();
  const std::string said = error.is_string() ? ": " + Truncated(TerminalSafe(error.get<std::string>()), 300) : "";
  return "the server answered " + std::to_string(answer.Status) + said;
}

}  // namespace

std::string ReadTokenFile(const std::string& path, std::string& token) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return "--token-file: cannot read " + path;
  }
  std::string text(MostTokenBytes + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  // gcount trims the buffer to the bytes actually read.
  text.resize(static_cast<size_t>(file.gcount()));
  // With no line end, find_first_of gives npos and min keeps the whole text.
  text.resize(std::min(text.size(), text.find_first_of("\r\n")));
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.pop_back();
  }
  // Only the characters a bearer token may use are accepted, so nothing unexpected goes into the
  // Authorization header.
  if (text.empty() || text.size() > MostTokenBytes ||
      text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~+/=") != std::string::npos) {
    return "--token-file: " + path + " holds no token on its first line";
  }
  token = text;
  return "";
}

Publication Publish(const std::string& base, const std::string& token, const std::string& file) {
  Publication publication;
  // `base` must not be empty. One trailing slash is dropped so the paths below do not start with
  // "//".
  const std::string root = base.back() == '/' ? base.substr(0, base.size() - 1) : base;
  HttpRequest request;
  request.Method = "POST";
  request.Url = root + "/api/v1/sweeps";
  request.BearerToken = token;
  request.Body = file;
  request.TimeoutSeconds = UploadSeconds;
  const HttpAnswer upload = SendHttp(request);
  // A transport problem is reported before the status. Status 201 means a new sweep, 200 one the
  // server already had.
  if (!upload.Problem.empty() || (upload.Status != 200 && upload.Status != 201)) {
    publication.Problem = upload.Problem.empty() ? Refusal(upload) : TerminalSafe(upload.Problem);
    return publication;
  }
  nlohmann::json answer;
  ParseBoundedJson(upload.Body, answer);
  const nlohmann::json sweep = answer.is_object() ? answer.value("sweep", nlohmann::json()) : nlohmann::json();
  if (!sweep.is_string() || !IsSha256(sweep.get<std::string>())) {
    publication.Problem = "the server's answer names no sweep";
    return publication;
  }
  const std::string sha = sweep.get<std::string>();
  // The upload has succeeded from here on, so the page line is kept even if the placement fails
  // below.
  publication.Lines.push_back((upload.Status == 201 ? "published: " : "published already: ") +
                              TerminalSafe(root) + "/sweep/" + sha);
  HttpRequest ask;
  ask.Url = root + "/api/v1/sweeps/" + sha + "/placement";
  const HttpAnswer placement = SendHttp(ask);
  std::vector<Placement> placements;
  // Checked in order: transport, status, then the placement text. The first problem found becomes
  // only a Warning.
  std::string problem = !placement.Problem.empty() ? TerminalSafe(placement.Problem)
                        : placement.Status != 200  ? Refusal(placement)
                                                   : ReadPlacementText(placement.Body, placements);
  if (!problem.empty()) {
    publication.Warning = "no placement from the server: " + problem;
    return publication;
  }
  for (const std::string& line : PlacementLines(placements)) {
    publication.Lines.push_back(TerminalSafe(line));
  }
  return publication;
}
