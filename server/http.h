// SPDX-License-Identifier: MIT
// HTTP/1.1 over Boost.Beast and Boost.Asio: requests read with their head
// and body bounded in size and in time, answered by the handler on a pool of
// threads, and a graceful end on SIGINT or SIGTERM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "server/handler.h"

struct HttpSettings {
  std::string Host = "127.0.0.1";
  uint16_t Port = 8080;
  unsigned Threads = 2;     // for connections, and as many again for the requests' work
  size_t MostWaiting = 64;  // requests waiting for a worker; past it, 503
  uint64_t MaxUpload = uint64_t{16} << 20;
  unsigned MaxConnections = 1024;
  unsigned MaxConnectionsPerClient = 32;
  std::string UncappedClient;  // the proxy in front, all of whose clients come through it
  double HeaderSeconds = 10;
  double BodySeconds = 60;
};

// Listens and serves until SIGINT or SIGTERM: then it takes no more
// connections, lets the requests in flight finish, and returns "". `ready`
// hears the address it listens on (its port, where 0 was asked). Returns
// why it could not listen otherwise.
std::string Serve(const HttpSettings& settings, Handler& handler, const std::function<void(const std::string&)>& ready);
