// SPDX-License-Identifier: MIT
// The catalogue's pages: the index, a machine, a CPU and a sweep, each
// from the same reads as the API's and drawn by views/ (every text from a
// file escaped there).
#include "server/handler.h"

#include <algorithm>

#include "server/answers.h"
#include "server/catalogue_reads.h"
#include "views/catalogue.h"

// MachinesPage returns a Response only when it failed; otherwise it fills the listed machines and
// `next`, the cursor for the following page. The fleet is read after the list, and its entries,
// with the query and MostCpusListed, go to MostMachinesCpus for the page.
Response Handler::IndexPage(const MachineQuery& query) {
  std::vector<CatalogueMachine> machines;
  std::optional<std::string> next;
  std::shared_ptr<const Fleet> fleet;
  if (std::optional<Response> failed = MachinesPage("/", query, machines, next)) {
    return *failed;
  }
  if (const std::string problem = catalogue_.CurrentFleet(fleet); !problem.empty()) {
    return ArchiveUnavailable(problem);
  }
  return Html(200, ::IndexPage(machines, query, next, MostMachinesCpus(fleet->Entries, query, MostCpusListed)));
}

Response Handler::MachinePage(const CatalogueMachine& machine) {
  std::string problem;
  Archive* archive = catalogue_.Connection(problem);
  ::History history;
  std::shared_ptr<const Fleet> fleet;
  // The three reads short-circuit: the history is read only once there is a connection, and the
  // fleet only after the history. Whichever fails first leaves its reason in `problem` for
  // ArchiveUnavailable.
  if (archive == nullptr || !(problem = MachineHistory(*archive, machine, history)).empty() ||
      !(problem = catalogue_.CurrentFleet(fleet)).empty()) {
    return ArchiveUnavailable(problem);
  }
  // Its placement is the fleet's, which may be a period behind its history.
  std::vector<::Placement> placements;
  std::string latestSha;
  bool unconfirmed = false;
  // The loop does not break, so if the machine has several entries the last one wins. A machine
  // with no entry in the fleet gets no placements, an empty latest SHA-256, and is not marked
  // unconfirmed.
  for (const CatalogueEntry& entry : fleet->Entries) {
    if (entry.Machine == machine.Id) {
      placements = PlaceInFleet(entry, *fleet);
      latestSha = entry.Sha256;
      unconfirmed = entry.Unconfirmed;
    }
  }
  return Html(200, ::MachinePage(machine, history, placements, latestSha, unconfirmed));
}

// An empty name gets a 404 before the fleet is read. A name that no fleet entry carries gets a 404
// too, rather than an empty page.
Response Handler::CpuPage(const std::string& name) {
  if (name.empty()) {
    return Html(404, NotFoundPage("Name a CPU: /cpu?name=..."));
  }
  std::shared_ptr<const Fleet> fleet;
  if (const std::string problem = catalogue_.CurrentFleet(fleet); !problem.empty()) {
    return ArchiveUnavailable(problem);
  }
  const std::vector<CatalogueEntry>& entries = fleet->Entries;
  const bool known = std::any_of(entries.begin(), entries.end(),
                                 [&](const CatalogueEntry& entry) { return entry.Cpu == name; });
  if (!known) {
    return Html(404, NotFoundPage("No machine of this CPU."));
  }
  // The null entry means no sweep of this CPU is singled out in its distributions.
  return Html(200, ::CpuPage(name, Distributions(entries, name, nullptr)));
}

Response Handler::SweepPage(const std::string& sha256) {
  StoredSweep sweep;
  CatalogueEntry entry;
  std::shared_ptr<const Fleet> fleet;
  std::vector<::Placement> placements;
  // A malformed SHA-256 is turned into the same 404 as a sweep the archive lacks. Both then get
  // the HTML not-found page, while any other failure from Archived is passed on unchanged.
  if (std::optional<Response> failed =
          IsSha256(sha256) ? Archived(sha256, sweep) : std::optional(Error(404, "no such sweep"))) {
    return failed->Status == 404 ? Html(404, NotFoundPage("No such sweep.")) : *failed;
  }
  // PlaceInCatalogue fills the sweep's catalogue entry, the fleet it was placed in and its
  // placements, or returns the failure to send.
  if (std::optional<Response> failed = PlaceInCatalogue(sweep, entry, fleet, placements)) {
    return *failed;
  }
  const SweepResult& result = sweep.Result;
  return Html(200, ::SweepPage(result, sha256, sweep.Machine, placements,
                               Distributions(fleet->Entries, result.Host.Cpu, &entry),
                               Unconfirmed(fleet->Entries, sha256), sweep.RunsPruned));
}
