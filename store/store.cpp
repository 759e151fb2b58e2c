// SPDX-License-Identifier: MIT
// The archive opened and brought up to date: the engine it names, its
// schema migrated in one transaction, and what every write of sweeps does
// last (its read models made again, its generation advanced). Each of the
// archive's resources has its own room: sweeps.cpp, machines.cpp,
// tokens.cpp, levels.cpp, history.cpp. Every statement's result is
// checked, and a failure becomes the one message its caller reports.
#include "store/store.h"

#include "store/read_models.h"
#include "store/rows.h"
#include "store/schema.h"
#include "store/transaction.h"

std::string AdvanceGeneration(Engine& engine) {
  return engine.Prepare("UPDATE generation SET value = value + 1")->Done() ? "" : engine.Failure();
}

Archive::Archive() = default;
Archive::~Archive() = default;

bool Archive::Connected() const {
  return engine_ && engine_->Connected();
}

EngineKind Archive::Kind() const {
  return engine_ ? engine_->Kind() : EngineKind::Sqlite;
}

int Archive::StoredVersion() {
  int version = -1;
  bool foreign = false;
  return engine_ && engine_->ReadVersion(version, foreign).empty() && !foreign ? version : -1;
}

std::string Archive::Open(const std::string& where, OpenMode mode) {
  std::string problem;
  engine_ = OpenEngine(where, mode == OpenMode::CreateIfMissing, problem);
  if (!engine_) {
    return problem;
  }
  // A server's database is there before any archive is: only a command
  // that may make one makes it there.
  int version = 0;
  bool foreign = false;
  if (engine_->Kind() == EngineKind::Postgres && mode == OpenMode::Existing &&
      engine_->ReadVersion(version, foreign).empty() && version == 0 && !foreign) {
    return "holds no archive yet (sievebench-archive add makes one)";
  }
  return Migrate();
}

// Up to date: nothing is written, and a reader never waits for a writer.
// Otherwise the version is read again inside the transaction, where no
// other import can be migrating the same archive.
std::string Archive::Migrate() {
  int version = 0;
  bool foreign = false;
  if (std::string problem = engine_->ReadVersion(version, foreign); !problem.empty() || foreign) {
    return foreign ? "not a sievebench archive (another program's database)" : problem;
  }
  if (version == SchemaVersion) {
    return "";
  }
  Transaction transaction(*engine_, true);
  if (!transaction.Problem().empty()) {
    return transaction.Problem();
  }
  if (std::string problem = engine_->ReadVersion(version, foreign); !problem.empty() || foreign) {
    return foreign ? "not a sievebench archive (a database of other tables)" : problem;
  }
  if (version > SchemaVersion) {
    return "the archive's schema is version " + std::to_string(version) + ", newer than this program's " +
           std::to_string(SchemaVersion) + ": use a newer sievebench-archive";
  }
  if (version == SchemaVersion) {
    return "";
  }
  for (int next = version + 1; next <= SchemaVersion; ++next) {
    if (std::string problem = engine_->Run(SchemaStep(engine_->Kind(), next)); !problem.empty()) {
      return problem;
    }
    // What a version adds is made for what an older archive holds: the
    // levels of its sweeps, then each machine's noise, then what the
    // catalogue reads of each machine.
    if (std::string problem = version == 0   ? ""
                              : next == 2    ? AddLevels(*engine_)
                              : next == 3    ? AddNoise(*engine_)
                              : next == 4    ? AddMachineSummaries(*engine_)
                                             : "";
        !problem.empty()) {
      return problem;
    }
  }
  if (std::string problem = engine_->WriteVersion(SchemaVersion); !problem.empty()) {
    return problem;
  }
  return transaction.Commit();
}

std::string Archive::AfterImport() {
  return engine_->Analyze();
}

std::string Archive::Written(Pending& pending, const std::set<int64_t>& machines) {
  if (std::string problem = pending.Flush(*engine_); !problem.empty() || machines.empty()) {
    return problem;
  }
  if (std::string problem = RefreshNoise(*engine_, machines); !problem.empty()) {
    return problem;
  }
  if (std::string problem = AdvanceGeneration(*engine_); !problem.empty()) {
    return problem;
  }
  for (const int64_t machine : machines) {
    if (std::string problem = RefreshMachine(*engine_, machine); !problem.empty()) {
      return problem;
    }
    if (std::string problem = MarkChanged(*engine_, machine); !problem.empty()) {
      return problem;
    }
  }
  return "";
}

std::string Archive::Marks(ArchiveMarks& marks) {
  const auto select = engine_->Prepare("SELECT value, removals, fleet_found FROM generation");
  if (select->Step() != StepResult::Row) {
    return engine_->Failure();
  }
  marks = {select->Integer(0), select->Integer(1), select->Integer(2)};
  select->Reset();
  return "";
}

std::string Archive::TryWrite() {
  Transaction transaction(*engine_, true);  // rolled back: nothing changes
  if (!transaction.Problem().empty()) {
    return transaction.Problem();
  }
  return engine_->Prepare("UPDATE generation SET value = value")->Done() ? "" : engine_->Failure();
}
