// SPDX-License-Identifier: MIT
// The archive as the server reads and writes it: one connection per thread
// that answers requests (a connection is not shared across threads
// mid-transaction), opened again when its server went away, and the
// fleet that placements read: every machine's latest sweep, read again at
// most once a period, and then only the machines written since.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "results/fleet_index.h"
#include "results/placement.h"
#include "store/store.h"

// Every machine's latest complete sweep, as of one generation of the archive.
struct Fleet {
  int64_t Epoch = -1;  // the archive's generation it was read at
  int64_t Removals = 0;
  int64_t StepsFound = -1;  // the generation the fleet's steps were found at, as kept then
  std::vector<CatalogueEntry> Entries;  // by machine
  // The entries' levels gathered for placements among many, and each
  // processor's entries (by their places in Entries).
  std::shared_ptr<const FleetIndex> Index;
  std::map<std::string, std::vector<size_t>> ByCpu;
};

// Where a sweep stands among the fleet (PlaceSweep, through its index).
std::vector<Placement> PlaceInFleet(const CatalogueEntry& placed, const Fleet& fleet);

class Catalogue {
 public:
  explicit Catalogue(std::string where) : where_(std::move(where)), id_(NextId()) {}
  Catalogue(const Catalogue&) = delete;
  Catalogue& operator=(const Catalogue&) = delete;

  // This thread's connection, opened (and the schema brought up to date)
  // on its first use, and again when the database's server went away;
  // none after a message in `problem`.
  Archive* Connection(std::string& problem);
  // Whether this thread's connection was lost (its database's server went
  // away): the next Connection() opens it again.
  bool ConnectionLost();
  // This thread's deadline for its statements (Engine::Until), handed to
  // its connection by every Connection(); none lifts it.
  void Until(std::optional<std::chrono::steady_clock::time_point> deadline);

  // How long the fleet read stands before the archive is asked whether it
  // changed: a placement or a page of the fleet is at most this much (and
  // one read) behind the archive. Zero: asked at every read.
  void FleetPeriod(std::chrono::steady_clock::duration period);
  // The fleet: every machine's latest complete sweep, each level with its
  // machine's noise between sweeps there. Read again when its period has
  // passed and the archive has changed, by one request at a time (the
  // others take the fleet there is meanwhile), and then only the machines
  // written since, unless a machine was removed whole.
  std::string CurrentFleet(std::shared_ptr<const Fleet>& fleet);
  // The fleet read again on a thread of its own (ReadFleetNow, once a
  // period): a request then only ever takes the fleet there is, once one
  // was read, and never spends a worker on reading it.
  void ReadFleetApart();
  // The fleet read again now, where the archive moved since it was read.
  std::string ReadFleetNow();
  // A sweep's own entry: its levels, and its machine's noise where the
  // archive knows the machine (`machine`), else its own sweep's floors.
  std::string EntryOf(const SweepResult& sweep, const std::vector<SweepLevel>& levels, std::optional<int64_t> machine,
                      CatalogueEntry& entry);
  // A sweep from a file, archived or not, placed among every machine: its
  // machine found by its label, CPU, cores and arch, for that machine's
  // noise between sweeps and so that it is not its own peer.
  std::string PlaceFile(const SweepResult& sweep, std::vector<Placement>& placements);

 private:
  // Each catalogue's own number, never reused: a thread's connections are
  // kept by it, where an address could be another catalogue's once this
  // one is gone (and its connection another database's).
  static uint64_t NextId();

  // Reads the fleet as of now into fleet_ (and `fleet`), reading_ held.
  std::string ReadHeld(std::shared_ptr<const Fleet>& fleet);
  // The fleet as of now: `fleet` itself, or read again whole or in part.
  std::string ReadFleet(Archive& archive, const std::shared_ptr<const Fleet>& fleet,
                        std::shared_ptr<const Fleet>& read);

  std::string where_;
  uint64_t id_;
  std::mutex mutex_;  // guards the fleet kept, when it was asked for, and the period
  std::shared_ptr<const Fleet> fleet_;
  std::shared_ptr<const Fleet> before_;  // the fleet fleet_ replaced, let go by the next read
  std::chrono::steady_clock::time_point checked_;
  std::chrono::steady_clock::duration period_{};
  bool apart_ = false;  // read on a thread of its own
  std::mutex reading_;  // held by the one request or thread that reads the fleet again
};
