// SPDX-License-Identifier: MIT
// The catalogue's pages: the index, a machine, a CPU and a sweep, each
// from the same reads as the API's and drawn by views/ (every text from a
// file escaped there).
#include "server/handler.h"

#include <algorithm>

#include "server/answers.h"
#include "server/catalogue_reads.h"
#include "views/catalogue.h"

Response Handler::IndexPage(const IndexQuery& index) {
  std::string problem;
  Archive* archive = catalogue_.Connection(problem);
  std::vector<CatalogueMachine> machines;
  if (archive == nullptr || !(problem = archive->CatalogueMachines(machines)).empty()) {
    return ArchiveUnavailable(problem);
  }
  return Html(200, ::IndexPage(machines, index));
}

Response Handler::MachinePage(const std::string& id) {
  const std::optional<int64_t> machineId = MachineNumber(id);
  std::string problem;
  Archive* archive = catalogue_.Connection(problem);
  if (archive == nullptr) {
    return ArchiveUnavailable(problem);
  }
  const std::optional<CatalogueMachine> machine =
      machineId ? FindMachine(*archive, *machineId, problem) : std::nullopt;
  if (!problem.empty()) {
    return ArchiveUnavailable(problem);
  }
  if (!machine) {
    return Html(404, NotFoundPage("No such machine."));
  }
  ::History history;
  std::vector<CatalogueEntry> entries;
  if (!(problem = MachineHistory(*archive, *machine, history)).empty() || !(problem = catalogue_.Entries(entries)).empty()) {
    return ArchiveUnavailable(problem);
  }
  std::vector<::Placement> placements;
  std::string latestSha;
  bool unconfirmed = false;
  for (const CatalogueEntry& entry : entries) {
    if (entry.Machine == machine->Id) {
      placements = PlaceSweep(entry, entries);
      latestSha = entry.Sha256;
      unconfirmed = entry.Unconfirmed;
    }
  }
  return Html(200, ::MachinePage(*machine, history, placements, latestSha, unconfirmed));
}

Response Handler::CpuPage(const std::string& name) {
  if (name.empty()) {
    return Html(404, NotFoundPage("Name a CPU: /cpu?name=..."));
  }
  std::vector<CatalogueEntry> entries;
  if (const std::string problem = catalogue_.Entries(entries); !problem.empty()) {
    return ArchiveUnavailable(problem);
  }
  const bool known = std::any_of(entries.begin(), entries.end(),
                                 [&](const CatalogueEntry& entry) { return entry.Cpu == name; });
  if (!known) {
    return Html(404, NotFoundPage("No machine of this CPU."));
  }
  return Html(200, ::CpuPage(name, Distributions(entries, name, nullptr)));
}

Response Handler::SweepPage(const std::string& sha256) {
  SweepResult sweep;
  int64_t machine = 0;
  CatalogueEntry entry;
  std::vector<CatalogueEntry> entries;
  std::vector<::Placement> placements;
  if (std::optional<Response> failed = IsSha256(sha256) ? Archived(sha256, sweep, machine)
                                                        : std::optional(Error(404, "no such sweep"))) {
    return failed->Status == 404 ? Html(404, NotFoundPage("No such sweep.")) : *failed;
  }
  if (std::optional<Response> failed = PlaceInCatalogue(sweep, machine, entry, entries, placements)) {
    return *failed;
  }
  return Html(200, ::SweepPage(sweep, sha256, machine, placements, Distributions(entries, sweep.Host.Cpu, &entry),
                               Unconfirmed(entries, sha256)));
}
