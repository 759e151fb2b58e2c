// SPDX-License-Identifier: MIT
// sievebench-server: a catalogue of sweeps over HTTP, on the archive's own
// database, and the tokens that may write to it. Exit status: 0 done (a
// server stopped by SIGINT or SIGTERM included), 1 a token or a machine
// that could not be made or found, 2 a wrong option or an archive that is none or cannot
// be opened or listened for.
#include <algorithm>
#include <chrono>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/program.h"
#include "host/digest.h"
#include "host/files.h"
#include "host/system.h"
#include "server/catalogue.h"
#include "server/periodic.h"
#include "server/handler.h"
#include "server/http.h"
#include "server/metrics.h"
#include "server/options.h"
#include "store/store.h"
#include "results/history.h"
#include "results/plausibility.h"
#include "views/catalogue.h"
#include "views/text_safe.h"

namespace {

constexpr char Program[] = "sievebench-server";

int Complain(const std::string& what, const std::string& problem, int status) {
  std::cerr << Program << ": " << TerminalSafe(what) << ": " << TerminalSafe(problem) << "\n";
  return status;
}

// A new token, printed once: 32 random bytes as hexadecimal after "sbt_";
// the archive keeps only its SHA-256.
int AddToken(Archive& archive, const ServerOptions& options) {
  const std::optional<std::string> secret = RandomHex(32);
  const std::optional<std::string> digest = secret ? Sha256Hex("sbt_" + *secret) : std::nullopt;
  if (!digest) {
    return Complain(options.TokenName, "the system gave no random bytes for a token", 1);
  }
  bool taken = false;
  if (const std::string problem = archive.AddToken(options.TokenName, *digest, UtcNow(), taken); !problem.empty()) {
    return Complain(RedactedUrl(options.Archive), problem, 2);
  }
  if (taken) {
    return Complain(options.TokenName, "a token of this name exists already", 1);
  }
  std::cout << "sbt_" << *secret << "\n";
  std::cerr << "token " << TerminalSafe(options.TokenName) << " made; it is shown once, keep it secret\n";
  return 0;
}

int ListTokens(Archive& archive, const ServerOptions& options) {
  std::vector<TokenEntry> tokens;
  if (const std::string problem = archive.Tokens(tokens); !problem.empty()) {
    return Complain(RedactedUrl(options.Archive), problem, 2);
  }
  for (const TokenEntry& token : tokens) {
    std::cout << TerminalSafe(token.Name) << "  made " << TerminalSafe(token.Created) << "  "
              << (token.Revoked ? "revoked " + TerminalSafe(*token.Revoked) : std::string("active")) << "  "
              << token.Machines << (token.Machines == 1 ? " machine\n" : " machines\n");
  }
  if (tokens.empty()) {
    std::cout << "no tokens\n";
  }
  return 0;
}

int RevokeToken(Archive& archive, const ServerOptions& options) {
  bool found = false;
  if (const std::string problem = archive.RevokeToken(options.TokenName, UtcNow(), found); !problem.empty()) {
    return Complain(RedactedUrl(options.Archive), problem, 2);
  }
  if (!found) {
    return Complain(options.TokenName, "no active token of this name", 1);
  }
  std::cout << "revoked " << TerminalSafe(options.TokenName) << "\n";
  return 0;
}

// An administrator's word on one machine: its new owner, or its end.
int TransferMachine(Archive& archive, const ServerOptions& options) {
  Transferred outcome = Transferred::Done;
  const std::string machine = "machine " + std::to_string(options.Machine);
  if (const std::string problem = archive.TransferMachine(options.Machine, options.NewOwner, outcome);
      !problem.empty()) {
    return Complain(RedactedUrl(options.Archive), problem, 2);
  }
  if (outcome != Transferred::Done) {
    return outcome == Transferred::NoMachine ? Complain(machine, "no such machine", 1)
                                             : Complain(options.NewOwner, "no active token of this name", 1);
  }
  std::cout << machine << " now belongs to "
            << (options.NewOwner == UnclaimedOwner ? std::string("no token (unclaimed)")
                                                   : "token " + TerminalSafe(options.NewOwner))
            << "\n";
  return 0;
}

int DeleteMachine(Archive& archive, const ServerOptions& options) {
  Deleted outcome = Deleted::Done;
  const std::string machine = "machine " + std::to_string(options.Machine);
  if (const std::string problem = archive.DeleteMachine(options.Machine, std::nullopt, outcome); !problem.empty()) {
    return Complain(RedactedUrl(options.Archive), problem, 2);
  }
  if (outcome != Deleted::Done) {
    return Complain(machine, "no such machine", 1);
  }
  std::cout << "deleted " << machine << " and every sweep of it\n";
  return 0;
}

// Each file placed among the archive's machines: the lines the sweep
// prints after publishing, offline. A file that is malformed, tampered
// with or implausible is refused (2, 1 or 1), the others are placed.
int PlaceFiles(const ServerOptions& options) {
  Catalogue catalogue(options.Archive);
  std::string problem;
  if (catalogue.Connection(problem) == nullptr) {
    return Complain(RedactedUrl(options.Archive), problem, 2);
  }
  int status = 0;
  for (const std::string& path : options.Files) {
    std::string text;
    SweepResult result;
    std::vector<std::string> problems;
    if (problem = ReadWholeFile(path, text); !problem.empty()) {
      status = std::max(status, Complain(path, problem, 2));
      continue;
    }
    const FileCheck check = CheckArchivable(text, result, problems);
    if (check != FileCheck::Sound) {
      status = std::max(status, Complain(path, (check == FileCheck::Malformed ? "malformed: " : "tampered: ") +
                                                   problems.front(), check == FileCheck::Malformed ? 2 : 1));
      continue;
    }
    // What the server would refuse with 422 is refused here too.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    if (problems = FindImplausible(result, now.count()); !problems.empty()) {
      status = std::max(status, Complain(path, "implausible: " + problems.front(), 1));
      continue;
    }
    std::vector<Placement> placements;
    if (problem = catalogue.PlaceFile(result, placements); !problem.empty()) {
      return Complain(RedactedUrl(options.Archive), problem, 2);
    }
    std::cout << TerminalSafe(path) << " (" << TerminalSafe(result.Label) << "):\n";
    for (const std::string& line : PlacementLines(placements)) {
      std::cout << "  " << TerminalSafe(line) << "\n";
    }
  }
  return status;
}

std::chrono::steady_clock::duration SteadySeconds(double seconds) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

// What a task of the server's own threads failed at, on standard error.
void TaskFailed(const std::string& task, const std::string& failed) {
  std::cerr << std::string(Program) + ": " + task + ": " + TerminalSafe(failed) + "\n" << std::flush;
}

int ServeArchive(const ServerOptions& options) {
  Catalogue catalogue(options.Archive);
  std::string problem;
  if (catalogue.Connection(problem) == nullptr) {
    return Complain(RedactedUrl(options.Archive), problem, 2);
  }
  catalogue.FleetPeriod(SteadySeconds(options.FleetSeconds));
  Metrics metrics;
  Handler handler(catalogue, metrics, options.Open, options.OpenUploadsPerMinute, options.TrustProxy);
  handler.Deadline(SteadySeconds(options.RequestSeconds));
  handler.LogTo([](const std::string& line) { std::cerr << std::string(Program) + ": " + TerminalSafe(line) + "\n" << std::flush; });
  HttpSettings settings;
  if (problem = SplitListen(options.Listen, settings.Host, settings.Port); !problem.empty()) {
    return Complain(options.Listen, problem, 2);
  }
  settings.Threads = options.Threads != 0 ? options.Threads : std::max(2u, std::thread::hardware_concurrency());
  handler.PlacementsAtOnce(settings.Threads / 2);
  settings.MaxUpload = options.MaxUpload;
  settings.MostWaiting = options.MostWaiting;
  settings.MaxConnections = options.MaxConnections;
  settings.MaxConnectionsPerClient = options.MaxConnectionsPerClient;
  settings.UncappedClient = options.TrustProxy;
  settings.HeaderSeconds = options.HeaderSeconds;
  settings.BodySeconds = options.BodySeconds;
  // The fleet is read again on a thread of its own, so that no request
  // spends a worker on it (with no period, each read asks).
  std::optional<Periodic> fleetReads;
  if (options.FleetSeconds > 0) {
    catalogue.ReadFleetApart();
    fleetReads.emplace(SteadySeconds(options.FleetSeconds), [&catalogue] {
      if (const std::string failed = catalogue.ReadFleetNow(); !failed.empty()) {
        TaskFailed("the fleet", failed);
      }
    });
  }
  // The fleet's steps take every machine's history: found on a thread of their own, never in a request.
  std::optional<Periodic> fleetSteps;
  if (options.FleetStepsSeconds > 0) {
    fleetSteps.emplace(SteadySeconds(options.FleetStepsSeconds), [&catalogue] {
      std::string failed;
      bool found = false;
      Archive* archive = catalogue.Connection(failed);
      if (archive == nullptr || !(failed = archive->FindFleetSteps(found)).empty()) {
        TaskFailed("the fleet's steps", failed);
      }
    });
  }
  problem = Serve(settings, handler, [&](const std::string& address) {
    std::cout << "listening on http://" << address << "/" << (options.Open ? " (open uploads)" : "") << std::endl;
  });
  if (!problem.empty()) {
    return Complain(options.Listen, problem, 2);
  }
  std::cout << "stopped" << std::endl;
  return 0;
}

int Run(int argc, char** argv) {
  ServerOptions options;
  const int status = ParseServerOptions(std::vector<std::string>(argv + 1, argv + argc), options, std::cout, std::cerr);
  if (status >= 0) {
    return status;
  }
  if (options.Command == ServerCommand::Serve) {
    return ServeArchive(options);
  }
  if (options.Command == ServerCommand::Place) {
    return PlaceFiles(options);
  }
  Archive archive;
  if (const std::string problem = archive.Open(options.Archive, OpenMode::CreateIfMissing); !problem.empty()) {
    return Complain(RedactedUrl(options.Archive), problem, 2);
  }
  switch (options.Command) {
    case ServerCommand::TokenAdd:
      return AddToken(archive, options);
    case ServerCommand::TokenList:
      return ListTokens(archive, options);
    case ServerCommand::TokenRevoke:
      return RevokeToken(archive, options);
    case ServerCommand::MachineTransfer:
      return TransferMachine(archive, options);
    case ServerCommand::MachineDelete:
      return DeleteMachine(archive, options);
    case ServerCommand::Serve:
    case ServerCommand::Place:
      break;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& error) {  // out of memory, or a thread that could not start
    std::cerr << Program << ": " << error.what() << "\n";
    return 2;
  }
}
