// SPDX-License-Identifier: MIT
// Every route of the catalogue in one place: its target, the methods it
// takes, the name its metrics count it under, and whether its answer is
// kept (a read, under the key of what it reads) or made each time.
#include "server/handler.h"

#include "views/catalogue.h"

#include "server/answers.h"
#include "server/targets.h"

// `route` names the request for the metrics and is set only once a route matches. For a 414, a 400
// on the target, or the final 404, it keeps whatever value the caller gave it.
Response Handler::Route(const Request& request, std::string& route) {
  // The length is checked before the target is parsed, so an overlong target is never read.
  if (request.Target.size() > LongestTarget) {
    return Error(414, "the target is longer than " + std::to_string(LongestTarget) + " bytes");
  }
  Target target;
  if (const std::string problem = ReadTarget(request.Target, target); !problem.empty()) {
    return Error(400, problem);
  }
  const std::string& path = target.Path;
  const std::vector<std::string>& pieces = target.Pieces;
  // HEAD is accepted wherever GET is.
  const bool get = request.Method == "GET" || request.Method == "HEAD";
  const auto allowed = [&](const char* methods) {
    Response response = Error(405, "this target takes " + std::string(methods));
    response.Headers.emplace_back("Allow", methods);
    return response;
  };
  const bool api = pieces.size() >= 2 && pieces[0] == "api" && pieces[1] == "v1";
  // For API targets, `rest` is what follows "api/v1"; for pages it is the whole path.
  const std::vector<std::string> rest = api ? std::vector<std::string>(pieces.begin() + 2, pieces.end()) : pieces;
  if (api && rest.size() == 1 && rest[0] == "sweeps") {
    route = "upload";
    return request.Method == "POST" ? Upload(request) : allowed("POST");
  }
  if (api && rest.size() == 2 && rest[0] == "sweeps") {
    // A name that is not a SHA-256 gets a 404 before the method is looked at, so even a DELETE of
    // it does not count under a route.
    if (!IsSha256(rest[1])) {
      return Error(404, "no sweep: a sweep is named by its file's SHA-256, 64 lowercase hexadecimal digits");
    }
    route = request.Method == "DELETE" ? "delete" : "sweep";
    const auto erase = [&](Archive& archive, int64_t token, Deleted& outcome) {
      return archive.DeleteSweep(rest[1], token, outcome);
    };
    return request.Method == "DELETE" ? Delete(request, "sweep", "another token wrote this sweep", erase)
           : get                      ? SweepFileFor(request, rest[1])
                                      : allowed("GET, DELETE");
  }
  if (api && rest.size() == 3 && rest[0] == "sweeps" && rest[2] == "placement") {
    route = "placement";
    // The placement is cached under the bare path, which the SHA-256 makes unique to the sweep.
    return !get ? allowed("GET") : IsSha256(rest[1]) ? Read(path, [&] { return Placement(rest[1]); })
                                                      : Error(404, "no such sweep");
  }
  if (api && rest.size() == 1 && rest[0] == "place") {
    route = "place";
    return request.Method == "POST" ? Place(request) : allowed("POST");
  }
  if (api && rest.size() == 1 && rest[0] == "machines") {
    route = "machines";
    MachineQuery list;
    if (const std::string problem = MachineQueryOf(target.Values, list); !problem.empty()) {
      return Error(400, problem);
    }
    // The key adds the parsed query to the path, so each filter and page of the list is kept
    // apart.
    return get ? Read(ListKey(path, list), [&] { return Machines(list); }) : allowed("GET");
  }
  if (api && rest.size() == 2 && rest[0] == "machines") {
    route = "delete_machine";
    const std::optional<int64_t> machine = MachineNumber(rest[1]);
    const auto erase = [&](Archive& archive, int64_t token, Deleted& outcome) {
      return archive.DeleteMachine(*machine, token, outcome);
    };
    // The method is tested first and the id second, so `erase` dereferences `machine` only when it
    // holds a number.
    return request.Method != "DELETE" ? allowed("DELETE")
           : machine                  ? Delete(request, "machine", "another token owns this machine", erase)
                                      : Error(404, "no such machine");
  }
  if (api && rest.size() == 3 && rest[0] == "machines" && rest[2] == "history") {
    route = "history";
    return get ? OfMachine(rest[1], false, [&](const CatalogueMachine& machine) { return History(machine); })
               : allowed("GET");
  }
  if (!api && pieces.size() == 1 && pieces[0] == "metrics") {
    route = "metrics";
    // Metrics are made fresh each time and never cached, because the counters change with every
    // request.
    return get ? MetricsText() : allowed("GET");
  }
  if (!api && pieces.empty()) {
    route = "page_index";
    MachineQuery list;
    if (const std::string problem = MachineQueryOf(target.Values, list); !problem.empty()) {
      // A bad query on the index gets a 400 HTML page, where the same problem on the API gets a
      // plain error.
      return Html(400, NotFoundPage("That is no page of this list: " + problem));
    }
    return get ? Read(ListKey(path, list), [&] { return IndexPage(list); }) : allowed("GET");
  }
  if (!api && pieces.size() == 2 && pieces[0] == "machine") {
    route = "page_machine";
    return get ? OfMachine(pieces[1], true, [&](const CatalogueMachine& machine) { return MachinePage(machine); })
               : allowed("GET");
  }
  if (!api && pieces.size() == 1 && pieces[0] == "cpu") {
    route = "page_cpu";
    const std::string cpu = QueryValue(target.Values, "name");
    // The key is built from "/cpu" and the name alone, so other query values do not split the
    // cache.
    return get ? Read(CacheKey({"/cpu", cpu}), [&] { return CpuPage(cpu); }) : allowed("GET");
  }
  if (!api && pieces.size() == 2 && pieces[0] == "sweep") {
    route = "page_sweep";
    return get ? Read(path, [&] { return SweepPage(pieces[1]); }) : allowed("GET");
  }
  // Anything under /api/ is a program's request: it gets JSON, not a page.
  return !pieces.empty() && pieces[0] == "api" ? Error(404, "no such resource") : Html(404, NotFoundPage("No page here."));
}
