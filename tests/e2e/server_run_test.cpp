// SPDX-License-Identifier: MIT
// The catalogue server as a process on loopback, met as its clients meet
// it: tokens made and revoked from its command line, bodies over the limit
// refused before they are read, slow clients cut off, idle connections
// that stop nobody, a graceful stop that finishes what is in flight, a
// killed server that loses no answered upload, and the sweep publishing to it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/digest.h"
#include "results/result_file.h"
#include "tests/support/http_exchange.h"
#include "tests/support/made_up_history.h"
#include "tests/support/test_files.h"

namespace {

class ServerRun : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeTempDir();
    archive_ = folder_ + "/catalogue.db";
  }
  void TearDown() override {
    StopServer(server_, SIGKILL);
    RemoveTree(folder_);
  }
  // Runs the server's command line to its end: its status, its output in `out`.
  int Command(const std::string& arguments, std::string& out) {
    const std::string command = "'" SIEVEBENCH_SERVER_PROGRAM "' " + arguments + " >'" + folder_ + "/cmd.out' 2>&1";
    const int status = std::system(command.c_str());
    out = ReadWholeFile(folder_ + "/cmd.out");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Token(const std::string& name) {
    std::string out;
    EXPECT_EQ(Command("token add " + name + " --archive '" + archive_ + "'", out), 0) << out;
    return out.substr(0, out.find('\n'));
  }
  void Start(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments = {"--archive", archive_};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    server_ = StartServer(arguments, folder_ + "/server.log");
    ASSERT_GT(server_.Pid, 0) << ReadWholeFile(folder_ + "/server.log");
  }
  static std::string File(const std::string& label, size_t week) {
    return ResultFileText(MadeUpSweep(label, WeeklyDate(week), {{100000, std::vector<double>(8, 100.0 + static_cast<double>(week % 10))}}));
  }
  std::string folder_, archive_;
  ServerProcess server_;
};

}  // namespace

TEST_F(ServerRun, TokensAreShownOnceListedAndRevoked) {
  const std::string token = Token("alice");
  EXPECT_TRUE(std::regex_match(token, std::regex("sbt_[0-9a-f]{64}"))) << token;
  std::string out;
  EXPECT_EQ(Command("token add alice --archive '" + archive_ + "'", out), 1);
  EXPECT_NE(out.find("a token of this name exists already"), std::string::npos) << out;
  Start();
  EXPECT_EQ(Exchange(server_.Port, PostRequest("/api/v1/sweeps", File("lab", 0), token)).Status, 201);
  EXPECT_EQ(Command("token list --archive '" + archive_ + "'", out), 0);
  EXPECT_NE(out.find("alice  made "), std::string::npos) << out;
  EXPECT_NE(out.find("active  1 machine"), std::string::npos) << out;
  EXPECT_EQ(out.find(token.substr(4)), std::string::npos);  // the secret is never shown again
  EXPECT_EQ(Command("token revoke alice --archive '" + archive_ + "'", out), 0) << out;
  EXPECT_EQ(Command("token revoke alice --archive '" + archive_ + "'", out), 1);
  EXPECT_EQ(Exchange(server_.Port, PostRequest("/api/v1/sweeps", File("lab", 1), token)).Status, 401);
  EXPECT_EQ(Command("token list --archive '" + archive_ + "'", out), 0);
  EXPECT_NE(out.find("revoked 20"), std::string::npos) << out;
}

// Machines change owner by an administrator's command alone: an import
// names its owner or leaves it unclaimed, and a revoked token's machine
// stays readable until it is given to another.
TEST_F(ServerRun, OwnersAreNamedByImportsAndChangedByTransfers) {
  const std::string alice = Token("alice");
  const std::string bob = Token("bob");
  std::ofstream(folder_ + "/imported.json") << File("imported", 0);
  std::ofstream(folder_ + "/bobs.json") << File("bobs", 0);
  std::string out;
  const std::string archive = " --archive '" + archive_ + "'";
  const auto import = [&](const std::string& file, const std::string& owner) {
    const std::string command = "'" SIEVEBENCH_ARCHIVE_PROGRAM "' add '" + archive_ + "' '" + folder_ + "/" + file + "'" +
                                owner + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(import("imported.json", ""), 0);
  EXPECT_EQ(import("bobs.json", " --owner nobody"), 2);
  EXPECT_EQ(import("bobs.json", " --owner bob"), 0);
  EXPECT_EQ(Command("token add unclaimed" + archive, out), 2);
  Start();
  const auto upload = [&](const std::string& label, size_t week, const std::string& token) {
    return Exchange(server_.Port, PostRequest("/api/v1/sweeps", File(label, week), token)).Status;
  };
  EXPECT_EQ(upload("imported", 1, alice), 403);  // unclaimed: no upload claims it
  EXPECT_EQ(upload("bobs", 1, alice), 403);
  EXPECT_EQ(upload("bobs", 1, bob), 201);
  EXPECT_EQ(Command("token revoke bob" + archive, out), 0) << out;
  EXPECT_EQ(Exchange(server_.Port, GetRequest("/api/v1/machines/2/history")).Status, 200);
  const struct {
    std::string Arguments;
    int Status;
    std::string Says;
  } steps[] = {
      {"machine transfer 2 --to bob", 1, "no active token"},  // revoked
      {"machine transfer 9 --to alice", 1, "no such machine"},
      {"machine transfer 0 --to alice", 2, ""},
      {"machine transfer 2 --to alice", 0, "machine 2 now belongs to token alice"},
      {"machine transfer 1 --to alice", 0, "machine 1 now belongs to token alice"},
      {"machine delete 9", 1, "no such machine"},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(Command(step.Arguments + archive, out), step.Status) << step.Arguments << ": " << out;
    EXPECT_NE(out.find(step.Says), std::string::npos) << out;
  }
  EXPECT_EQ(upload("imported", 1, alice), 201);
  EXPECT_EQ(upload("bobs", 2, alice), 201);
  EXPECT_EQ(Command("token list" + archive, out), 0);
  EXPECT_NE(out.find("active  2 machines"), std::string::npos) << out;
  EXPECT_EQ(Command("machine delete 1" + archive, out), 0) << out;
  EXPECT_EQ(Exchange(server_.Port, GetRequest("/api/v1/machines/1/history")).Status, 404);
}

TEST_F(ServerRun, ABodyOverTheLimitIsRefusedBeforeItIsRead) {
  const std::string token = Token("alice");  // a head that passes: only its body's length refuses it
  Start({"--max-upload", "2048"});
  // Told by its length: the answer comes with no byte of the body sent.
  const int told = ConnectTo(server_.Port);
  ASSERT_TRUE(SendAll(told, "POST /api/v1/sweeps HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                            "Content-Length: 1000000\r\n\r\n"));
  const HttpReply refused = ReadReply(told, 5);
  EXPECT_EQ(refused.Status, 413) << refused.Head;
  EXPECT_NE(refused.Body.find("\"error\""), std::string::npos);
  // Every answer, the network layer's own too, is read as its type alone.
  EXPECT_NE(refused.Head.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos) << refused.Head;
  close(told);
  // Chunked: refused as soon as the chunks pass the limit, the rest never read.
  const int chunked = ConnectTo(server_.Port);
  ASSERT_TRUE(SendAll(chunked, "POST /api/v1/sweeps HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                               "Authorization: Bearer " + token + "\r\nTransfer-Encoding: chunked\r\n\r\n"));
  for (int chunk = 0; chunk < 3; ++chunk) {
    SendAll(chunked, "400\r\n" + std::string(1024, ' ') + "\r\n");
  }
  EXPECT_EQ(ReadReply(chunked, 5).Status, 413);
  close(chunked);
  // A head too large for any request.
  EXPECT_EQ(Exchange(server_.Port, "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n").Status,
            431);
}

// What the head decides is answered before the body is read: a client
// that asks `Expect: 100-continue` is told no instead of told to send it.
TEST_F(ServerRun, AHeadIsAnsweredBeforeItsBodyIsRead) {
  const std::string token = Token("alice");
  Start();
  const auto head = [](const std::string& line, const std::string& fields) {
    return line + " HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n" + fields + "Content-Length: 100000\r\n\r\n";
  };
  const std::string json = "Content-Type: application/json\r\n";
  const struct {
    const char* What;
    std::string Head;
    int Status;
  } cases[] = {
      {"no token", head("POST /api/v1/sweeps", json), 401},
      {"an unknown token", head("POST /api/v1/sweeps", json + "Authorization: Bearer sbt_nobody\r\n"), 401},
      {"not JSON", head("POST /api/v1/place", "Content-Type: text/plain\r\n"), 415},
      {"no such route", head("POST /api/v1/nothing", json), 404},
      {"a route that takes no body", head("PUT /api/v1/machines", json), 405},
      {"too long", head("POST /api/v1/sweeps", json).replace(head("POST /api/v1/sweeps", json).find("100000"), 6,
                                                             "999999999"), 413},
      {"a token of the catalogue's", head("POST /api/v1/sweeps", json + "Authorization: Bearer " + token + "\r\n"),
       100},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.What);
    const int socket = ConnectTo(server_.Port);
    ASSERT_TRUE(SendAll(socket, one.Head));
    const HttpReply reply = ReadReply(socket, 5);
    EXPECT_EQ(reply.Status, one.Status) << reply.Head;
    close(socket);
  }
}

// One client (here every connection comes from 127.0.0.1) holds at most
// its share of the connections; a connection it closes is its again.
TEST_F(ServerRun, OneClientHoldsNoMoreThanItsShare) {
  Start({"--max-connections-per-client", "4"});
  std::vector<int> held;
  for (int index = 0; index < 4; ++index) {
    held.push_back(ConnectTo(server_.Port));
  }
  ASSERT_EQ(Exchange(server_.Port, GetRequest("/api/v1/machines"), 5).Status, 0);  // closed at once, unanswered
  close(held.back());
  held.pop_back();
  int status = 0;
  for (int attempt = 0; attempt < 50 && status != 200; ++attempt) {  // once the server has seen it go
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    status = Exchange(server_.Port, GetRequest("/api/v1/machines"), 5).Status;
  }
  EXPECT_EQ(status, 200);
  for (const int socket : held) {
    close(socket);
  }
}

TEST_F(ServerRun, SlowClientsAreCutAndIdleOnesStopNoOne) {
  Start({"--header-timeout", "1", "--body-timeout", "1", "--max-connections-per-client", "1000"});
  const int halfHead = ConnectTo(server_.Port);
  SendAll(halfHead, "GET /api/v1/machines HTTP/1.1\r\nHo");
  const int halfBody = ConnectTo(server_.Port);
  SendAll(halfBody, PostRequest("/api/v1/sweeps", File("lab", 0)).substr(0, 200));
  std::vector<int> idle;
  for (int index = 0; index < 200; ++index) {
    idle.push_back(ConnectTo(server_.Port));
    ASSERT_GE(idle.back(), 0) << index;
  }
  const auto start = std::chrono::steady_clock::now();
  const HttpReply answered = Exchange(server_.Port, GetRequest("/api/v1/machines"), 5);
  EXPECT_EQ(answered.Status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(ClosedWithin(halfHead, 5));
  EXPECT_TRUE(ClosedWithin(halfBody, 5));
  EXPECT_TRUE(ClosedWithin(idle.front(), 5));
  for (const int socket : idle) {
    close(socket);
  }
  close(halfHead);
  close(halfBody);
}

// SIGTERM: no new connection is taken, the upload in flight is finished
// and answered, and the server exits 0.
TEST_F(ServerRun, AStopFinishesTheRequestInFlight) {
  const std::string token = Token("alice");
  Start();
  const std::string request = PostRequest("/api/v1/sweeps", File("lab", 0), token);
  const int inFlight = ConnectTo(server_.Port);
  ASSERT_TRUE(SendAll(inFlight, request.substr(0, request.size() / 2)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(server_.Pid, SIGTERM);
  int refused = -1;
  for (int tries = 0; tries < 50 && (refused = ConnectTo(server_.Port)) >= 0; ++tries) {
    close(refused);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_LT(refused, 0) << "the stopping server still takes connections";
  ASSERT_TRUE(SendAll(inFlight, request.substr(request.size() / 2)));
  EXPECT_EQ(ReadReply(inFlight, 10).Status, 201);
  close(inFlight);
  EXPECT_EQ(StopServer(server_, 0), 0);
  EXPECT_NE(ReadWholeFile(folder_ + "/server.log").find("stopped"), std::string::npos);
}

// Eight clients upload while the server is killed outright: after a
// restart every upload answered 201 is there whole, and the database is sound.
TEST_F(ServerRun, AKilledServerLosesNoAnsweredUpload) {
  const std::string token = Token("alice");
  Start();
  std::mutex mutex;
  std::vector<std::string> answered;
  std::atomic<size_t> count{0};
  std::vector<std::thread> clients;
  for (int client = 0; client < 8; ++client) {
    clients.emplace_back([&, client] {
      for (size_t week = 0; week < 200; ++week) {
        const std::string file = File("client-" + std::to_string(client), week);
        const HttpReply reply = Exchange(server_.Port, PostRequest("/api/v1/sweeps", file, token), 5);
        if (reply.Status == 0) {
          return;  // the server is gone
        }
        if (reply.Status == 201) {
          const std::lock_guard lock(mutex);
          answered.push_back(file);
          ++count;
        }
      }
    });
  }
  while (count < 40) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  StopServer(server_, SIGKILL);
  for (std::thread& client : clients) {
    client.join();
  }
  Start();
  for (const std::string& file : answered) {
    const HttpReply reply = Exchange(server_.Port, GetRequest("/api/v1/sweeps/" + *Sha256Hex(file)));
    ASSERT_EQ(reply.Status, 200);
    SweepResult sent, kept;
    ASSERT_EQ(ReadResultText(file, sent), "");
    ASSERT_EQ(ReadResultText(reply.Body, kept), "");
    EXPECT_EQ(kept.Runs.size(), sent.Runs.size());
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(archive_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  const auto single = [&](const char* sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    std::string value = sqlite3_step(statement) == SQLITE_ROW
                            ? reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))
                            : "(no row)";
    sqlite3_finalize(statement);
    return value;
  };
  EXPECT_EQ(single("PRAGMA integrity_check"), "ok");
  // Every sweep there is whole: its 8 runs and its levels, none half-written.
  EXPECT_EQ(single("SELECT count(*) FROM sweeps s WHERE (SELECT count(*) FROM runs r WHERE r.sweep = s.id) != 8 "
                   "OR NOT EXISTS (SELECT 1 FROM levels l WHERE l.sweep = s.id)"),
            "0");
  EXPECT_GE(std::stoul(single("SELECT count(*) FROM sweeps")), answered.size());
  sqlite3_close(db);
}

// The sweep publishes its file and prints where the machine stands; a
// refused upload fails the sweep and leaves the file.
TEST_F(ServerRun, TheSweepPublishesItsFile) {
  std::ofstream(folder_ + "/token") << Token("alice") << "\n";
  chmod((folder_ + "/token").c_str(), 0644);
  Start();
  const std::string server = "http://127.0.0.1:" + std::to_string(server_.Port);
  const std::string sweep = "cd '" + folder_ + "' && '" SIEVEBENCH_SWEEP_PROGRAM "' --limits 1e4,1e5 --repeat 3 ";
  const std::string published = folder_ + "/published.txt";
  ASSERT_EQ(std::system((sweep + "--json s.json --publish " + server + " --token-file token >published.txt 2>&1").c_str()),
            0)
      << ReadWholeFile(published);
  const std::string sha = *Sha256Hex(ReadWholeFile(folder_ + "/s.json"));
  EXPECT_NE(ReadWholeFile(published).find("published: " + server + "/sweep/" + sha), std::string::npos)
      << ReadWholeFile(published);
  EXPECT_EQ(Exchange(server_.Port, GetRequest("/sweep/" + sha)).Status, 200);
  // A token file readable by all is said, not refused.
  EXPECT_NE(ReadWholeFile(published).find("warning: other users may read the token in token (chmod 600 it)"),
            std::string::npos)
      << ReadWholeFile(published);
  const int status = std::system((sweep + "--json t.json --publish " + server + " >refused.txt 2>&1").c_str());
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
  EXPECT_NE(ReadWholeFile(folder_ + "/refused.txt").find("not published to " + server + ": the server answered 401"),
            std::string::npos)
      << ReadWholeFile(folder_ + "/refused.txt");
  EXPECT_NE(ReadWholeFile(folder_ + "/t.json").find("\"complete\": true"), std::string::npos);
}

// Placing offline refuses what an upload would be refused, and places the rest.
TEST_F(ServerRun, PlacingOfflineRefusesAnImplausibleFile) {
  SweepResult late = MadeUpSweep("late", "9999-12-31T00:00:00Z", {{100000, std::vector<double>(8, 100)}});
  std::ofstream(folder_ + "/late.json") << ResultFileText(late);
  std::ofstream(folder_ + "/good.json") << File("good", 0);
  std::string out;
  EXPECT_EQ(Command("place --archive '" + archive_ + "' '" + folder_ + "/late.json' '" + folder_ + "/good.json'", out), 1);
  EXPECT_NE(out.find("late.json: implausible: date: 9999-12-31T00:00:00Z"), std::string::npos) << out;
  EXPECT_NE(out.find("good.json (good):"), std::string::npos) << out;
}
