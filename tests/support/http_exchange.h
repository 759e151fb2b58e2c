// SPDX-License-Identifier: MIT
// The catalogue server as its clients meet it: a real sievebench-server
// process on a loopback port of its own choosing, and requests written as
// raw bytes over plain sockets, so that a test can send what no well-behaved
// client would (half a head, a body that never comes, too many bytes).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct ServerProcess {
  pid_t Pid = -1;
  uint16_t Port = 0;
  std::string Log;  // where its standard output and error go
};

// Starts `sievebench-server serve --listen LISTEN ARGUMENTS` and waits
// for the port it listens on; Pid stays -1 when it does not come up.
ServerProcess StartServer(const std::vector<std::string>& arguments, const std::string& log,
                          const std::string& listen = "127.0.0.1:0");
// Sends `signal` and reaps the server: its exit status, or 128 + the signal
// that ended it.
int StopServer(ServerProcess& server, int signal);

// A connected socket to 127.0.0.1:port, or -1.
int ConnectTo(uint16_t port);
// A connected socket to host:port (an IPv4 or IPv6 address) from the
// local address `source` (empty: any), or -1.
int ConnectFrom(const std::string& source, const std::string& host, uint16_t port);
bool SendAll(int socket, const std::string& bytes);

struct HttpReply {
  int Status = 0;  // 0: no answer
  std::string Head, Body;
};
// Reads one answer from `socket`: its head, then Content-Length bytes of
// body, within `seconds`.
HttpReply ReadReply(int socket, double seconds = 10);
// One request on a connection of its own, closed after its answer.
HttpReply Exchange(uint16_t port, const std::string& request, double seconds = 10);
// The same on `socket`, which it closes.
HttpReply ExchangeOn(int socket, const std::string& request, double seconds = 10);
// "POST /api/v1/sweeps ..." with a JSON body and, when given, a token.
std::string PostRequest(const std::string& target, const std::string& body, const std::string& token = "");
std::string GetRequest(const std::string& target);
// Whether the peer has closed `socket` within `seconds`.
bool ClosedWithin(int socket, double seconds);
