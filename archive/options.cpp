// SPDX-License-Identifier: MIT
// CLI11 subcommands, one per job; what they mean is main's business.
#include "archive/options.h"

#include "cli/command_line.h"

namespace {

// Every subcommand but copy takes the archive this way, as a required positional argument; the
// option is returned so a caller can add more rules to it.
CLI::Option* AddDatabase(CLI::App& command, ArchiveOptions& options) {
  return command.add_option("database", options.Database,
                            "the archive: an SQLite file, or a PostgreSQL server's postgresql://... connection string")
      ->required();
}

void AddMachine(CLI::App& command, ArchiveOptions& options) {
  command.add_option("--machine", options.Machine, "only the machine of this label");
}

// The range check refuses a p-value threshold outside 1e-9 to 0.5, and capture_default_str puts
// the field's value at the time of this call, the ChangeAlpha default, into the help text.
void AddAlpha(CLI::App& command, ArchiveOptions& options) {
  command.add_option("--alpha", options.Alpha, "a step is called when its p-value is below this")
      ->check(CLI::Range(1e-9, 0.5))
      ->capture_default_str();
}

// The phase is bound to a caller's string rather than to options.Phase, because only after parsing
// is the text turned into a TimedPhase; IsMember keeps it to the four names listed.
void AddHistory(CLI::App& app, ArchiveOptions& options, std::string& phase) {
  CLI::App* history = app.add_subcommand("history", "each sweep's median per limit and phase over time, with the "
                                                    "steps found in them and the fleet's");
  AddDatabase(*history, options);
  AddMachine(*history, options);
  history->add_option("--limit", options.Limit, "only this limit");
  history->add_option("--phase", phase, "only this phase")
      ->check(CLI::IsMember({"init", "sieve", "count", "total"}));
  history->add_option("--json", options.JsonPath, "the history as JSON (sievebench-history/1)");
  history->add_option("--markdown", options.MarkdownPath, "the history as Markdown");
  history->add_option("--html", options.HtmlPath, "the history as one self-contained page, charts inline");
  AddAlpha(*history, options);
  // Each subcommand records itself in Command through its callback, which CLI11 runs only for the
  // subcommand actually given.
  history->callback([&options] { options.Command = ArchiveCommand::History; });
}

void AddOthers(CLI::App& app, ArchiveOptions& options) {
  CLI::App* add = app.add_subcommand("add", "import result files; a file archived already adds nothing");
  AddDatabase(*add, options);
  CLI::Option* files = add->add_option("files", options.Files, "result files (sievebench-sweep --json)");
  CLI::Option* filesFrom =
      add->add_option("--files-from", options.FilesFrom,
                      "result files listed in this file, one a line (- for standard input): a million files in "
                      "one import, whose fleet's steps are then found once");
  // With --check-writable, giving result files or --files-from as well is a parse error, since the
  // flag adds nothing.
  add->add_flag("--check-writable", options.CheckWritable,
                "add nothing: make sure the archive takes a write, making it where it is missing (how a sweep "
                "with --archive checks it before its first run)")
      ->excludes(files)
      ->excludes(filesFrom);
  // The exclusion is looked up by the option's name, so --check-writable has to be declared above
  // this line for the lookup to find it.
  add->add_option("--owner", options.Owner,
                  "the catalogue token (by name) that owns each machine this import makes; without it they are "
                  "unclaimed, and no upload can claim them")
      ->excludes("--check-writable");
  add->callback([&options] { options.Command = ArchiveCommand::Add; });

  CLI::App* machines = app.add_subcommand("machines", "one line per machine: its sweeps and their first and last date");
  AddDatabase(*machines, options);
  machines->add_option("--json", options.JsonPath, "the machines as JSON");
  machines->callback([&options] { options.Command = ArchiveCommand::Machines; });

  CLI::App* check = app.add_subcommand("check", "exit with 3 when a machine's latest level is significantly "
                                                "slower than its level before by more than a gate");
  AddDatabase(*check, options);
  // Zero is allowed: main calls a step slower than the gate when its percent exceeds it, so a gate
  // of 0 trips on any significant slowdown.
  check->add_option("--fail-slower", options.FailSlowerPercent, "the gate, in percent")
      ->required()
      ->check(CLI::NonNegativeNumber);
  AddMachine(*check, options);
  AddAlpha(*check, options);
  check->callback([&options] { options.Command = ArchiveCommand::Check; });

  CLI::App* noise = app.add_subcommand("noise", "a machine's noise between sweeps per limit and phase, as JSON on "
                                                "standard output (sievebench-noise/1), as its steps are tested");
  AddDatabase(*noise, options);
  // noise and export declare --machine themselves, not through AddMachine, because for them a
  // machine is required rather than a filter.
  noise->add_option("--machine", options.Machine, "the machine's label")->required();
  noise->add_option("--cpu", options.Cpu, "only the machine of this processor");
  noise->add_option("--cores", options.Cores, "only the machine of this many cores");
  noise->add_option("--arch", options.Arch, "only the machine of this architecture");
  AddAlpha(*noise, options);
  noise->callback([&options] { options.Command = ArchiveCommand::Noise; });

  CLI::App* exported = app.add_subcommand("export", "write one sweep back as a result file");
  AddDatabase(*exported, options);
  exported->add_option("--machine", options.Machine, "the machine's label")->required();
  // The date is kept as text; matching it against a whole date or a day is up to the archive's
  // Export.
  exported->add_option("--date", options.Date, "the sweep's date, whole or its day (2026-03-02)")->required();
  exported->add_option("-o,--output", options.OutputPath, "the file to write (default: standard output)");
  exported->callback([&options] { options.Command = ArchiveCommand::Export; });

  CLI::App* copy = app.add_subcommand("copy", "copy a whole archive, tokens included, into a new one, on either "
                                              "engine (SQLite to PostgreSQL, or back)");
  // The source goes into Database, like every other subcommand's archive, so Run opens it in
  // Existing mode before Copy opens the target.
  copy->add_option("from", options.Database, "the archive copied")->required();
  copy->add_option("to", options.CopyTarget, "the new archive: an SQLite file, or a database that holds nothing yet")
      ->required();
  copy->callback([&options] { options.Command = ArchiveCommand::Copy; });

  CLI::App* prune = app.add_subcommand("prune", "drop the runs of old sweeps, keeping their levels: every history, "
                                                "check and placement stays as it was; their files can no longer be "
                                                "exported or served");
  AddDatabase(*prune, options);
  // Zero days is refused, so a prune always spares the sweeps dated within the last day.
  prune->add_option("--runs-older-than", options.RunsOlderThanDays,
                    "days: the sweeps dated more than this many days ago lose their runs")
      ->required()
      ->check(CLI::Range(1u, 1000000u));
  prune->callback([&options] { options.Command = ArchiveCommand::Prune; });
}

}  // namespace

int ParseArchiveOptions(const std::vector<std::string>& arguments, ArchiveOptions& options, std::ostream& out,
                        std::ostream& err) {
  // The second argument is the program's description and the third the name shown in help and
  // messages.
  CLI::App app("Keeps every sweep of every machine in one SQLite file or PostgreSQL database, and finds when a\n"
               "machine's times changed: steps that stand out of the noise between its sweeps, and the fleet's steps.",
               "sievebench-archive");
  // Exactly one subcommand must be given, so a run without one ends in ParseCommandLine with its
  // status.
  app.require_subcommand(1);
  // The phase text lives here because the history option holds a reference to it until parsing has
  // finished.
  std::string phase;
  AddOthers(app, options);
  AddHistory(app, options, phase);
  // A non-negative status means parsing ended the run, after --help, --version or a mistake, and
  // it is passed straight back.
  const int status = ParseCommandLine(app, arguments, out, err);
  if (status >= 0) {
    return status;
  }
  // CLI11 can't require one of three different options, so add is checked here: "add archive.db"
  // with no files, no list and no flag ends with this message and status 2.
  if (options.Command == ArchiveCommand::Add && options.Files.empty() && !options.FilesFrom && !options.CheckWritable) {
    err << "sievebench-archive: add needs result files, --files-from or --check-writable\n(see sievebench-archive "
           "--help)\n";
    return 2;
  }
  // The conversion happens after parsing for every subcommand, as the string is filled only then;
  // -1 tells the caller to go on.
  options.Phase = PhaseNamed(phase);
  return -1;
}
