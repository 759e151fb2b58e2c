// SPDX-License-Identifier: MIT
// Targets are read by Boost.URL, as an origin-form request target, once
// the raw path has passed this server's own narrower rule: a path that
// could mean two things (escaped bytes, "..", empty segments) is refused
// rather than normalised, so every route sees one spelling of each page.
#include "server/targets.h"

#include <boost/url/parse.hpp>
#include <boost/url/src.hpp>  // Boost.URL compiled here, into the server's library
#include <boost/url/url_view.hpp>

namespace {

std::string PathProblem(const std::string& path) {
  if (path.empty() || path[0] != '/') {
    return "a target is a path from /";
  }
  if (path.find("..") != std::string::npos || path.find("//") != std::string::npos ||
      path.find('\\') != std::string::npos || path.find('%') != std::string::npos) {
    return "not a path this server serves";
  }
  for (const char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return "a path holds no control characters";
    }
  }
  return "";
}

}  // namespace

std::string ReadTarget(const std::string& text, Target& target) {
  target.Path = text.substr(0, text.find('?'));
  if (std::string problem = PathProblem(target.Path); !problem.empty()) {
    return problem;
  }
  const auto parsed = boost::urls::parse_origin_form(text);
  if (!parsed) {
    return "not a target this server reads: " + parsed.error().message();
  }
  for (const auto segment : parsed->encoded_segments()) {
    if (!segment.empty()) {
      target.Pieces.emplace_back(segment);
    }
  }
  // The last of a name's values counts; the target's length bounds how many there are.
  for (const auto param : parsed->params()) {
    target.Values.insert_or_assign(param.key, param.has_value ? param.value : std::string());
  }
  return "";
}

std::string QueryValue(const std::map<std::string, std::string>& values, const char* key) {
  const auto found = values.find(key);
  return found == values.end() ? std::string() : found->second.substr(0, 200);
}

std::string MachineQueryOf(const std::map<std::string, std::string>& values, MachineQuery& query) {
  query.Contains = QueryValue(values, "q");
  query.Cpu = QueryValue(values, "cpu");
  query.Order = MachineOrderNamed(QueryValue(values, "sort")).value_or(MachineOrder::Label);
  query.Descending = QueryValue(values, "desc") == "1";
  if (const auto after = values.find("after"); after != values.end()) {
    query.After = ReadCursor(after->second);
    if (!query.After) {
      return "after: not a page's cursor (follow a page's own link to the next one)";
    }
  }
  return "";
}

// Each part goes in with its length before it, so that no two lists of
// parts make one key, whatever bytes they hold (a query's need not be UTF-8).
std::string CacheKey(std::initializer_list<std::string> parts) {
  std::string key;
  for (const std::string& part : parts) {
    key += std::to_string(part.size()) + ":" + part;
  }
  return key;
}

std::string ListKey(const std::string& path, const MachineQuery& query) {
  return CacheKey({path, query.Contains, query.Cpu, MachineOrderName(query.Order), query.Descending ? "1" : "0",
                   query.After ? CursorText(*query.After) : ""});
}
