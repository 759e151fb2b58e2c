// SPDX-License-Identifier: MIT
// The catalogue server's command line: serve an archive, or manage the
// tokens that may write to it and the machines they own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

enum class ServerCommand { Serve, TokenAdd, TokenList, TokenRevoke, Place, MachineTransfer, MachineDelete };

struct ServerOptions {
  ServerCommand Command = ServerCommand::Serve;
  std::string Archive;                     // an SQLite file or a postgresql:// connection string
  std::string Listen = "127.0.0.1:8080";  // loopback unless told otherwise
  bool Open = false;                       // uploads without a token, into unclaimed machines
  uint64_t MaxUpload = uint64_t{16} << 20;
  unsigned Threads = 0;                    // 0: one per core, at least two
  size_t MostWaiting = 64;                 // requests waiting for a worker; past it, 503
  double OpenUploadsPerMinute = 30;        // per client address, with --open
  unsigned MaxConnections = 1024;
  unsigned MaxConnectionsPerClient = 32;  // from one IPv4 address or IPv6 /64, the trusted proxy aside
  double HeaderSeconds = 10;               // to send a request's head
  double BodySeconds = 60;                 // and its body
  double RequestSeconds = 10;              // a request's deadline, from when it was read
  double FleetSeconds = 2;                 // how long the fleet placements read stands before it is read again
  double FleetStepsSeconds = 300;          // how often the fleet's steps are found again; 0: never
  std::string TrustProxy;                  // the proxy whose X-Forwarded-For names its clients
  std::string TokenName;                   // token add and revoke
  std::vector<std::string> Files;          // place
  int64_t Machine = 0;                     // machine transfer and delete: its id
  std::string NewOwner;                    // machine transfer: a token's name, or "unclaimed"
};

// Fills `options` from the arguments (without the program's name). Returns
// -1 to go on, or the exit status: 0 after --help or --version, 2 for a
// mistake, whose message has gone to `err`.
int ParseServerOptions(const std::vector<std::string>& arguments, ServerOptions& options, std::ostream& out,
                       std::ostream& err);

// "127.0.0.1:8080", "[::1]:8080", "0.0.0.0:80" as a host and a port; "" or why not.
std::string SplitListen(const std::string& listen, std::string& host, uint16_t& port);
