// SPDX-License-Identifier: MIT
// The server's options through CLI11, each subcommand with its own.
#include "server/options.h"

#include <boost/asio/ip/address.hpp>

#include "cli/command_line.h"
#include "store/store.h"

// The split is at the last colon, so an IPv6 address keeps its own colons: "[::1]:8080" gives host
// "::1" and port 8080. A missing colon, an empty host (colon first) or an empty port is refused
// before anything is written. A bad port is refused after `host` is already set, and `port` is
// left as it was.
std::string SplitListen(const std::string& listen, std::string& host, uint16_t& port) {
  const size_t colon = listen.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == listen.size()) {
    return "--listen: '" + listen + "' is not HOST:PORT";
  }
  host = listen.substr(0, colon);
  // Brackets are stripped only as a pair. `host` cannot be empty here because the colon is not at
  // position 0.
  if (host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const std::string digits = listen.substr(colon + 1);
  // The length and digit checks run before stoul. So stoul never sees a sign, a space or more than
  // five digits, and it cannot throw. "99999" passes both checks and is then refused by the 65535
  // bound.
  if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos || std::stoul(digits) > 65535) {
    return "--listen: '" + digits + "' is not a port from 0 to 65535";
  }
  port = static_cast<uint16_t>(std::stoul(digits));
  return "";
}

// Every subcommand writes into the same `options`, so fields such as Archive and TokenName are
// shared by the commands that take them. Only the subcommand that was parsed gives them meaning.
int ParseServerOptions(const std::vector<std::string>& arguments, ServerOptions& options, std::ostream& out,
                       std::ostream& err) {
  CLI::App app("A catalogue of sievebench sweeps over HTTP: uploads, histories, placements and pages.",
               "sievebench-server");
  // Exactly one top-level command must be given. The token and machine groups each require one of
  // their own, too.
  app.require_subcommand(1);
  CLI::App* serve = app.add_subcommand("serve", "serve the archive over HTTP/1.1");
  serve->add_option("--archive", options.Archive,
                    "the archive: an SQLite file (made when missing) or a postgresql://... connection string")
      ->required();
  serve->add_option("--listen", options.Listen, "HOST:PORT to listen on")->capture_default_str();
  serve->add_flag("--open", options.Open, "take uploads without a token, into unclaimed machines (and making them), rate-limited");
  serve->add_option("--max-upload", options.MaxUpload, "the largest body taken, in bytes")
      ->check(CLI::Range(uint64_t{1024}, uint64_t{1} << 30))
      ->capture_default_str();
  // There is no captured default, because 0 stands for a count derived from the cores.
  serve->add_option("--threads", options.Threads,
                    "threads for connections, as many for requests' work, and half as many for the work that "
                    "writes the archive (default: one per core, at least 2)")
      ->check(CLI::Range(1u, 256u));
  serve->add_option("--open-uploads-per-minute", options.OpenUploadsPerMinute,
                    "with --open: uploads without a token per client address and minute")
      ->check(CLI::Range(0.1, 1e6))
      ->capture_default_str();
  serve->add_option("--max-waiting", options.MostWaiting,
                    "requests waiting for a worker thread; one more is answered 503 with Retry-After")
      ->check(CLI::Range(size_t{1}, size_t{100000}))
      ->capture_default_str();
  serve->add_option("--max-connections", options.MaxConnections, "connections held at once")
      ->check(CLI::Range(16u, 1000000u))
      ->capture_default_str();
  serve->add_option("--max-connections-per-client", options.MaxConnectionsPerClient,
                    "connections held at once from one client (an IPv4 address or IPv6 /64; the trusted proxy aside)")
      ->check(CLI::Range(1u, 1000000u))
      ->capture_default_str();
  // The validator follows CLI11's rule: an empty string accepts, and any other text is the error
  // shown. It runs only when --trust-proxy is given, so the empty default is never checked.
  serve->add_option("--trust-proxy", options.TrustProxy,
                    "the address of the proxy in front: its requests' X-Forwarded-For names their client")
      ->check(CLI::Validator(
          [](const std::string& address) {
            boost::system::error_code error;
            boost::asio::ip::make_address(address, error);
            return error ? "'" + address + "' is not an IP address" : std::string();
          },
          "ADDRESS"));
  serve->add_option("--header-timeout", options.HeaderSeconds, "seconds a client has to send a request's head")
      ->check(CLI::Range(0.1, 3600.0))
      ->capture_default_str();
  serve->add_option("--body-timeout", options.BodySeconds, "seconds a client has to send a request's body")
      ->check(CLI::Range(0.1, 3600.0))
      ->capture_default_str();
  serve->add_option("--request-timeout", options.RequestSeconds,
                    "seconds a request has from when it was read: one that waited longer for a worker, or whose "
                    "database statements run past it, is answered 503")
      ->check(CLI::Range(0.1, 3600.0))
      ->capture_default_str();
  serve->add_option("--fleet-period", options.FleetSeconds,
                    "seconds the fleet that placements and the fleet's pages read stands before the archive is asked "
                    "whether it changed, on a thread of its own: they are at most this far (and one read) behind it; "
                    "0 asks at every read, in the request")
      ->check(CLI::Range(0.0, 3600.0))
      ->capture_default_str();
  serve->add_option("--fleet-steps-period", options.FleetStepsSeconds,
                    "seconds between two findings of the fleet's steps over every machine's history (on a thread "
                    "of their own, at start and then only once the archive moved): machine pages show them as last "
                    "found; 0 never finds them (sievebench-archive add does, after an import)")
      ->check(CLI::Range(0.0, 86400.0))
      ->capture_default_str();

  CLI::App* token = app.add_subcommand("token", "the tokens that may write to the archive");
  token->require_subcommand(1);
  CLI::App* add = token->add_subcommand("add", "make a token and print it, once; only its SHA-256 is kept");
  add->add_option("name", options.TokenName, "the token's name")->required();
  add->add_option("--archive", options.Archive, "the archive")->required();
  CLI::App* list = token->add_subcommand("list", "the tokens: name, made, revoked, machines owned");
  list->add_option("--archive", options.Archive, "the archive")->required();
  CLI::App* revoke = token->add_subcommand("revoke", "revoke a token: it is refused from now on");
  revoke->add_option("name", options.TokenName, "the token's name")->required();
  revoke->add_option("--archive", options.Archive, "the archive")->required();

  CLI::App* machine = app.add_subcommand("machine", "an administrator's commands for one machine");
  machine->require_subcommand(1);
  CLI::App* transfer = machine->add_subcommand(
      "transfer", "give a machine to another token, or to none (--to unclaimed), whoever owned it; the only way a "
                  "machine changes owner");
  CLI::App* remove = machine->add_subcommand("delete", "delete a machine and every sweep of it");
  // Transfer and delete share the positional id and --archive. The id must be 1 or more, so the
  // default 0 can never reach them.
  for (CLI::App* command : {transfer, remove}) {
    command->add_option("id", options.Machine, "the machine's id, as its page and the API give it")
        ->required()
        ->check(CLI::Range(int64_t{1}, int64_t{INT64_MAX}));
    command->add_option("--archive", options.Archive, "the archive")->required();
  }
  transfer->add_option("--to", options.NewOwner, "an active token's name, or unclaimed")->required();

  CLI::App* place = app.add_subcommand("place", "place result files among the archive's machines, as a server would");
  place->add_option("file", options.Files, "result files")->required();
  place->add_option("--archive", options.Archive, "the archive")->required();

  // A status of 0 or more (help, version, or a parse error already reported) ends the parse here,
  // before any of the checks below.
  const int status = ParseCommandLine(app, arguments, out, err);
  if (status >= 0) {
    return status;
  }
  // The leaves are tested first. Since every level requires a subcommand, a parse where none of
  // them ran can only be serve.
  options.Command = add->parsed()      ? ServerCommand::TokenAdd
                    : list->parsed()   ? ServerCommand::TokenList
                    : revoke->parsed() ? ServerCommand::TokenRevoke
                    : place->parsed()    ? ServerCommand::Place
                    : transfer->parsed() ? ServerCommand::MachineTransfer
                    : remove->parsed()   ? ServerCommand::MachineDelete
                                         : ServerCommand::Serve;
  std::string host;
  uint16_t port = 0;
  if (const std::string problem = SplitListen(options.Listen, host, port); !problem.empty()) {
    err << "sievebench-server: " << problem << "\n(see sievebench-server serve --help)\n";
    return 2;
  }
  // The name's length is checked only for add and revoke, the two commands that take one. An
  // explicitly empty argument passes CLI11's required check and is caught here.
  if ((options.Command == ServerCommand::TokenAdd || options.Command == ServerCommand::TokenRevoke) &&
      (options.TokenName.empty() || options.TokenName.size() > 64)) {
    err << "sievebench-server: a token's name is 1 to 64 characters\n";
    return 2;
  }
  // The reserved name is refused only when making a token. A revoke of that name goes on to the
  // archive.
  if (options.Command == ServerCommand::TokenAdd && options.TokenName == UnclaimedOwner) {
    err << "sievebench-server: '" << UnclaimedOwner << "' names no token: it is what a machine without an owner is\n";
    return 2;
  }
  // -1 tells the caller that the options are complete and the command should run.
  return -1;
}
