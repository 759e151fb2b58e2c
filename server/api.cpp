// SPDX-License-Identifier: MIT
// The catalogue's reads as JSON: a sweep's file (kept by its digest), its
// placement, the machines, a machine's history, and the server's metrics.
#include "server/handler.h"

#include "cli/program.h"
#include "results/result_file.h"
#include "results/statistics.h"
#include "server/answers.h"
#include "server/catalogue_reads.h"
#include "server/targets.h"
#include "views/catalogue.h"
#include "views/history.h"

std::optional<Response> Handler::Archived(const std::string& sha256, StoredSweep& sweep) {
  std::string problem;
  Archive* archive = catalogue_.Connection(problem);
  bool found = false;
  if (archive == nullptr || !(problem = archive->SweepOf(sha256, sweep, found)).empty()) {
    return ArchiveUnavailable(problem);
  }
  return found ? std::nullopt : std::optional(Error(404, "no such sweep"));
}

std::optional<Response> Handler::PlaceInCatalogue(const StoredSweep& sweep, CatalogueEntry& entry,
                                                  std::shared_ptr<const Fleet>& fleet,
                                                  std::vector<::Placement>& placements) {
  std::string problem;
  if (!(problem = catalogue_.EntryOf(sweep.Result, sweep.Levels, sweep.Machine, entry)).empty() ||
      !(problem = catalogue_.CurrentFleet(fleet)).empty()) {
    return ArchiveUnavailable(problem);
  }
  placements = PlaceInFleet(entry, *fleet);
  return std::nullopt;
}

Response Handler::Placement(const std::string& sha256) {
  StoredSweep sweep;
  CatalogueEntry entry;
  std::shared_ptr<const Fleet> fleet;
  std::vector<::Placement> placements;
  if (std::optional<Response> failed = Archived(sha256, sweep)) {
    return *failed;
  }
  if (std::optional<Response> failed = PlaceInCatalogue(sweep, entry, fleet, placements)) {
    return *failed;
  }
  return Json(200, PlacementJson(sha256, placements, Unconfirmed(fleet->Entries, sha256), sweep.RunsPruned));
}

std::optional<Response> Handler::MachinesPage(const std::string& path, const MachineQuery& query,
                                              std::vector<CatalogueMachine>& machines,
                                              std::optional<std::string>& next) {
  std::string problem;
  Archive* archive = catalogue_.Connection(problem);
  bool more = false;
  if (archive == nullptr || !(problem = archive->MachinesPage(query, MachinesPerPage, machines, more)).empty()) {
    return ArchiveUnavailable(problem);
  }
  if (more && !machines.empty()) {
    MachineQuery after = query;
    after.After = CursorAfter(machines.back(), query.Order);
    next = MachineListLink(path, after);
  }
  return std::nullopt;
}

Response Handler::Machines(const MachineQuery& query) {
  std::vector<CatalogueMachine> machines;
  std::optional<std::string> next;
  if (std::optional<Response> failed = MachinesPage("/api/v1/machines", query, machines, next)) {
    return *failed;
  }
  return Json(200, CatalogueMachinesJson(machines, next));
}

Response Handler::OfMachine(const std::string& id, bool page,
                           const std::function<Response(const CatalogueMachine&)>& make) {
  const std::optional<int64_t> number = MachineNumber(id);
  std::optional<CatalogueMachine> machine;
  if (number) {
    std::string problem;
    Archive* archive = catalogue_.Connection(problem);
    if (archive == nullptr || !(problem = archive->CatalogueMachineOf(*number, machine)).empty()) {
      return ArchiveUnavailable(problem);
    }
  }
  if (!machine) {
    return page ? Html(404, NotFoundPage("No such machine.")) : Error(404, "no such machine");
  }
  // Kept as Read keeps, under its own version too and the fleet's steps
  // it shows as they were last found: the fleet is read once for both.
  std::shared_ptr<const Fleet> fleet;
  if (const std::string problem = catalogue_.CurrentFleet(fleet); !problem.empty()) {
    return ArchiveUnavailable(problem);
  }
  const std::string key = CacheKey({page ? "/machine" : "/history", std::to_string(machine->Id),
                                    std::to_string(machine->Version), std::to_string(fleet->StepsFound)});
  return cache_.Get(fleet->Epoch, key, [&] { return make(*machine); });
}

Response Handler::History(const CatalogueMachine& machine) {
  std::string problem;
  Archive* archive = catalogue_.Connection(problem);
  ::History history;
  if (archive == nullptr || !(problem = MachineHistory(*archive, machine, history)).empty()) {
    return ArchiveUnavailable(problem);
  }
  return Json(200, HistoryJson(history, ToolVersion));
}

Response Handler::SweepFile(const std::string& sha256) {
  StoredSweep sweep;
  if (std::optional<Response> failed = Archived(sha256, sweep)) {
    return *failed;
  }
  sweep.Result.Summaries = Summarize(sweep.Result.Runs);
  return Json(200, ResultFileText(sweep.Result));
}

// A sweep's file never changes while it is archived: its digest is its
// entity tag, a client that holds it is told so with 304, and the file is
// made once and kept whatever else the archive takes. Whether it is still
// archived is asked every time (an index lookup), so a file deleted on any
// server is never served again.
Response Handler::SweepFileFor(const Request& request, const std::string& sha256) {
  std::string problem;
  Archive* archive = catalogue_.Connection(problem);
  bool held = false;
  std::optional<std::string> pruned;
  if (archive == nullptr || !(problem = archive->Holds(sha256, held, &pruned)).empty()) {
    return ArchiveUnavailable(problem);
  }
  if (!held) {
    return Error(404, "no such sweep");
  }
  if (pruned) {
    return Error(410, "this sweep's runs were pruned on " + *pruned + ": its levels stay in the catalogue, its file is gone");
  }
  const std::string tag = "\"" + sha256 + "\"";
  const auto headers = [&](Response response) {
    response.Headers.emplace_back("ETag", tag);
    response.Headers.emplace_back("Cache-Control", "no-cache");  // kept, and asked again: it may be deleted
    return response;
  };
  const std::string& heldTags = request.IfNoneMatch;
  if (heldTags == "*" || heldTags.find(tag) != std::string::npos) {
    return headers({304, "", "", {}, {}});
  }
  return headers(files_.Get(0, sha256, [&] { return SweepFile(sha256); }));
}

Response Handler::MetricsText() {
  std::string problem;
  Archive* archive = catalogue_.Connection(problem);
  std::vector<CatalogueMachine> machines;
  if (archive == nullptr || !(problem = archive->CatalogueMachines(machines)).empty()) {
    return ArchiveUnavailable(problem);
  }
  size_t sweeps = 0;
  for (const CatalogueMachine& machine : machines) {
    sweeps += machine.Sweeps;
  }
  return {200, "text/plain; version=0.0.4; charset=utf-8", metrics_.Text(sweeps, machines.size(), cache_.Kept() + files_.Kept()),
          {}, {}};
}
