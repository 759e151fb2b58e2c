// SPDX-License-Identifier: MIT
// The catalogue as a hostile client meets it, on each engine: a real
// server over loopback is sent what no honest client sends, and every case
// must be answered as the catalogue's guide says, with the server still up
// and every good upload kept. Neighbours of one IPv6 /64 come from
// addresses of a network namespace of the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "host/digest.h"
#include "results/result_file.h"
#include "tests/support/http_exchange.h"
#include "tests/support/made_up_history.h"
#include "tests/support/test_databases.h"
#include "tests/support/test_files.h"

namespace {

class ServerHostile : public OnEachEngine {
 protected:
  void TearDown() override {
    StopServer(server_, SIGKILL);
    OnEachEngine::TearDown();
  }
  // Runs a program's command line to its end; its output in `out`.
  int Run(const std::string& program, const std::string& arguments, std::string& out) {
    const std::string command = "'" + program + "' " + arguments + " >'" + folder_ + "/cmd.out' 2>&1";
    const int status = std::system(command.c_str());
    out = ReadWholeFile(folder_ + "/cmd.out");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Token(const std::string& name) {
    std::string out;
    EXPECT_EQ(Run(SIEVEBENCH_SERVER_PROGRAM, "token add " + name + " --archive '" + database_->Where() + "'", out), 0)
        << out;
    return out.substr(0, out.find('\n'));
  }
  void Start(const std::vector<std::string>& extra, const std::string& listen = "127.0.0.1:0") {
    std::vector<std::string> arguments = {"--archive", database_->Where(), "--open"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    server_ = StartServer(arguments, folder_ + "/server.log", listen);
    ASSERT_GT(server_.Pid, 0) << ReadWholeFile(folder_ + "/server.log");
  }
  static SweepResult Sweep(const std::string& label, size_t week, uint32_t limit = 100000, double ms = 100) {
    return MadeUpSweep(label, WeeklyDate(week), {{limit, std::vector<double>(5, ms)}});
  }
  ServerProcess server_;
};

// A thousand connections need a thousand descriptors.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 4096) {
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Whether the server has closed `socket` by now.
bool Closed(int socket) {
  pollfd ready{socket, POLLIN, 0};
  char byte = 0;
  return poll(&ready, 1, 0) > 0 && recv(socket, &byte, 1, MSG_DONTWAIT) <= 0;
}

std::string Error(const HttpReply& reply) {
  const nlohmann::json body = nlohmann::json::parse(reply.Body, nullptr, false);
  return body.is_object() ? body.value("error", std::string()) : reply.Body.substr(0, 200);
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Engines, ServerHostile, testing::Values(EngineKind::Sqlite, EngineKind::Postgres),
                         [](const testing::TestParamInfo<EngineKind>& tested) { return EngineName(tested.param); });

TEST_P(ServerHostile, EveryHostileRequestGetsItsAnswerAndNothingGoodIsLost) {
  const std::string alice = Token("alice");
  const std::string bob = Token("bob");
  // A machine an administrator imported: unclaimed.
  std::ofstream(folder_ + "/imported.json") << ResultFileText(Sweep("imported", 0));
  std::string out;
  ASSERT_EQ(Run(SIEVEBENCH_ARCHIVE_PROGRAM, "add '" + database_->Where() + "' '" + folder_ + "/imported.json'", out), 0)
      << out;
  Start({"--open-uploads-per-minute", "1000"});
  const uint16_t port = server_.Port;
  const std::string good = ResultFileText(Sweep("lab-a", 0));
  ASSERT_EQ(Exchange(port, PostRequest("/api/v1/sweeps", good, alice)).Status, 201);

  // A file whose runs, and its options, name `count` distinct limits: a
  // sound file's one run, written again with each limit, as text (building
  // a hundred thousand runs as JSON values is slow under the sanitizers).
  const auto limits = [&](uint32_t count) {
    SweepResult one = Sweep("many", 0);
    one.Options.emplace().Limits = {1001};
    one.Runs.resize(1);
    one.Runs[0].Limit = 1001;
    nlohmann::json file = nlohmann::json::parse(ResultFileText(one));
    const std::string run = file["runs"][0].dump();
    const size_t at = run.find("\"limit\":1001");
    file["runs"] = nlohmann::json::array();
    file["options"]["limits"] = nlohmann::json::array();
    std::string runs, named;
    for (uint32_t index = 0; index < count; ++index) {
      const std::string limit = std::to_string(1001 + 2 * index);
      runs += (index == 0 ? "" : ",") + run.substr(0, at) + "\"limit\":" + limit + run.substr(at + 12);
      named += (index == 0 ? "" : ",") + limit;
    }
    std::string text = file.dump();
    text.replace(text.find("\"runs\":[]"), 9, "\"runs\":[" + runs + "]");
    text.replace(text.find("\"limits\":[]"), 11, "\"limits\":[" + named + "]");
    return text;
  };
  SweepResult empty = Sweep("late", 0);
  empty.Date = "9999-12-31T00:00:00Z";
  empty.Runs.clear();
  empty.Summaries.clear();
  SweepResult fineTimer = Sweep("fine", 0);
  fineTimer.Conditions.TimerResolutionMs = 1e-300;
  const struct {
    const char* What;
    std::string Target, Body, Token;
    std::vector<int> Statuses;  // any of them
    std::string Says;
    bool HeadOnly = false;  // its length alone decides: the body is never sent
  } cases[] = {
      {"2,000 distinct limits", "/api/v1/place", limits(2000), "", {400}, "more than the 64"},
      {"100,000 distinct limits (20 MB)", "/api/v1/place", limits(100000), "", {413}, "larger than this server takes",
       true},
      {"nesting 16 MiB deep", "/api/v1/place", std::string(16 << 20, '['), "", {400}, "nested deeper than 16"},
      {"a token claiming an imported machine", "/api/v1/sweeps", ResultFileText(Sweep("imported", 1)), bob, {403},
       "unclaimed"},
      {"the imported file again", "/api/v1/sweeps", ReadWholeFile(folder_ + "/imported.json"), bob, {200}, ""},
      {"another token's machine", "/api/v1/sweeps", ResultFileText(Sweep("lab-a", 1)), bob, {403}, "another token"},
      {"an empty sweep dated 9999", "/api/v1/sweeps", ResultFileText(empty), alice, {422}, "more than a day ahead"},
      {"a 0 ms sweep", "/api/v1/sweeps", ResultFileText(Sweep("zero", 0, 10000000, 0)), alice, {422},
       "implausible: "},
      {"a 1e-300 ms timer", "/api/v1/sweeps", ResultFileText(fineTimer), alice, {422}, "timer_resolution_ms"},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.What);
    const std::string request = PostRequest(one.Target, one.Body, one.Token);
    const HttpReply reply = Exchange(port, one.HeadOnly ? request.substr(0, request.find("\r\n\r\n") + 4) : request, 60);
    EXPECT_NE(std::find(one.Statuses.begin(), one.Statuses.end(), reply.Status), one.Statuses.end())
        << reply.Status << " " << Error(reply);
    EXPECT_NE(Error(reply).find(one.Says), std::string::npos) << Error(reply);
  }

  // Made-up query strings make no answer of their own.
  for (int index = 0; index < 200; ++index) {
    EXPECT_EQ(Exchange(port, GetRequest("/?nocache=" + std::to_string(index))).Status, 200);
  }
  const std::string metrics = Exchange(port, GetRequest("/metrics")).Body;
  const size_t kept = metrics.find("\nsievebench_cached_answers ");
  ASSERT_NE(kept, std::string::npos);
  EXPECT_LE(std::stoi(metrics.substr(kept + 27)), 2);

  // 1,024 connections from one address: it holds its share, and another
  // client is still answered.
  RaiseDescriptorLimit();
  std::vector<int> held;
  for (int index = 0; index < 1024; ++index) {
    if (const int socket = ConnectFrom("127.0.0.2", "127.0.0.1", port); socket >= 0) {
      held.push_back(socket);
    }
  }
  // The server closes those past the share as it accepts them: counted
  // until it has, for up to 30 s.
  size_t open = held.size();
  for (int round = 0; round < 300 && open > 32; ++round) {
    open = 0;
    for (const int socket : held) {
      open += Closed(socket) ? 0u : 1u;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_LE(open, 32u) << "of " << held.size();
  EXPECT_EQ(Exchange(port, GetRequest("/")).Status, 200);
  for (const int socket : held) {
    close(socket);
  }

  // Still up, and the good upload kept.
  EXPECT_EQ(Exchange(port, GetRequest("/api/v1/sweeps/" + *Sha256Hex(good))).Status, 200);
  EXPECT_EQ(kill(server_.Pid, 0), 0);
  EXPECT_EQ(waitpid(server_.Pid, nullptr, WNOHANG), 0);
}

// Open uploads are limited per client, and a client of IPv6 is its /64:
// neighbours in one /64 share a limit, another /64 has its own. The
// addresses are real: a network namespace of the test's own gives its
// loopback device 2001:db8:1:2::a to ::c and 2001:db8:1:3::a, and the
// server listens and the clients connect there. Where no namespace can be
// made (no privilege), the test says so and skips.
TEST_P(ServerHostile, IPv6NeighboursOfOneSlash64ShareTheirLimit) {
  const std::string log = folder_ + "/ipv6.txt";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::ofstream said(log);
    if (unshare(CLONE_NEWNET) != 0 ||
        std::system("ip link set lo up && for a in 2:a 2:b 2:c 3:a; do "
                    "ip -6 addr add 2001:db8:1:${a%:*}::${a#*:}/64 dev lo nodad || exit 1; done") != 0) {
      said << "skip: no network namespace here (root, or CAP_SYS_ADMIN and CAP_NET_ADMIN, is needed)" << std::endl;
      _exit(77);  // no destructor runs in this copy of the test's process
    }
    Start({"--open-uploads-per-minute", "0.1"}, "[2001:db8:1:2::a]:0");  // a burst of 5, then one in 10 minutes
    const auto upload = [&](const std::string& from, size_t week) {
      return ExchangeOn(ConnectFrom(from, "2001:db8:1:2::a", server_.Port),
                        PostRequest("/api/v1/sweeps", ResultFileText(Sweep("v6", week)))).Status;
    };
    std::string statuses;
    const char* const neighbours[] = {"2001:db8:1:2::a", "2001:db8:1:2::b", "2001:db8:1:2::c"};
    for (size_t index = 0; index < 6; ++index) {
      statuses += std::to_string(upload(neighbours[index % 3], index)) + " ";
    }
    statuses += "| " + std::to_string(upload("2001:db8:1:3::a", 6));
    said << statuses << std::endl;
    StopServer(server_, SIGKILL);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  const std::string said = ReadWholeFile(log);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
    GTEST_SKIP() << said;
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
  // Five from the /64 go in, the sixth (from a third address) is refused;
  // the next /64 is another client.
  EXPECT_EQ(said, "201 201 201 201 201 429 | 201\n");
}
