// SPDX-License-Identifier: MIT
// The catalogue's requests and answers, apart from the network: a request
// as the HTTP layer read it (its head bounded, its body within the upload
// limit) goes in, a whole answer comes out. Every byte of a request is the
// sender's: targets are checked before they are read, files before they are
// kept, and every failure is a JSON body with an "error".
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/catalogue.h"
#include "server/messages.h"
#include "server/metrics.h"
#include "server/rate_limit.h"
#include "server/response_cache.h"
#include "views/catalogue.h"

// The longest target served: anything longer is refused whole.
inline constexpr size_t LongestTarget = 2048;

class Handler {
 public:
  // `trustedProxy`: the address of the proxy in front, whose requests name
  // their client in X-Forwarded-For; empty: no proxy is trusted.
  Handler(Catalogue& catalogue, Metrics& metrics, bool open, double openUploadsPerMinute,
          std::string trustedProxy = "")
      : catalogue_(catalogue),
        metrics_(metrics),
        open_(open),
        limit_(openUploadsPerMinute, 5),
        placeLimit_(openUploadsPerMinute, 5),
        trustedProxy_(std::move(trustedProxy)) {}

  // The client a request came from: the address that connected, or, when
  // that is the trusted proxy, the last address its X-Forwarded-For names
  // (the one the proxy itself added; those before it are the client's word).
  std::string ClientOf(const Request& request) const;

  Response Handle(const Request& request);

  // What a request's head alone decides, before its body is sent (an
  // `Expect: 100-continue` is answered with it instead of 100): an
  // upload's media type and token, a placement's media type, and the whole
  // answer of a request whose route reads no body. None: read the body,
  // then Handle.
  std::optional<Response> BeforeBody(const Request& head);
  // Whether a request writes the archive (an upload, a delete): such work
  // waits for the database's commits, and goes to workers of its own, so
  // that reads are never all held behind writes.
  static bool WritesArchive(const Request& request);

  // Where the detail of a failed answer goes (the server's standard error);
  // none: it is not kept.
  void LogTo(std::function<void(const std::string&)> log) { log_ = std::move(log); }
  // Each request's deadline, counted from when it was read: one that waited
  // past it for a worker is answered 503 unread, and past it the database's
  // statements fail, its writes rolled back.
  void Deadline(std::chrono::steady_clock::duration span) { deadline_ = span; }

  // How many placements of a sent file may be computed at once (each reads
  // every machine): past it, one is answered busy, so that they never take
  // every worker from the uploads and pages. The server gives half its
  // workers, at least one.
  void PlacementsAtOnce(size_t most) { mostPlacing_ = std::max<size_t>(1, most); }

  // The answer to a body over the limit, which the HTTP layer gives before
  // reading it (or as soon as a chunked one passes it).
  static Response TooLarge(uint64_t limit);
  // 503 with Retry-After for a request the server has no time for now
  // (every worker taken, or its deadline passed); `why` is for the log.
  static Response Busy(const std::string& why);

 private:
  Response Route(const Request& request, std::string& route);
  // A read of the archive, kept under `key` while the archive's generation stands.
  Response Read(const std::string& key, const std::function<Response()>& make);
  // An upload's media type and token, from its head: the token found, or
  // none (an open upload), or the refusal.
  std::optional<Response> UploadHeadRefused(const Request& request, std::optional<int64_t>& token);
  Response Upload(const Request& request);
  Response Delete(const Request& request, const std::string& what, const std::string& forbidden,
                  const std::function<std::string(Archive&, int64_t, Deleted&)>& erase);
  Response Place(const Request& request);
  Response Placement(const std::string& sha256);
  // A read of one machine, kept under its own version: 404 where it has no sweep.
  Response OfMachine(const std::string& id, bool page, const std::function<Response(const CatalogueMachine&)>& make);
  Response History(const CatalogueMachine& machine);
  Response SweepFile(const std::string& sha256);
  // A sweep's file as a client that may hold it asks for it: 304 for the
  // file it holds, else the file, kept until the sweep is deleted.
  Response SweepFileFor(const Request& request, const std::string& sha256);
  Response Machines(const MachineQuery& query);
  Response MetricsText();
  Response IndexPage(const MachineQuery& query);
  // A page of the machines the query finds, and the link to the next one at `path`.
  std::optional<Response> MachinesPage(const std::string& path, const MachineQuery& query,
                                       std::vector<CatalogueMachine>& machines, std::optional<std::string>& next);
  Response MachinePage(const CatalogueMachine& machine);
  Response CpuPage(const std::string& name);
  Response SweepPage(const std::string& sha256);

  // The archived sweep of this digest; the answer (404, 503) where there is none.
  std::optional<Response> Archived(const std::string& sha256, StoredSweep& sweep);
  // An archived sweep placed among the catalogue's machines (its entry and
  // the fleet kept for the pages' charts); the answer (503) where that
  // cannot be read.
  std::optional<Response> PlaceInCatalogue(const StoredSweep& sweep, CatalogueEntry& entry,
                                           std::shared_ptr<const Fleet>& fleet, std::vector<::Placement>& placements);

  // The token a request names ("Authorization: Bearer TOKEN"): its id, or
  // none with the answer (401) in `refusal`; none and no refusal when the
  // request names no token at all.
  std::optional<int64_t> Token(const Request& request, std::optional<Response>& refusal);

  Catalogue& catalogue_;
  Metrics& metrics_;
  bool open_;
  RateLimit limit_;       // uploads without a token
  RateLimit placeLimit_;  // placements, with a token or without
  std::string trustedProxy_;
  ResponseCache cache_;
  ResponseCache files_{size_t{32} << 20};  // sweeps' files, by digest: they never change
  std::function<void(const std::string&)> log_;
  std::chrono::steady_clock::duration deadline_ = std::chrono::seconds(10);
  std::atomic<size_t> placing_{0};
  size_t mostPlacing_ = 1;
};
