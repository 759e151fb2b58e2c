// SPDX-License-Identifier: MIT
// The archive as the server reads and writes it: one connection per thread
// that answers requests (a connection is not shared across threads
// mid-transaction), opened again when its server went away, and the
// placements' inputs, kept while the archive's generation stands.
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

#include "results/placement.h"
#include "store/store.h"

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

  // Every machine's latest complete sweep, each level with its machine's
  // noise between sweeps there.
  std::string Entries(std::vector<CatalogueEntry>& entries);
  // A sweep's own entry: its levels, and its machine's noise where the
  // archive knows the machine (`machine`), else its own sweep's floors.
  std::string EntryOf(const SweepResult& sweep, std::optional<int64_t> machine, CatalogueEntry& entry);
  // A sweep from a file, archived or not, placed among every machine: its
  // machine found by its label, CPU, cores and arch, for that machine's
  // noise between sweeps and so that it is not its own peer.
  std::string PlaceFile(const SweepResult& sweep, std::vector<Placement>& placements);

 private:
  // Each catalogue's own number, never reused: a thread's connections are
  // kept by it, where an address could be another catalogue's once this
  // one is gone (and its connection another database's).
  static uint64_t NextId();

  std::string where_;
  uint64_t id_;
  std::mutex mutex_;  // guards the entries kept
  std::optional<int64_t> generation_;
  std::vector<CatalogueEntry> entries_;
};
