// SPDX-License-Identifier: MIT
// The catalogue's reads as JSON: a sweep's file (kept by its digest), its
// placement, the machines, a machine's history, and the server's metrics.
#include "server/handler.h"

#include "cli/program.h"
#include "results/result_file.h"
#include "results/statistics.h"
#include "server/answers.h"
#include "server/catalogue_reads.h"
#include "views/catalogue.h"
#include "views/history.h"

std::optional<Response> Handler::Archived(const std::string& sha256, SweepResult& sweep, int64_t& machine) {
  std::string problem;
  Archive* archive = catalogue_.Connection(problem);
  bool found = false;
  if (archive == nullptr || !(problem = archive->SweepOf(sha256, sweep, machine, found)).empty()) {
    return ArchiveUnavailable(problem);
  }
  return found ? std::nullopt : std::optional(Error(404, "no such sweep"));
}

std::optional<Response> Handler::PlaceInCatalogue(const SweepResult& sweep, std::optional<int64_t> machine,
                                                  CatalogueEntry& entry, std::vector<CatalogueEntry>& entries,
                                                  std::vector<::Placement>& placements) {
  std::string problem;
  if (!(problem = catalogue_.EntryOf(sweep, machine, entry)).empty() || !(problem = catalogue_.Entries(entries)).empty()) {
    return ArchiveUnavailable(problem);
  }
  placements = PlaceSweep(entry, entries);
  return std::nullopt;
}

Response Handler::Placement(const std::string& sha256) {
  SweepResult sweep;
  int64_t machine = 0;
  CatalogueEntry entry;
  std::vector<CatalogueEntry> entries;
  std::vector<::Placement> placements;
  if (std::optional<Response> failed = Archived(sha256, sweep, machine)) {
    return *failed;
  }
  if (std::optional<Response> failed = PlaceInCatalogue(sweep, machine, entry, entries, placements)) {
    return *failed;
  }
  return Json(200, PlacementJson(sha256, placements, Unconfirmed(entries, sha256)));
}

Response Handler::Machines() {
  std::string problem;
  Archive* archive = catalogue_.Connection(problem);
  std::vector<CatalogueMachine> machines;
  if (archive == nullptr || !(problem = archive->CatalogueMachines(machines)).empty()) {
    return ArchiveUnavailable(problem);
  }
  return Json(200, CatalogueMachinesJson(machines));
}

Response Handler::History(const std::string& id) {
  const std::optional<int64_t> machineId = MachineNumber(id);
  if (!machineId) {
    return Error(404, "no such machine");
  }
  std::string problem;
  Archive* archive = catalogue_.Connection(problem);
  if (archive == nullptr) {
    return ArchiveUnavailable(problem);
  }
  const std::optional<CatalogueMachine> machine = FindMachine(*archive, *machineId, problem);
  if (!problem.empty()) {
    return ArchiveUnavailable(problem);
  }
  if (!machine) {
    return Error(404, "no such machine");
  }
  ::History history;
  if (problem = MachineHistory(*archive, *machine, history); !problem.empty()) {
    return ArchiveUnavailable(problem);
  }
  return Json(200, HistoryJson(history, ToolVersion));
}

Response Handler::SweepFile(const std::string& sha256) {
  SweepResult sweep;
  int64_t machine = 0;
  if (std::optional<Response> failed = Archived(sha256, sweep, machine)) {
    return *failed;
  }
  sweep.Summaries = Summarize(sweep.Runs);
  return Json(200, ResultFileText(sweep));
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
  if (archive == nullptr || !(problem = archive->Holds(sha256, held)).empty()) {
    return ArchiveUnavailable(problem);
  }
  if (!held) {
    return Error(404, "no such sweep");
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
