// SPDX-License-Identifier: MIT
// The archive as the server reads and writes it: one connection per thread
// that answers requests (SQLite connections are not to be shared across
// threads mid-transaction), and the placements' inputs, kept while the
// machines' sweeps stay as they were.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "results/changes.h"
#include "results/placement.h"
#include "store/store.h"

class Catalogue {
 public:
  explicit Catalogue(std::string path) : path_(std::move(path)) {}
  Catalogue(const Catalogue&) = delete;
  Catalogue& operator=(const Catalogue&) = delete;

  // This thread's connection, opened (and the schema brought up to date)
  // on its first use; none after a message in `problem`.
  Archive* Connection(std::string& problem);

  // Every machine's latest complete sweep, each level with its machine's
  // noise between sweeps there.
  std::string Entries(std::vector<CatalogueEntry>& entries);
  // A sweep's own entry: its levels, and its machine's noise where the
  // archive knows the machine (`machine`), else its own sweep's floors.
  std::string EntryOf(const SweepResult& sweep, std::optional<int64_t> machine, CatalogueEntry& entry);

 private:
  using Noise = std::map<std::pair<uint32_t, TimedPhase>, SeriesNoise>;
  struct Cached {
    std::string Mark;
    Noise Levels;
  };
  // The noise of a machine's series, from the cache while its mark stands.
  std::string MachineNoise(Archive& archive, int64_t machine, const std::string& mark, Noise& noise);

  std::string path_;
  std::mutex mutex_;  // guards the caches below
  std::map<int64_t, Cached> noise_;
  std::string entriesMark_;
  std::vector<CatalogueEntry> entries_;
};
