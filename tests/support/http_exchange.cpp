// SPDX-License-Identifier: MIT
#include "tests/support/http_exchange.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

// environ is handed to posix_spawn, so the server inherits this process's environment.
extern char** environ;

ServerProcess StartServer(const std::vector<std::string>& arguments, const std::string& log,
                          const std::string& listen) {
  ServerProcess server;
  server.Log = log;
  // posix_spawn, unlike posix_spawnp, does not search PATH, so argv[0] is used as a path as given.
  std::vector<std::string> words = {SIEVEBENCH_SERVER_PROGRAM, "serve", "--listen", listen};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) {
    // argv points into `words`, which is not changed again before the spawn, so the pointers stay
    // valid.
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // stdout is opened on the log, truncated, and stderr becomes a copy of it, so both streams land
  // in the one file the loop below rereads.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const int spawned = posix_spawn(&server.Pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns an error number and does not set errno; any nonzero value means no child.
  if (spawned != 0) {
    server.Pid = -1;
    return server;
  }
  const std::regex listening("listening on http://[^ ]*:([0-9]+)/");
  // Up to 200 tries 50 ms apart, about ten seconds, each rereading the whole log; with a port of 0
  // the log line is the only way to learn the chosen port.
  for (int waited = 0; waited < 200; ++waited) {
    std::ifstream file(log);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::smatch match;
    if (std::regex_search(text, match, listening)) {
      server.Port = static_cast<uint16_t>(std::stoi(match[1]));
      return server;
    }
    // With WNOHANG, waitpid returns the pid only once the child has exited, and it reaps the child
    // then.
    if (waitpid(server.Pid, nullptr, WNOHANG) == server.Pid) {
      break;  // it gave up: the log says why
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Reached on timeout or early exit; the server is killed and reaped, and Pid -1 tells the caller
  // it did not come up.
  kill(server.Pid, SIGKILL);
  waitpid(server.Pid, nullptr, 0);
  server.Pid = -1;
  return server;
}

int StopServer(ServerProcess& server, int signal) {
  // Covers a server that never started or was already stopped, so a second call returns -1 without
  // signalling.
  if (server.Pid <= 0) {
    return -1;
  }
  kill(server.Pid, signal);
  int status = 0;
  waitpid(server.Pid, &status, 0);
  server.Pid = -1;
  // A SIGTERM that ends the process by default gives 128 + 15 = 143, while a handler that exits 0
  // gives 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int ConnectTo(uint16_t port) {
  return ConnectFrom("", "127.0.0.1", port);
}

int ConnectFrom(const std::string& source, const std::string& host, uint16_t port) {
  const auto resolve = [](const std::string& name, uint16_t number) {
    addrinfo hints{};
    // Numeric flags keep getaddrinfo from name or service lookups, so only literal addresses and
    // ports resolve.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    return getaddrinfo(name.c_str(), std::to_string(number).c_str(), &hints, &found) == 0 ? found : nullptr;
  };
  addrinfo* target = resolve(host, port);
  // Port 0 lets the system choose the source port.
  addrinfo* local = source.empty() ? nullptr : resolve(source, 0);
  // No socket is made if the target fails to resolve, or if a source was given and failed to
  // resolve.
  int fd = target == nullptr || (!source.empty() && local == nullptr)
               ? -1
               : socket(target->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Bind comes before connect so the connection leaves from the chosen address; if either fails,
  // the socket is closed.
  if (fd >= 0 && ((local != nullptr && bind(fd, local->ai_addr, local->ai_addrlen) != 0) ||
                  connect(fd, target->ai_addr, target->ai_addrlen) != 0)) {
    close(fd);
    fd = -1;
  }
  // Both lists are freed on every path, failure included.
  for (addrinfo* list : {target, local}) {
    if (list != nullptr) {
      freeaddrinfo(list);
    }
  }
  return fd;
}

bool SendAll(int socket, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE;
    // partial sends loop until all bytes are out, and a return of 0 or -1 gives false.
    const ssize_t now = send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (now <= 0) {
      return false;
    }
    sent += static_cast<size_t>(now);
  }
  return true;
}

namespace {

// Appends what arrives within the time left; false at its end, a close or an error.
bool ReadMore(int socket, std::string& into, std::chrono::steady_clock::time_point until) {
  // The time left is recomputed on each call, so repeated reads share one deadline.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  pollfd wait{socket, POLLIN, 0};
  // poll returning 0 (time is up) or -1 (an error) both end reading.
  if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) <= 0) {
    return false;
  }
  char chunk[65536];
  const ssize_t got = recv(socket, chunk, sizeof chunk, 0);
  // A return of 0 means the peer closed.
  if (got <= 0) {
    return false;
  }
  into.append(chunk, static_cast<size_t>(got));
  return true;
}

}  // namespace

HttpReply ReadReply(int socket, double seconds) {
  // A seconds value of 0.25 gives a deadline 250 ms away.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
  std::string bytes;
  size_t end = std::string::npos;
  // The search starts again from the beginning each time, so a blank line split across two reads
  // is still found.
  while ((end = bytes.find("\r\n\r\n")) == std::string::npos) {
    if (!ReadMore(socket, bytes, until)) {
      return {};
    }
  }
  HttpReply reply;
  // Head keeps the CRLF that ends its last header line but not the blank line; the body starts
  // after all four bytes.
  reply.Head = bytes.substr(0, end + 2);
  std::smatch match;
  // Status stays 0 unless the head starts with an HTTP/1.1 status line.
  if (std::regex_search(reply.Head, match, std::regex("^HTTP/1\\.1 ([0-9]{3})"))) {
    reply.Status = std::stoi(match[1]);
  }
  size_t length = 0;
  // Without a Content-Length header, length stays 0 and the body is only what arrived with the
  // head.
  if (std::regex_search(reply.Head, match, std::regex("Content-Length: ([0-9]+)", std::regex::icase))) {
    length = std::stoul(match[1]);
  }
  reply.Body = bytes.substr(end + 4);
  // Stops at the length, at the deadline or when the peer closes; a short body is returned as it
  // is, and any extra bytes already read are kept.
  while (reply.Body.size() < length && ReadMore(socket, reply.Body, until)) {
  }
  return reply;
}

HttpReply Exchange(uint16_t port, const std::string& request, double seconds) {
  return ExchangeOn(ConnectTo(port), request, seconds);
}

HttpReply ExchangeOn(int socket, const std::string& request, double seconds) {
  // Both a failed connect (socket -1) and a failed send give an empty reply with Status 0; in the
  // second case the socket is closed first.
  if (socket < 0 || !SendAll(socket, request)) {
    if (socket >= 0) {
      close(socket);
    }
    return {};
  }
  HttpReply reply = ReadReply(socket, seconds);
  close(socket);
  return reply;
}

std::string PostRequest(const std::string& target, const std::string& body, const std::string& token) {
  // Content-Length counts the body's bytes, and Connection: close asks the server to end the
  // connection after its reply.
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
         (token.empty() ? "" : "Authorization: Bearer " + token + "\r\n") +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string GetRequest(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

bool ClosedWithin(int socket, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
  std::string ignored;
  while (std::chrono::steady_clock::now() < until) {
    pollfd wait{socket, POLLIN, 0};
    // Polls in 50 ms steps; arriving data is read one byte at a time and dropped until recv
    // returns 0 or an error, which counts as closed.
    if (poll(&wait, 1, 50) > 0) {
      char byte;
      if (recv(socket, &byte, 1, 0) <= 0) {
        return true;
      }
    }
  }
  return false;
}
