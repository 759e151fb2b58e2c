// SPDX-License-Identifier: MIT
// The catalogue's requests and answers, apart from the network: every
// upload's outcome has its status and its error, tokens own machines and
// delete only what they wrote, the read routes answer their formats, the
// open mode is rate-limited, and text from files reaches a page escaped.
#include <gtest/gtest.h>

#include <future>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <new>
#include <regex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/digest.h"
#include "results/history.h"
#include "results/result_file.h"
#include "results/statistics.h"
#include "server/barrier.h"
#include "server/catalogue.h"
#include "server/client_address.h"
#include "server/handler.h"
#include "server/metrics.h"
#include "server/rate_limit.h"
#include "server/response_cache.h"
#include "store/store.h"
#include "tests/support/made_up_history.h"
#include "tests/support/test_files.h"

namespace {

class ServerHandler : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeTempDir();
    path_ = folder_ + "/catalogue.db";
    ASSERT_EQ(archive_.Open(path_, OpenMode::CreateIfMissing), "");
    catalogue_ = std::make_unique<Catalogue>(path_);
    handler_ = std::make_unique<Handler>(*catalogue_, metrics_, false, 30);
  }
  void TearDown() override { RemoveTree(folder_); }

  // A token as `token add` makes it: the secret's digest kept, the secret returned.
  std::string Token(const std::string& name) {
    const std::string secret = "sbt_" + std::string(64, name[0]);
    bool taken = false;
    EXPECT_EQ(archive_.AddToken(name, *Sha256Hex(secret), "2026-12-11T00:00:00Z", taken), "");
    return secret;
  }
  Response Send(Handler& handler, const std::string& method, const std::string& target, const std::string& body = "",
                const std::string& token = "", const std::string& type = "application/json") {
    return handler.Handle({method, target, token.empty() ? "" : "Bearer " + token, type, "192.0.2.7", body, ""});
  }
  Response Send(const std::string& method, const std::string& target, const std::string& body = "",
                const std::string& token = "", const std::string& type = "application/json") {
    return Send(*handler_, method, target, body, token, type);
  }
  static std::string File(const std::string& label, size_t week, double ms = 100) {
    return ResultFileText(MadeUpSweep(label, WeeklyDate(week), {{100000, std::vector<double>(8, ms)}}));
  }
  static std::string Error(const Response& response) {
    const nlohmann::json body = nlohmann::json::parse(response.Body, nullptr, false);
    return body.is_object() ? body.value("error", std::string("(no error)")) : "(not JSON) " + response.Body;
  }
  static std::string Header(const Response& response, const std::string& name) {
    for (const auto& [key, value] : response.Headers) {
      if (key == name) {
        return value;
      }
    }
    return "";
  }

  std::string folder_, path_;
  Archive archive_;
  Metrics metrics_;
  std::unique_ptr<Catalogue> catalogue_;
  std::unique_ptr<Handler> handler_;
};

}  // namespace

TEST_F(ServerHandler, EveryUploadOutcomeHasItsStatus) {
  const std::string alice = Token("alice");
  const std::string bob = Token("bob");
  SweepResult withNul = MadeUpSweep(std::string("lab\0a", 5), WeeklyDate(0), {{100000, std::vector<double>(8, 100)}});
  SweepResult fineTimer = MadeUpSweep("lab-a", WeeklyDate(7), {{100000, std::vector<double>(8, 100)}});
  fineTimer.Conditions.TimerResolutionMs = 1e-300;
  std::string tampered = File("lab-a", 5);
  tampered.replace(tampered.find("\"primes\": 9592"), 14, "\"primes\": 9593");
  std::map<uint32_t, std::vector<double>> manyLimits;
  for (uint32_t limit = 1001; limit <= 1065; ++limit) {
    manyLimits[limit] = std::vector<double>(3, 100);
  }
  struct Case {
    const char* What;
    std::string Body, Token, Type;
    unsigned Status;
    std::string Says;
  };
  const Case cases[] = {
      {"no token", File("lab-a", 0), "", "application/json", 401, "uploads need a token"},
      {"8 MiB deep", std::string(8 << 20, '['), alice, "application/json", 400, "malformed: nested deeper than 16"},
      {"65 limits", ResultFileText(MadeUpSweep("lab-c", WeeklyDate(0), manyLimits)), alice, "application/json", 400,
       "more than the 64"},
      {"an unknown token", File("lab-a", 0), "sbt_nobody", "application/json", 401, "unknown or revoked"},
      {"not JSON", File("lab-a", 0), alice, "text/plain", 415, "application/json"},
      {"a media type's parameters", File("lab-a", 0), alice, "Application/JSON; charset=utf-8", 201, ""},
      {"the same bytes again", File("lab-a", 0), bob, "application/json", 200, ""},
      {"another token's machine", File("lab-a", 1), bob, "application/json", 403, "another token"},
      {"malformed", "{\"format\": 3", alice, "application/json", 400, "malformed"},
      {"undated", File("lab-a", 2).replace(File("lab-a", 2).find(WeeklyDate(2)), 20, "yesterday"), alice,
       "application/json", 400, "not a UTC date"},
      {"tampered", tampered, alice, "application/json", 422, "tampered: limit 100000, run 1: found 9593 primes"},
      {"dated 9999", File("lab-a", 6).replace(File("lab-a", 6).find(WeeklyDate(6)), 20, "9999-12-31T00:00:00Z"), alice,
       "application/json", 422, "implausible: date: 9999-12-31T00:00:00Z is more than a day ahead"},
      {"a timer no machine has", ResultFileText(fineTimer), alice, "application/json", 422,
       "implausible: conditions.timer_resolution_ms: 1e-300 ms"},
      {"a NUL in a label", ResultFileText(withNul), alice, "application/json", 400, "holds a NUL character"},
      {"bob's own machine", File("lab-b", 0), bob, "application/json", 201, ""},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.What);
    const Response response = Send("POST", "/api/v1/sweeps", one.Body, one.Token, one.Type);
    EXPECT_EQ(response.Status, one.Status) << response.Body;
    if (one.Status >= 400) {
      EXPECT_NE(Error(response).find(one.Says), std::string::npos) << response.Body;
    } else {
      const nlohmann::json body = nlohmann::json::parse(response.Body);
      EXPECT_EQ(body["sweep"], *Sha256Hex(one.Body));
      EXPECT_EQ(body["url"], "/sweep/" + *Sha256Hex(one.Body));
      EXPECT_EQ(Header(response, "Location"), one.Status == 201 ? "/sweep/" + *Sha256Hex(one.Body) : "");
    }
  }
  bool found = false;
  ASSERT_EQ(archive_.RevokeToken("alice", "2026-12-12T00:00:00Z", found), "");
  const Response revoked = Send("POST", "/api/v1/sweeps", File("lab-a", 3), alice);
  EXPECT_EQ(revoked.Status, 401u);
  EXPECT_EQ(Header(revoked, "WWW-Authenticate"), "Bearer");
}

TEST_F(ServerHandler, OnlyTheTokenThatWroteASweepDeletesIt) {
  const std::string alice = Token("alice");
  const std::string bob = Token("bob");
  const std::string file = File("lab-a", 0);
  ASSERT_EQ(Send("POST", "/api/v1/sweeps", file, alice).Status, 201u);
  const std::string target = "/api/v1/sweeps/" + *Sha256Hex(file);
  const std::pair<std::string, unsigned> steps[] = {{"", 401}, {"sbt_nobody", 401}, {bob, 403}, {alice, 204},
                                                    {alice, 404}};
  for (const auto& [token, status] : steps) {
    EXPECT_EQ(Send("DELETE", target, "", token).Status, status) << token;
  }
  EXPECT_EQ(Send("GET", target).Status, 404u);
  EXPECT_EQ(Send("GET", "/api/v1/machines/1/history").Status, 404u);  // a machine with no sweep is none
}

// A whole machine goes with its owner's word alone; an unclaimed one
// takes no token's upload, nor its delete.
TEST_F(ServerHandler, AnOwnerDeletesItsWholeMachineAndNoTokenClaimsAnother) {
  const std::string alice = Token("alice");
  const std::string bob = Token("bob");
  ASSERT_EQ(Send("POST", "/api/v1/sweeps", File("lab-a", 0), alice).Status, 201u);
  ASSERT_EQ(Send("POST", "/api/v1/sweeps", File("lab-a", 1, 110), alice).Status, 201u);
  const struct {
    std::string Method, Target, Token;
    unsigned Status;
  } steps[] = {
      {"GET", "/api/v1/machines/1", "", 405}, {"DELETE", "/api/v1/machines/x", alice, 404},
      {"DELETE", "/api/v1/machines/1", "", 401}, {"DELETE", "/api/v1/machines/1", bob, 403},
      {"DELETE", "/api/v1/machines/2", alice, 404}, {"DELETE", "/api/v1/machines/1", alice, 204},
      {"DELETE", "/api/v1/machines/1", alice, 404},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(Send(step.Method, step.Target, "", step.Token).Status, step.Status) << step.Method << " " << step.Target;
  }
  EXPECT_EQ(Send("GET", "/api/v1/sweeps/" + *Sha256Hex(File("lab-a", 0))).Status, 404u);
  EXPECT_EQ(nlohmann::json::parse(Send("GET", "/api/v1/machines").Body)["machines"].size(), 0u);

  // An imported machine is unclaimed: a token's upload of it is refused and claims nothing.
  SweepResult imported;
  ASSERT_EQ(ReadResultText(File("lab-b", 0), imported), "");
  std::vector<ImportItem> items{{&imported, *Sha256Hex(File("lab-b", 0)), LevelsOf(imported), Imported::Added}};
  ASSERT_EQ(archive_.AddAll(items), "");
  const Response refused = Send("POST", "/api/v1/sweeps", File("lab-b", 1), bob);
  EXPECT_EQ(refused.Status, 403u);
  EXPECT_NE(Error(refused).find("unclaimed"), std::string::npos) << refused.Body;
  EXPECT_EQ(Send("POST", "/api/v1/sweeps", File("lab-b", 0), bob).Status, 200u);  // there already; still not bob's
  EXPECT_EQ(Send("POST", "/api/v1/sweeps", File("lab-b", 2), bob).Status, 403u);
}

TEST_F(ServerHandler, ReadRoutesAnswerTheirFormatsAndRefuseWhatTheyDoNotServe) {
  const std::string alice = Token("alice");
  const std::string file = File("lab-a", 0);
  ASSERT_EQ(Send("POST", "/api/v1/sweeps", file, alice).Status, 201u);
  ASSERT_EQ(Send("POST", "/api/v1/sweeps", File("lab-a", 1, 110), alice).Status, 201u);
  const std::string sha = *Sha256Hex(file);

  const nlohmann::json machines = nlohmann::json::parse(Send("GET", "/api/v1/machines").Body);
  EXPECT_EQ(machines["format"], "sievebench-machines/1");
  ASSERT_EQ(machines["machines"].size(), 1u);
  EXPECT_EQ(machines["machines"][0]["label"], "lab-a");
  EXPECT_EQ(machines["machines"][0]["sweeps"], 2);
  EXPECT_EQ(machines["machines"][0]["first"], WeeklyDate(0));

  const nlohmann::json history = nlohmann::json::parse(Send("GET", "/api/v1/machines/1/history").Body);
  EXPECT_EQ(history["format"], "sievebench-history/1");

  // The file comes back as export writes it: the same sweep, read again.
  SweepResult original, served;
  ASSERT_EQ(ReadResultText(file, original), "");
  original.Summaries = Summarize(original.Runs);
  ASSERT_EQ(ReadResultText(Send("GET", "/api/v1/sweeps/" + sha).Body, served), "");
  EXPECT_EQ(ResultFileText(served), ResultFileText(original));

  const nlohmann::json placement = nlohmann::json::parse(Send("GET", "/api/v1/sweeps/" + sha + "/placement").Body);
  EXPECT_EQ(placement["format"], "sievebench-placement/1");
  EXPECT_EQ(placement["sweep"], sha);

  const std::string longTarget = "/api/v1/machines?" + std::string(LongestTarget, 'a');
  const struct {
    std::string Method, Target;
    unsigned Status;
    std::string Says;
  } refusals[] = {
      {"GET", "/api/v1/sweeps", 405, "POST"},
      {"PUT", "/api/v1/machines", 405, "GET"},
      {"GET", "/api/v1/sweeps/" + std::string(64, 'A'), 404, "SHA-256"},
      {"GET", "/api/v1/sweeps/" + std::string(64, 'a'), 404, "no such sweep"},
      {"GET", "/api/v1/machines/x/history", 404, "no such machine"},
      {"GET", "/api/v1/machines/99999999999999999999999/history", 404, "no such machine"},
      {"GET", "/api/v1/../../etc/passwd", 400, "not a path"},
      {"GET", "/api/v1//machines", 400, "not a path"},
      {"GET", "/api/v1/machines%2fx", 400, "not a path"},
      {"GET", "api/v1/machines", 400, "a path from /"},
      {"GET", "/api/v1/\x1b[2Jmachines", 400, "control characters"},
      {"GET", "/?q=a b", 400, "not a target"},  // a URL's grammar, not the path's own rule
      {"GET", "/?q=%zz", 400, "not a target"},
      {"GET", longTarget, 414, "longer than"},
      {"GET", "/api/v2/machines", 404, "no such resource"},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.Method + " " + refusal.Target.substr(0, 40));
    const Response response = Send(refusal.Method, refusal.Target);
    EXPECT_EQ(response.Status, refusal.Status);
    EXPECT_NE(Error(response).find(refusal.Says), std::string::npos) << response.Body;
  }
  EXPECT_EQ(Header(Send("DELETE", "/api/v1/machines"), "Allow"), "GET");
  const Response page = Send("GET", "/no/such/page");
  EXPECT_EQ(page.Status, 404u);
  EXPECT_EQ(page.ContentType, "text/html; charset=utf-8");
}

// The open mode takes uploads without a token into unclaimed machines, a
// burst of five per address and then one at the refill's pace.
TEST_F(ServerHandler, OpenUploadsAreRateLimitedAndKeepOffOwnedMachines) {
  const std::string alice = Token("alice");
  Handler open(*catalogue_, metrics_, true, 1);
  ASSERT_EQ(Send(open, "POST", "/api/v1/sweeps", File("owned", 0), alice).Status, 201u);
  EXPECT_EQ(Send(open, "POST", "/api/v1/sweeps", File("owned", 1)).Status, 403u);
  for (size_t week = 0; week < 4; ++week) {
    EXPECT_EQ(Send(open, "POST", "/api/v1/sweeps", File("anyone", week)).Status, 201u) << week;
  }
  const Response limited = Send(open, "POST", "/api/v1/sweeps", File("anyone", 4));
  EXPECT_EQ(limited.Status, 429u);
  EXPECT_GE(std::stoi(Header(limited, "Retry-After")), 1);
  // A token is no open upload: it is not limited.
  EXPECT_EQ(Send(open, "POST", "/api/v1/sweeps", File("owned", 2), alice).Status, 201u);
  // Placements are limited alike, with a token or without.
  for (int place = 0; place < 5; ++place) {
    EXPECT_EQ(Send(open, "POST", "/api/v1/place", File("anyone", 9), alice).Status, 200u) << place;
  }
  EXPECT_EQ(Send(open, "POST", "/api/v1/place", File("anyone", 9), alice).Status, 429u);
}

// Clients as the limits count them: an IPv4 client heard through IPv6 is
// itself, and IPv6 neighbours in one /64 are one client.
TEST(RateLimit, ClientsAreCountedByAddressOrSlash64) {
  const struct {
    const char* Address;
    const char* Key;
  } keys[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2:aaaa::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:bbbb:cccc:dddd:eeee", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
      {"not an address", "not an address"},
  };
  for (const auto& one : keys) {
    EXPECT_EQ(LimitKey(one.Address), one.Key) << one.Address;
  }
  RateLimit limit(1, 1);
  const auto now = RateLimit::Clock::now();
  double wait = 0;
  EXPECT_TRUE(limit.Take(LimitKey("2001:db8:1:2::1"), now, wait));
  EXPECT_FALSE(limit.Take(LimitKey("2001:db8:1:2::2"), now, wait));  // a neighbour
  EXPECT_TRUE(limit.Take(LimitKey("2001:db8:1:3::1"), now, wait));   // the next /64
}

// A full table takes a newcomer in the place of the client seen least
// recently; a client it still holds keeps its empty bucket.
TEST(RateLimit, AFullTableMakesRoomForANewcomer) {
  RateLimit limit(1, 1, 3);
  const auto now = RateLimit::Clock::now();
  double wait = 0;
  const struct {
    const char* Client;
    bool Admitted;
    size_t Clients;
  } steps[] = {
      {"a", true, 1}, {"b", true, 2}, {"c", true, 3},
      {"a", false, 3},  // seen again: the most recent now, b the least
      {"d", true, 3},   // b makes room
      {"b", true, 3},   // a newcomer again, in c's place
      {"a", false, 3},  // still held, still waiting
  };
  for (const auto& step : steps) {
    EXPECT_EQ(limit.Take(step.Client, now, wait), step.Admitted) << step.Client;
    EXPECT_EQ(limit.Clients(), step.Clients) << step.Client;
  }
}

// Six machines of known levels: each placed among the five others, never
// among itself, with the share of them slower.
TEST_F(ServerHandler, APlacementCountsEveryOtherMachineOnce) {
  const std::string alice = Token("alice");
  std::string fastest;
  for (int machine = 0; machine < 6; ++machine) {
    for (size_t week = 0; week < 3; ++week) {
      const std::string file = File("m" + std::to_string(machine), week, 100 + 20 * machine);
      ASSERT_EQ(Send("POST", "/api/v1/sweeps", file, alice).Status, 201u);
      fastest = machine == 0 ? file : fastest;
    }
  }
  const nlohmann::json stored =
      nlohmann::json::parse(Send("GET", "/api/v1/sweeps/" + *Sha256Hex(fastest) + "/placement").Body);
  const nlohmann::json posted = nlohmann::json::parse(Send("POST", "/api/v1/place", File("m0", 9, 100)).Body);
  for (const nlohmann::json& document : {stored, posted}) {
    bool total = false;
    for (const nlohmann::json& placement : document["placements"]) {
      if (placement["phase"] == "total") {
        total = true;
        EXPECT_EQ(placement["peers"], 5);
        EXPECT_EQ(placement["cpu_peers"], 5);
        EXPECT_GT(placement["faster_than_percent"].get<double>(), 90);
        EXPECT_LE(placement["faster_than_low_percent"].get<double>(), placement["faster_than_percent"].get<double>());
      }
    }
    EXPECT_TRUE(total) << document.dump();
  }
  EXPECT_TRUE(posted["sweep"].is_null());
  EXPECT_EQ(Send("GET", "/api/v1/machines").Body.find("\"sweeps\": 4"), std::string::npos);  // place stores nothing
}

TEST_F(ServerHandler, PagesCarryThePolicyAndEscapeEveryTextFromAFile) {
  const std::string alice = Token("alice");
  SweepResult hostile = MadeUpSweep("<script>alert(1)</script>", WeeklyDate(0), {{100000, std::vector<double>(8, 100)}});
  hostile.Host.Cpu = "\"><img src=x onerror=alert(2)>";
  const std::string file = ResultFileText(hostile);
  ASSERT_EQ(Send("POST", "/api/v1/sweeps", file, alice).Status, 201u);
  const std::string pages[] = {"/", "/?q=%3Cscript%3E&sort=cpu&desc=1", "/machine/1", "/sweep/" + *Sha256Hex(file),
                               "/cpu?name=%22%3E%3Cimg%20src%3Dx%20onerror%3Dalert(2)%3E"};
  for (const std::string& target : pages) {
    SCOPED_TRACE(target);
    const Response page = Send("GET", target);
    EXPECT_EQ(page.Status, 200u);
    EXPECT_EQ(Header(page, "Content-Security-Policy").rfind("default-src 'none'", 0), 0u);
    EXPECT_NE(Header(page, "Content-Security-Policy").find("; frame-ancestors 'none'"), std::string::npos);
    EXPECT_EQ(page.Body.find("<script"), std::string::npos);
    EXPECT_EQ(page.Body.find("<img"), std::string::npos);
  }
  EXPECT_NE(Send("GET", "/").Body.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
}

// A database that cannot be reached is named to the log alone: its words
// name its host, user and files, which are no client's business.
TEST_F(ServerHandler, AnArchiveThatIsGoneIsUnavailableAndOnlyTheLogSaysWhy) {
  Catalogue gone(folder_ + "/no-such-folder/catalogue.db");
  Handler handler(gone, metrics_, false, 30);
  std::vector<std::string> logged;
  handler.LogTo([&](const std::string& line) { logged.push_back(line); });
  for (const char* target : {"/", "/api/v1/machines", "/machine/1"}) {
    SCOPED_TRACE(target);
    logged.clear();
    const Response response = Send(handler, "GET", target);
    EXPECT_EQ(response.Status, 503u);
    EXPECT_EQ(Error(response), "the archive is unavailable now; try again later");
    ASSERT_EQ(logged.size(), 1u);
    const std::string said = "the archive cannot be read or written: ";
    const size_t why = logged[0].find(said);
    ASSERT_NE(why, std::string::npos) << logged[0];
    EXPECT_EQ(response.Body.find(logged[0].substr(why + said.size())), std::string::npos) << response.Body;
  }
}

TEST_F(ServerHandler, MetricsCountRequestsByRouteAndStatus) {
  Send("GET", "/api/v1/machines");
  Send("GET", "/api/v1/machines");
  Send("POST", "/api/v1/sweeps", File("lab-a", 0));
  const std::string text = Send("GET", "/metrics").Body;
  for (const char* line : {"sievebench_requests_total{route=\"machines\",status=\"200\"} 2\n",
                           "sievebench_requests_total{route=\"upload\",status=\"401\"} 1\n",
                           "sievebench_request_seconds_count{route=\"machines\"} 2\n", "sievebench_sweeps 0\n",
                           "sievebench_machines 0\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
}

// A sweep far from its CPU's others is shown flagged, on its pages and in
// its placement, until a second sweep of its machine agrees with it.
TEST_F(ServerHandler, AFarSweepIsFlaggedUntilASecondAgrees) {
  const std::string alice = Token("alice");
  for (int index = 0; index < 6; ++index) {
    ASSERT_EQ(Send("POST", "/api/v1/sweeps", File("near-" + std::to_string(index), 0, 100 + index), alice).Status, 201u);
  }
  const auto flagged = [&](const std::string& file, const std::string& machine) {
    const std::string sha = *Sha256Hex(file);
    const bool api = nlohmann::json::parse(Send("GET", "/api/v1/sweeps/" + sha + "/placement").Body)["unconfirmed"];
    const bool sweepPage = Send("GET", "/sweep/" + sha).Body.find("Unconfirmed:") != std::string::npos;
    const bool machinePage = Send("GET", "/machine/" + machine).Body.find("Unconfirmed:") != std::string::npos;
    EXPECT_EQ(api, sweepPage);
    EXPECT_EQ(api, machinePage);
    return api;
  };
  const std::string far = File("far", 0, 1000);
  ASSERT_EQ(Send("POST", "/api/v1/sweeps", far, alice).Status, 201u);
  EXPECT_TRUE(flagged(far, "7"));
  EXPECT_FALSE(flagged(File("near-0", 0, 100), "1"));
  const std::string again = File("far", 1, 1050);  // within 10 % of the first
  ASSERT_EQ(Send("POST", "/api/v1/sweeps", again, alice).Status, 201u);
  EXPECT_FALSE(flagged(again, "7"));
}

// A sweep's file is its digest's: told unchanged to a client that holds
// it, kept through other uploads, and never served once deleted.
TEST_F(ServerHandler, ASweepsFileIsKeptByItsDigestUntilItIsDeleted) {
  const std::string alice = Token("alice");
  const std::string file = File("lab-a", 0);
  ASSERT_EQ(Send("POST", "/api/v1/sweeps", file, alice).Status, 201u);
  const std::string sha = *Sha256Hex(file);
  const std::string target = "/api/v1/sweeps/" + sha;
  const auto get = [&](const std::string& holds) {
    Request request{"GET", target, "", "", "192.0.2.7", "", ""};
    request.IfNoneMatch = holds;
    return handler_->Handle(request);
  };
  const Response first = get("");
  EXPECT_EQ(first.Status, 200u);
  EXPECT_EQ(Header(first, "ETag"), "\"" + sha + "\"");
  ASSERT_EQ(Send("POST", "/api/v1/sweeps", File("lab-a", 1, 110), alice).Status, 201u);  // another write
  const struct {
    std::string Holds;
    unsigned Status;
  } cases[] = {
      {"\"" + sha + "\"", 304}, {"W/\"x\", \"" + sha + "\"", 304}, {"*", 304}, {"\"" + std::string(64, '0') + "\"", 200},
  };
  for (const auto& one : cases) {
    const Response response = get(one.Holds);
    EXPECT_EQ(response.Status, one.Status) << one.Holds;
    EXPECT_EQ(response.Body, one.Status == 200 ? first.Body : "") << one.Holds;
  }
  ASSERT_EQ(Send("DELETE", target, "", alice).Status, 204u);
  EXPECT_EQ(get("").Status, 404u);
  EXPECT_EQ(get("\"" + sha + "\"").Status, 404u);
}

// A request that waited past its deadline for a worker is answered 503 at
// once and does nothing; one in time is answered as ever.
TEST_F(ServerHandler, ARequestPastItsDeadlineIsAnsweredBusyAndDoesNothing) {
  const std::string alice = Token("alice");
  const auto now = std::chrono::steady_clock::now();
  const struct {
    const char* What;
    std::chrono::steady_clock::time_point Received;
    unsigned Status;
  } cases[] = {
      {"read a minute ago", now - std::chrono::minutes(1), 503},
      {"read a moment ago", now - std::chrono::milliseconds(10), 201},
      {"with no time of its own", {}, 200},  // the same file again
  };
  for (const auto& one : cases) {
    Request request{"POST", "/api/v1/sweeps", "Bearer " + alice, "application/json", "192.0.2.7", File("lab-a", 0), ""};
    request.Received = one.Received;
    const Response response = handler_->Handle(request);
    EXPECT_EQ(response.Status, one.Status) << one.What << ": " << response.Body;
    if (one.Status == 503) {
      EXPECT_EQ(Header(response, "Retry-After"), "1");
      EXPECT_EQ(Send("GET", "/api/v1/machines").Body.find("lab-a"), std::string::npos);  // nothing went in
    }
  }
}

// A read is kept under what its page reads: query strings made up to miss
// the cache meet the answer kept, while each known value keeps its own.
TEST_F(ServerHandler, AQueryStringThePageDoesNotReadMissesNoCache) {
  ASSERT_EQ(Send("POST", "/api/v1/sweeps", File("lab-a", 0), Token("alice")).Status, 201u);
  const auto kept = [&] {
    const std::string text = Send("GET", "/metrics").Body;
    const std::string gauge = "\nsievebench_cached_answers ";
    const size_t at = text.find(gauge);
    return at == std::string::npos ? -1 : std::stoi(text.substr(at + gauge.size()));
  };
  // A query's space is sent as '+' or as "%20": one value either way.
  std::string name = MadeUpSweep("x", WeeklyDate(0), {}).Host.Cpu;
  std::replace(name.begin(), name.end(), ' ', '+');
  const std::string cpu = "/cpu?name=" + name;
  const std::string cpuEscaped = "/cpu?name=" + std::regex_replace(name, std::regex("\\+"), "%20");
  const struct {
    std::vector<std::string> Targets;
    int Kept;  // answers kept after them
  } cases[] = {
      {{"/", "/?", "/?x=1", "/?q=&x=2", "/?desc=0", "/?sort=label", "/?a=1&b=2&c=3"}, 1},
      {{"/?q=lab", "/?x=9&q=lab", "/?q=lab&q=lab"}, 2},
      {{cpu, cpuEscaped, cpu + "&x=1", cpu + "&name=other"}, 3},  // the last name given counts; a 404 is not kept
      {{"/cpu?name=%ff", "/cpu?name=%fe"}, 3},       // not UTF-8: no such CPU, and no failure
      {{"/api/v1/machines", "/api/v1/machines?x=1", "/api/v1/machines?nocache=2"}, 4},
      {{"/?q=%ff", "/?q=%ff&x=1"}, 5},  // a search of no UTF-8, kept as any other
      {{"/?q=%fe"}, 6},
  };
  for (const auto& one : cases) {
    for (const std::string& target : one.Targets) {
      const bool known = target.find("other") == std::string::npos && target.find("/cpu?name=%f") == std::string::npos;
      EXPECT_EQ(Send("GET", target).Status, known ? 200u : 404u) << target;
    }
    EXPECT_EQ(kept(), one.Kept) << one.Targets.front();
  }
}

// A request whose handling throws is answered 500 with nothing of why,
// and the reason is kept for the log; an answer that does not throw passes
// as it was.
TEST(Barrier, WhatARequestThrowsEndsThatRequestAlone) {
  struct Case {
    const char* What;
    std::function<Response()> Answer;
    unsigned Status;
    std::string Logged;
  };
  const Case cases[] = {
      {"an answer", [] { return Response{204, "", "", {}, {}}; }, 204, ""},
      {"out of memory", []() -> Response { throw std::bad_alloc(); }, 500, "failed: out of memory"},
      {"a library's", []() -> Response { throw std::out_of_range("key 'x' not found"); }, 500,
       "failed: key 'x' not found"},
      {"anything", []() -> Response { throw 7; }, 500, "failed: an exception of an unknown type"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.What);
    const Response response = AnsweredEvenIfItThrows(test.Answer);
    EXPECT_EQ(response.Status, test.Status);
    EXPECT_EQ(response.Logged, test.Logged);
    if (test.Status == 500) {
      EXPECT_EQ(response.Body, "{\"error\": \"the server failed on this request\"}\n");
    }
  }
}

TEST(ResponseCache, KeepsAnAnswerUntilTheGenerationChanges) {
  ResponseCache cache(1000);
  std::atomic<int> made{0};
  const auto make = [&](unsigned status, size_t bytes) {
    return [&, status, bytes] {
      ++made;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return Response{status, "text/plain", std::string(bytes, 'x'), {}, {}};
    };
  };
  std::vector<std::thread> askers;
  for (int asker = 0; asker < 8; ++asker) {
    askers.emplace_back([&] { EXPECT_EQ(cache.Get(1, "/", make(200, 10)).Body.size(), 10u); });
  }
  for (std::thread& asker : askers) {
    asker.join();
  }
  EXPECT_EQ(made, 1);
  const struct {
    int64_t Generation;
    std::string Key;
    unsigned Status;
    size_t Bytes;
    int MadeAfter;
  } steps[] = {
      {1, "/", 200, 10, 1},      // kept
      {0, "/", 200, 10, 2},      // an older generation's read is made, not kept
      {2, "/", 200, 10, 3},      // a write: made again
      {2, "/", 200, 10, 3},
      {2, "/x", 503, 10, 4},     // a failure is not kept
      {2, "/x", 503, 10, 5},
      {2, "/big", 200, 2000, 6}, // larger than the bound: not kept
      {2, "/big", 200, 2000, 7},
      {2, "/a", 200, 600, 8},    // with "/" it fills 624 of 1000 bytes
      {2, "/", 200, 10, 8},
      {2, "/b", 200, 600, 9},    // past the bound: the others go, this one is kept
      {2, "/b", 200, 600, 9},
      {2, "/a", 200, 600, 10},
      {2, "/", 200, 10, 11},
  };
  for (const auto& step : steps) {
    cache.Get(step.Generation, step.Key, make(step.Status, step.Bytes));
    EXPECT_EQ(made, step.MadeAfter) << step.Key << " at " << step.Generation;
  }
}

// Uploads and deletes go to the workers that write; every read, a sent
// file's placement among them, to the others.
TEST(Handler, TheWorkThatWritesIsToldApart) {
  const struct {
    const char* Method;
    const char* Target;
    bool Writes;
  } cases[] = {
      {"POST", "/api/v1/sweeps", true},          {"POST", "/api/v1/sweeps?x=1", true},
      {"DELETE", "/api/v1/sweeps/ab", true},     {"DELETE", "/api/v1/machines/3", true},
      {"POST", "/api/v1/place", false},          {"GET", "/api/v1/sweeps", false},
      {"GET", "/", false},                       {"POST", "/api/v1/sweeps/../place", false},
      {"POST", "/api/v1/sweeps%20", false},
  };
  for (const auto& tried : cases) {
    Request request;
    request.Method = tried.Method;
    request.Target = tried.Target;
    EXPECT_EQ(Handler::WritesArchive(request), tried.Writes) << tried.Method << " " << tried.Target;
  }
}

// While one request makes a new generation's answer, the others take the
// generation before's, where it was whole; with none, they wait for it.
TEST(ResponseCache, OthersTakeTheAnswerBeforeWhileOneMakesTheNew) {
  ResponseCache cache(1000);
  const auto answer = [](unsigned status, const std::string& body) {
    return [status, body] { return Response{status, "text/plain", body, {}, {}}; };
  };
  cache.Get(1, "/", answer(200, "one"));
  cache.Get(1, "/failed", answer(503, "busy"));
  std::promise<void> started, release;
  std::shared_future<void> released = release.get_future().share();
  const auto slow = [&](const std::string& body) {
    return [&, body] {
      started.set_value();
      released.wait();
      return Response{200, "text/plain", body, {}, {}};
    };
  };
  const struct {
    const char* Key;
    const char* Meanwhile;  // what another request gets while the new one is made
  } cases[] = {{"/", "one"}, {"/failed", "two"}, {"/new", "two"}};
  for (const auto& tried : cases) {
    started = std::promise<void>();
    release = std::promise<void>();
    released = release.get_future().share();
    std::thread maker([&] { EXPECT_EQ(cache.Get(2, tried.Key, slow("two")).Body, "two"); });
    started.get_future().wait();
    auto other = std::async(std::launch::async, [&] { return cache.Get(2, tried.Key, answer(200, "made twice")).Body; });
    if (std::string(tried.Meanwhile) == "one") {
      EXPECT_EQ(other.get(), "one") << tried.Key;
      release.set_value();
    } else {
      EXPECT_EQ(other.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << tried.Key;
      release.set_value();
      EXPECT_EQ(other.get(), tried.Meanwhile) << tried.Key;
    }
    maker.join();
    EXPECT_EQ(cache.Get(2, tried.Key, answer(200, "made twice")).Body, "two") << tried.Key;
  }
}

TEST_F(ServerHandler, APageShowsWhatWasUploadedSinceItWasKept) {
  const std::string alice = Token("alice");
  const auto listed = [&] {
    const std::string page = Send("GET", "/").Body;
    size_t rows = 0;
    for (size_t at = page.find("<tr><td><a href=\"/machine/"); at != std::string::npos;
         at = page.find("<tr><td><a href=\"/machine/", at + 1)) {
      ++rows;
    }
    return rows;
  };
  ASSERT_EQ(Send("POST", "/api/v1/sweeps", File("lab-a", 0), alice).Status, 201u);
  EXPECT_EQ(listed(), 1u);
  ASSERT_EQ(Send("POST", "/api/v1/sweeps", File("lab-b", 0), alice).Status, 201u);
  EXPECT_EQ(listed(), 2u);
  ASSERT_EQ(Send("DELETE", "/api/v1/sweeps/" + *Sha256Hex(File("lab-b", 0)), "", alice).Status, 204u);
  EXPECT_EQ(listed(), 1u);
}

// Behind a proxy, a client is the address the proxy added last to
// X-Forwarded-For, and only when the request came from that proxy: what a
// client writes there itself is its own word.
TEST_F(ServerHandler, AClientIsNamedByTheTrustedProxyAlone) {
  Handler proxied(*catalogue_, metrics_, true, 30, "127.0.0.1");
  const struct {
    const char* From;
    const char* ForwardedFor;
    const char* Client;
  } cases[] = {
      {"127.0.0.1", "198.51.100.7", "198.51.100.7"},
      {"127.0.0.1", "10.0.0.1, 198.51.100.7", "198.51.100.7"},  // the first is the client's own word
      {"127.0.0.1", " 2001:db8::7 ", "2001:db8::7"},
      {"127.0.0.1", "", "127.0.0.1"},
      {"127.0.0.1", "198.51.100.7, <script>", "127.0.0.1"},     // no address: the proxy's own
      {"192.0.2.9", "198.51.100.7", "192.0.2.9"},               // not the proxy: the header is ignored
      {"::ffff:127.0.0.1", "198.51.100.7", "198.51.100.7"},     // the proxy, heard on a dual-stack listener
      {"::ffff:192.0.2.9", "", "192.0.2.9"},
      {"127.0.0.1", "::ffff:198.51.100.7", "198.51.100.7"},
  };
  for (const auto& one : cases) {
    EXPECT_EQ(proxied.ClientOf({"POST", "/", "", "", one.From, "", one.ForwardedFor}), one.Client) << one.ForwardedFor;
  }
  EXPECT_EQ(handler_->ClientOf({"POST", "/", "", "", "127.0.0.1", "", "198.51.100.7"}), "127.0.0.1");  // no proxy trusted
}

// A pruned sweep keeps its page and its placement, which say when its
// runs were pruned; its file is gone, kept answers of it included.
TEST_F(ServerHandler, APrunedSweepSaysSoAndItsFileIsGone) {
  const std::string alice = Token("alice");
  const std::string old = File("lab-a", 0), newer = File("lab-a", 1, 104);
  ASSERT_EQ(Send("POST", "/api/v1/sweeps", old, alice).Status, 201u);
  ASSERT_EQ(Send("POST", "/api/v1/sweeps", newer, alice).Status, 201u);
  ASSERT_EQ(Send("POST", "/api/v1/sweeps", File("lab-b", 0, 90), alice).Status, 201u);
  const std::string sha = *Sha256Hex(old);
  const auto placements = [&] {
    nlohmann::json placement = nlohmann::json::parse(Send("GET", "/api/v1/sweeps/" + sha + "/placement").Body);
    const nlohmann::json pruned = placement["runs_pruned"];
    placement.erase("runs_pruned");
    return std::make_pair(placement.dump(), pruned);
  };
  const auto [placedBefore, notPruned] = placements();
  EXPECT_TRUE(notPruned.is_null());
  EXPECT_EQ(Send("GET", "/api/v1/sweeps/" + sha).Status, 200u);  // and kept
  size_t pruned = 0;
  ASSERT_EQ(archive_.PruneRuns(WeeklyDate(1), "2027-01-01T00:00:00Z", pruned), "");
  ASSERT_EQ(pruned, 2u);
  const Response file = Send("GET", "/api/v1/sweeps/" + sha);
  EXPECT_EQ(file.Status, 410u);
  EXPECT_NE(Error(file).find("pruned on 2027-01-01T00:00:00Z"), std::string::npos);
  const auto [placedAfter, prunedWhen] = placements();
  EXPECT_EQ(placedAfter, placedBefore);  // its levels place it as before
  EXPECT_EQ(prunedWhen, "2027-01-01T00:00:00Z");
  const Response page = Send("GET", "/sweep/" + sha);
  EXPECT_EQ(page.Status, 200u);
  EXPECT_NE(page.Body.find("Its runs were pruned on 2027-01-01T00:00:00Z"), std::string::npos);
  EXPECT_EQ(page.Body.find("/api/v1/sweeps/" + sha + "\""), std::string::npos);  // no link to a file that is gone
  EXPECT_EQ(Send("GET", "/api/v1/sweeps/" + *Sha256Hex(newer)).Status, 200u);
}

// A machine's own pages follow its version at once, while what reads the
// fleet (its placement) may stand for the fleet's period.
TEST_F(ServerHandler, AMachinesHistoryIsNeverBehindAndItsPlacementAtMostAPeriod) {
  const std::string alice = Token("alice");
  catalogue_->FleetPeriod(std::chrono::hours(1));
  ASSERT_EQ(Send("POST", "/api/v1/sweeps", File("lab-a", 0), alice).Status, 201u);
  const auto sweeps = [&] {
    const nlohmann::json history = nlohmann::json::parse(Send("GET", "/api/v1/machines/1/history").Body);
    return history["series"][0]["points"].size();
  };
  const auto peers = [&](const std::string& file) {
    const nlohmann::json placement =
        nlohmann::json::parse(Send("GET", "/api/v1/sweeps/" + *Sha256Hex(file) + "/placement").Body);
    return placement["placements"].empty() ? -1 : placement["placements"][0]["peers"].get<int>();
  };
  EXPECT_EQ(sweeps(), 1u);
  EXPECT_EQ(peers(File("lab-a", 0)), 0);
  ASSERT_EQ(Send("POST", "/api/v1/sweeps", File("lab-a", 1), alice).Status, 201u);
  ASSERT_EQ(Send("POST", "/api/v1/sweeps", File("lab-b", 0, 90), alice).Status, 201u);
  EXPECT_EQ(sweeps(), 2u);                        // its own version moved
  EXPECT_EQ(peers(File("lab-a", 0)), 0);          // the fleet has not: lab-b is not a peer yet
  catalogue_->FleetPeriod(std::chrono::seconds(0));
  EXPECT_EQ(peers(File("lab-a", 0)), 1);
}

// A list of more machines than a page holds links its next page, which
// holds the rest; a cursor that no page gave is refused.
TEST_F(ServerHandler, TheMachinesComeAPageAtATimeEachLinkingTheNext) {
  std::vector<SweepResult> sweeps;
  for (size_t machine = 0; machine <= MachinesPerPage; ++machine) {
    sweeps.push_back(MadeUpSweep("m" + std::to_string(1000 + machine), WeeklyDate(0), {{100000, std::vector<double>(8, 100)}}));
  }
  std::vector<ImportItem> items;
  for (const SweepResult& sweep : sweeps) {
    items.push_back({&sweep, *Sha256Hex(ResultFileText(sweep)), LevelsOf(sweep), Imported::Added});
  }
  ASSERT_EQ(archive_.AddAll(items), "");
  const nlohmann::json first = nlohmann::json::parse(Send("GET", "/api/v1/machines?sort=label").Body);
  ASSERT_EQ(first["machines"].size(), MachinesPerPage);
  ASSERT_TRUE(first["next"].is_string());
  const nlohmann::json second = nlohmann::json::parse(Send("GET", first["next"].get<std::string>()).Body);
  ASSERT_EQ(second["machines"].size(), 1u);
  EXPECT_EQ(second["machines"][0]["label"], "m1100");
  EXPECT_TRUE(second["next"].is_null());
  // The page's own link, as a browser follows it.
  const std::string page = Send("GET", "/?desc=1").Body;
  const size_t at = page.find("\">Next page</a>");
  ASSERT_NE(at, std::string::npos);
  std::string link = page.substr(page.rfind("href=\"", at) + 6, at - page.rfind("href=\"", at) - 6);
  for (size_t amp = link.find("&amp;"); amp != std::string::npos; amp = link.find("&amp;")) {
    link.replace(amp, 5, "&");
  }
  const Response last = Send("GET", link);
  EXPECT_EQ(last.Status, 200u);
  EXPECT_NE(last.Body.find(">m1000</a>"), std::string::npos);  // the last one, descending
  EXPECT_NE(last.Body.find("The last page."), std::string::npos);
  for (const char* target : {"/?after=x", "/api/v1/machines?after=%5B1%2C2%5D", "/api/v1/machines?after="}) {
    EXPECT_EQ(Send("GET", target).Status, 400u) << target;
  }
}

// A placement gives its slot back however it ends: with one slot, one
// placement after another is answered, a refused file's among them.
TEST_F(ServerHandler, APlacementGivesItsSlotBackHoweverItEnds) {
  const std::string alice = Token("alice");
  Handler handler(*catalogue_, metrics_, false, 1e6);
  handler.PlacementsAtOnce(1);
  ASSERT_EQ(Send(handler, "POST", "/api/v1/sweeps", File("lab-a", 0), alice).Status, 201u);
  const std::string bodies[] = {File("lab-b", 0, 90), "{not json", File("lab-c", 0, 120), File("lab-b", 1, 95)};
  const unsigned statuses[] = {200, 400, 200, 200};
  for (int round = 0; round < 3; ++round) {
    for (size_t index = 0; index < std::size(bodies); ++index) {
      EXPECT_EQ(Send(handler, "POST", "/api/v1/place", bodies[index]).Status, statuses[index]) << round << " " << index;
    }
  }
}
