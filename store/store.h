// SPDX-License-Identifier: MIT
// The archive's database: every sweep imported, in an SQLite file or on a
// PostgreSQL server (engine.h), kept whole through concurrent imports and
// killed ones. Each import is one transaction; a sweep is known by the
// SHA-256 of its file, so importing a file again adds nothing. The schema
// carries its version and is brought up to date on opening, the same
// versions and steps on either engine.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "results/changes.h"
#include "results/history.h"
#include "results/machine_list.h"
#include "results/model.h"

#include "store/engine.h"

// The schema this build writes; older ones are migrated on opening.
inline constexpr int SchemaVersion = 5;

// A machine's noise between sweeps, as the archive keeps it for placements,
// comes from its latest this many sweeps: about a year of weekly sweeps,
// whose spread is told with some 60 degrees of freedom (its 95 % interval
// within about ±18 %), while what an upload recomputes stays bounded
// however long a history grows; and a machine's noise is what it does
// now, not what it did years ago.
inline constexpr size_t NoiseWindow = 64;

enum class OpenMode { CreateIfMissing, Existing };

// Where the archive stands: its generation, how many machines were removed
// whole, and the generation the fleet's steps were last found at (-1: never).
struct ArchiveMarks {
  int64_t Generation = 0;
  int64_t Removals = 0;
  int64_t FleetFound = -1;
};

// What one import did.
enum class Imported {
  Added,        // a new sweep
  Completed,    // a sweep archived before as incomplete, now whole
  AlreadyThere, // a file of these very bytes is archived
  Superseded    // this machine's sweep of that date is archived already, as complete
};

// One machine with its sweeps' count and span.
struct MachineEntry {
  ArchivedMachine Identity;
  size_t Sweeps = 0;
  std::string First, Last;
};

// Which part of the history to read: a machine's label (or its id in the
// archive), a limit, a phase; none means all.
struct HistoryQuery {
  std::optional<std::string> Label;
  std::optional<uint32_t> Limit;
  std::optional<TimedPhase> Phase;
  std::optional<int64_t> MachineId;
};

// A token that may write to the catalogue: its name, when it was made and
// revoked, and how many machines it owns. Only its secret's SHA-256 is kept.
struct TokenEntry {
  int64_t Id = 0;
  std::string Name;
  std::string Sha256;
  std::string Created;
  std::optional<std::string> Revoked;
  size_t Machines = 0;
};

// What an upload did: as an import, or refused because the machine belongs
// to another token (or to one, for an upload without any), or because it
// is unclaimed and a token sent it: no upload gives a machine an owner.
enum class UploadOutcome { Added, Completed, AlreadyThere, Superseded, Forbidden, Unclaimed };

// A machine's latest complete sweep, as a placement reads it: its levels,
// its conditions and processor, and how many sweeps the machine has.
struct LatestSweep {
  int64_t Machine = 0;
  std::string Cpu;
  std::string Sha256;
  std::string Date;
  RunConditions Conditions;
  std::vector<SweepLevel> Levels;
  size_t Sweeps = 0;
  // The total per limit of the machine's complete sweep before it, if any.
  std::map<uint32_t, double> PreviousTotals;
};

// An archived sweep as the catalogue serves it: its file (without its runs
// where they were pruned, and then `RunsPruned` says when), its machine,
// and its levels as they were archived, which a prune keeps.
struct StoredSweep {
  SweepResult Result;
  int64_t Machine = 0;
  std::optional<std::string> RunsPruned;
  std::vector<SweepLevel> Levels;
};

enum class Deleted { Done, NotFound, Forbidden };

// What a transfer did: done, or no such machine, or no active token of that name.
enum class Transferred { Done, NoMachine, NoToken };

// The owner a transfer gives: a token's name, or this, which no upload can claim.
inline constexpr const char* UnclaimedOwner = "unclaimed";

// One checked file of an import, and what its import did.
struct ImportItem {
  const SweepResult* Result = nullptr;
  std::string Sha256;
  std::vector<SweepLevel> Levels;
  Imported Outcome = Imported::Added;
};

class Archive {
 public:
  Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  ~Archive();

  // Opens the archive `where` names: an SQLite file (made when asked and
  // missing) or a postgresql:// connection string; brings its schema up to
  // date. Returns why it cannot ("not a sievebench archive", "corrupt: ..."),
  // or "".
  std::string Open(const std::string& where, OpenMode mode);
  // Whether its connection stands: a server may have gone away, and the
  // archive is then opened anew.
  bool Connected() const;
  EngineKind Kind() const;

  // Whether a file of this digest is archived, and (runsPruned) when its runs were pruned, if they were.
  std::string Holds(const std::string& sha256, bool& held, std::optional<std::string>* runsPruned = nullptr);
  // Which of these files (by SHA-256) the archive holds, in one statement.
  std::string HeldAmong(const std::vector<std::string>& sha256s, std::set<std::string>& held);
  // Imports one checked sweep, its runs and its levels (LevelsOf), in one transaction.
  std::string Add(const SweepResult& result, const std::string& sha256, const std::vector<SweepLevel>& levels,
                  Imported& outcome);
  // Imports checked sweeps in one transaction, as fast as the engine takes
  // their runs; each item's outcome is set. All go in, or none. A machine
  // the import makes is `owner`'s token's, or (none) unclaimed.
  std::string AddAll(std::vector<ImportItem>& items, std::optional<int64_t> owner = std::nullopt);
  // After an import of many sweeps: the database's statistics brought up
  // to date, so that its plans read a machine's sweeps by their index.
  std::string AfterImport();

  std::string Machines(std::vector<MachineEntry>& machines);
  // The machines, their sweeps and series the query names, plus every
  // machine's total series (the fleet's steps need them), ready for BuildHistory.
  std::string HistoryInputs(const HistoryQuery& query, std::vector<ArchivedMachine>& machines,
                            std::vector<std::vector<ArchivedSweep>>& sweeps, std::vector<SeriesInput>& series);
  // One machine's sweeps (with their facts) and every series of its
  // levels, read through the sweeps' index on the machine: the inputs of
  // BuildMachineHistory. Found false where the machine has no sweep.
  std::string MachineHistoryInputs(int64_t machine, ArchivedMachine& identity, std::vector<ArchivedSweep>& sweeps,
                                   std::vector<SeriesInput>& series, bool& found);
  // The fleet's steps found again over every machine's totals (O(sweeps),
  // read as one state of the archive, and written after in a short
  // transaction), unless they were found at the archive's generation
  // already; `found` says whether they were.
  std::string FindFleetSteps(bool& found);
  // The fleet's steps as last found, and the generation they were found at
  // (-1: never).
  std::string KeptFleetSteps(std::vector<KeptFleetStep>& steps, int64_t& foundAt);
  // The sweep of a machine of this label at `date` (whole, or its day
  // "2026-03-02"), as a result file holds it.
  std::string Export(const std::string& label, const std::string& date, SweepResult& result);

  // The catalogue's tokens.
  std::string AddToken(const std::string& name, const std::string& sha256, const std::string& created, bool& taken);
  std::string Tokens(std::vector<TokenEntry>& tokens);
  // The token whose secret's SHA-256 this is, found by its index (its
  // Machines left 0); none where no token has it.
  std::string TokenOf(const std::string& sha256, std::optional<TokenEntry>& token);
  std::string RevokeToken(const std::string& name, const std::string& when, bool& found);

  // An upload: Add, with the machine's owner checked in the same
  // transaction. A token writes the machines it owns, and owns those its
  // uploads make; an upload without one (none) writes only unclaimed ones.
  std::string Upload(const SweepResult& result, const std::string& sha256, const std::vector<SweepLevel>& levels,
                     std::optional<int64_t> token, UploadOutcome& outcome, int64_t& machine);
  // Deletes the sweep of this digest, its runs and its levels, when `token` wrote it.
  std::string DeleteSweep(const std::string& sha256, int64_t token, Deleted& outcome);
  // Deletes a whole machine, every sweep of it included, when `token` owns
  // it, or (none) for an administrator.
  std::string DeleteMachine(int64_t machine, std::optional<int64_t> token, Deleted& outcome);
  // Gives a machine to the active token of this name, or to none
  // (UnclaimedOwner): an administrator's command, whoever owned it,
  // a revoked token included.
  std::string TransferMachine(int64_t machine, const std::string& owner, Transferred& outcome);
  // The id of the active token of this name, if there is one.
  std::string ActiveToken(const std::string& name, std::optional<int64_t>& id);

  std::string CatalogueMachines(std::vector<CatalogueMachine>& machines);
  // A page of the machines with sweeps: those the query finds, in its
  // order, after its cursor, at most `limit` of them; `more` says whether
  // another page follows. Read through the order's index from the cursor:
  // a page costs its own rows, and a search that few machines match reads
  // on until it has found them (the whole list at most).
  std::string MachinesPage(const MachineQuery& query, size_t limit, std::vector<CatalogueMachine>& machines,
                           bool& more);
  // One machine as CatalogueMachines lists it, by its id; none where it has no sweep.
  std::string CatalogueMachineOf(int64_t id, std::optional<CatalogueMachine>& machine);
  // The archived sweep of this digest, whole, with its machine and its
  // levels as archived; found false where there is none.
  std::string SweepOf(const std::string& sha256, StoredSweep& sweep, bool& found);
  // Drops the runs of every sweep dated before `before`, keeping its levels
  // (so every history and placement stays as it was), and marks each as
  // pruned `when`; `pruned` counts them. In transactions of a bounded
  // number of sweeps, so that uploads go on between them.
  std::string PruneRuns(const std::string& before, const std::string& when, size_t& pruned);
  // The id of the machine of this identity, if archived.
  std::string MachineOf(const ArchivedMachine& identity, std::optional<int64_t>& id);
  // Every machine's latest complete sweep, with its previous one's totals;
  // with `changedAfter`, only of the machines written since that
  // generation (found by their index).
  std::string LatestSweeps(std::vector<LatestSweep>& latest, std::optional<int64_t> changedAfter = std::nullopt);
  // The machines written since that generation, whether they still have a
  // complete sweep or not, found by their index.
  std::string ChangedMachines(int64_t changedAfter, std::vector<int64_t>& machines);
  // One machine's level series (limit, phase), its sweeps in date order,
  // and a mark that changes whenever its sweeps do (their count and newest id).
  std::string MachineSeries(int64_t machine, std::vector<SeriesInput>& series, std::string& mark);
  // The same for many machines, read as one state of the archive.
  struct MachineLevels {
    std::string Mark;
    std::vector<SeriesInput> Series;
  };
  std::string MachinesSeries(const std::vector<int64_t>& machines, std::map<int64_t, MachineLevels>& levels);
  // Each machine's noise between sweeps per limit and phase, as it was made
  // when its sweeps were last written, and the mark of those sweeps; of one
  // machine, or (none) of every machine.
  struct MachineNoise {
    std::string Mark;
    std::map<std::pair<uint32_t, TimedPhase>, SeriesNoise> Series;
  };
  std::string StoredNoise(std::optional<int64_t> machine, std::map<int64_t, MachineNoise>& noise,
                          std::optional<int64_t> changedAfter = std::nullopt);
  // Each machine's mark, as MachineSeries gives it.
  std::string MachineMarks(std::vector<std::pair<int64_t, std::string>>& marks);

  // The generation, a number every write of sweeps (an import, an upload,
  // a delete) advances, so that what was read at one holds until it moves;
  // with the count of machines removed whole (which a reader of the
  // machines changed since a generation cannot see) and the generation the
  // fleet's steps were last found at.
  std::string Marks(ArchiveMarks& marks);

  // "" when the archive takes a write, or why not: a write is made and
  // rolled back (a read-only file or role, a full disk's journal).
  std::string TryWrite();

  // The schema's version as stored: SchemaVersion once opened.
  int StoredVersion();

  // Copies every table of this archive, ids and tokens included, into
  // `target`, which must hold nothing yet: lossless, in one transaction.
  std::string CopyTo(Archive& target);
  // Every row of every table, in order, as text: two archives that hold
  // the same give the same, whichever their engines.
  std::string Dump();

  // The engine, for the tests' own statements.
  Engine& Database() { return *engine_; }

 private:
  std::string Migrate();
  class Pending;
  // After sweeps of `machines` were written: their pending rows in, their
  // noise made again, and the archive's generation advanced.
  std::string Written(Pending& pending, const std::set<int64_t>& machines);
  // One sweep into the open transaction; with `owned`, the machine's owner
  // is checked against `token` first.
  std::string InsertOne(const SweepResult& result, const std::string& sha256, const std::vector<SweepLevel>& levels,
                        std::optional<int64_t> token, bool owned, Pending& pending, UploadOutcome& outcome,
                        int64_t& machine);
  // A batch of new sweeps into the open transaction in a few statements;
  // `inserted` false (nothing inserted) where one of them meets an
  // earlier sweep of its machine and date, or another of the batch.
  std::string InsertNew(std::vector<ImportItem>& items, std::optional<int64_t> owner, Pending& pending,
                        std::set<int64_t>& written, bool& inserted);
  std::unique_ptr<Engine> engine_;
};
