// SPDX-License-Identifier: MIT
// PostgreSQL's side spells SQLite's INTEGER (64 bits there) as BIGINT, its
// REAL as DOUBLE PRECISION, and its row ids as identity columns; its texts
// compare byte by byte (COLLATE "C"), as SQLite's do, so that both order
// labels and dates alike.
#include "store/schema.h"

#include "store/store.h"

namespace {

const char* const SqliteSteps[] = {
    // 1: machines, sweeps and their runs.
    R"(
CREATE TABLE machines(
  id INTEGER PRIMARY KEY,
  label TEXT NOT NULL, cpu TEXT NOT NULL, cores INTEGER NOT NULL, arch TEXT NOT NULL,
  UNIQUE(label, cpu, cores, arch));
CREATE TABLE sweeps(
  id INTEGER PRIMARY KEY,
  machine INTEGER NOT NULL REFERENCES machines(id),
  sha256 TEXT NOT NULL UNIQUE,
  date TEXT NOT NULL,
  complete INTEGER NOT NULL,
  header TEXT NOT NULL);
CREATE INDEX sweeps_by_machine ON sweeps(machine, date);
CREATE TABLE runs(
  sweep INTEGER NOT NULL REFERENCES sweeps(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  lim INTEGER NOT NULL, run INTEGER NOT NULL, warmup INTEGER NOT NULL,
  round INTEGER NOT NULL, sequence INTEGER NOT NULL, variant TEXT NOT NULL,
  parsed INTEGER NOT NULL, init_ms INTEGER, sieve_ms INTEGER, count_ms INTEGER, total_ms INTEGER,
  primes INTEGER, loop_counter INTEGER,
  valid INTEGER NOT NULL, outlier INTEGER NOT NULL, problems TEXT NOT NULL,
  PRIMARY KEY(sweep, position)) WITHOUT ROWID;
)",
    // 2: each sweep's level per limit and phase, so a history reads
    // thousands of sweeps without their millions of runs.
    R"(
CREATE TABLE levels(
  sweep INTEGER NOT NULL REFERENCES sweeps(id) ON DELETE CASCADE,
  lim INTEGER NOT NULL, phase INTEGER NOT NULL,
  runs INTEGER NOT NULL, median_ms REAL NOT NULL, ci_low_ms REAL, ci_high_ms REAL,
  halves REAL, resolution_ms REAL NOT NULL,
  PRIMARY KEY(sweep, lim, phase)) WITHOUT ROWID;
)",
    // 3: the catalogue's tokens (only their secrets' SHA-256), each
    // machine's owner, the token that wrote each sweep, a generation that
    // every write of sweeps advances, so that what was read can be kept
    // until the archive changes, and each machine's noise between sweeps
    // per series, as its steps are tested, made again whenever its sweeps
    // change (noise_mark says at which of them), so that a placement
    // among every machine reads it instead of finding every machine's steps.
    R"(
CREATE TABLE generation(value INTEGER NOT NULL);
INSERT INTO generation VALUES (0);
CREATE TABLE tokens(
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  sha256 TEXT NOT NULL UNIQUE,
  created TEXT NOT NULL,
  revoked TEXT);
ALTER TABLE machines ADD COLUMN owner INTEGER REFERENCES tokens(id);
ALTER TABLE sweeps ADD COLUMN token INTEGER REFERENCES tokens(id);
ALTER TABLE machines ADD COLUMN noise_mark TEXT;
CREATE TABLE noise(
  machine INTEGER NOT NULL REFERENCES machines(id),
  lim INTEGER NOT NULL, phase INTEGER NOT NULL,
  log_spread REAL NOT NULL, degrees REAL NOT NULL, source INTEGER NOT NULL,
  PRIMARY KEY(machine, lim, phase)) WITHOUT ROWID;
)",
    // 4: what the catalogue's pages and placements read of each machine,
    // kept beside it and brought up to date by every write of its sweeps:
    // its sweeps' count, its first and last dates and its latest complete
    // sweep, so that no page counts or groups every sweep; and the owners'
    // index, so that no token's machines are counted by a scan.
    R"(
ALTER TABLE machines ADD COLUMN sweeps INTEGER NOT NULL DEFAULT 0;
ALTER TABLE machines ADD COLUMN first_date TEXT;
ALTER TABLE machines ADD COLUMN last_date TEXT;
ALTER TABLE machines ADD COLUMN latest INTEGER;
CREATE INDEX machines_by_owner ON machines(owner);
CREATE INDEX sweeps_by_latest ON sweeps(machine, complete, date, id);
)",
    // 5: when each machine last changed (the generation of its last
    // write: its sweeps, or its owner), indexed, so that a reader that
    // holds the catalogue as of one generation reads again only the
    // machines written since, and a page can be kept under its machine's
    // own version; a count of machines removed whole, which such a reader
    // cannot see among the changed; when a sweep's runs were pruned; and
    // one index for each order the catalogue lists its machines in, so
    // that a page of them reads its own rows from where the last one ended;
    // and the fleet's steps as last found over every machine's history
    // (at the generation fleet_found), so that a machine's page reads its
    // own sweeps and these instead of every machine's.
    R"(
CREATE TABLE fleet_steps(id INTEGER PRIMARY KEY, date TEXT NOT NULL, change_percent REAL NOT NULL);
CREATE TABLE fleet_step_machines(
  step INTEGER NOT NULL REFERENCES fleet_steps(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  label TEXT NOT NULL, cpu TEXT NOT NULL, cores INTEGER NOT NULL, arch TEXT NOT NULL,
  PRIMARY KEY(step, position)) WITHOUT ROWID;
ALTER TABLE machines ADD COLUMN changed INTEGER NOT NULL DEFAULT 0;
CREATE INDEX machines_by_changed ON machines(changed);
CREATE INDEX machines_by_label ON machines(label, id);
CREATE INDEX machines_by_cpu ON machines(cpu, label, id);
CREATE INDEX machines_by_cores ON machines(cores, label, id);
CREATE INDEX machines_by_arch ON machines(arch, label, id);
CREATE INDEX machines_by_sweeps ON machines(sweeps, label, id);
CREATE INDEX machines_by_last ON machines(last_date, label, id);
ALTER TABLE generation ADD COLUMN removals INTEGER NOT NULL DEFAULT 0;
ALTER TABLE generation ADD COLUMN fleet_found INTEGER NOT NULL DEFAULT -1;
ALTER TABLE sweeps ADD COLUMN runs_pruned TEXT;
UPDATE machines SET changed = (SELECT value FROM generation);
)",
};

const char* const PostgresSteps[] = {
    R"(
CREATE TABLE machines(
  id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  label TEXT COLLATE "C" NOT NULL, cpu TEXT COLLATE "C" NOT NULL, cores BIGINT NOT NULL, arch TEXT COLLATE "C" NOT NULL,
  UNIQUE(label, cpu, cores, arch));
CREATE TABLE sweeps(
  id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  machine BIGINT NOT NULL REFERENCES machines(id),
  sha256 TEXT COLLATE "C" NOT NULL UNIQUE,
  date TEXT COLLATE "C" NOT NULL,
  complete BIGINT NOT NULL,
  header TEXT COLLATE "C" NOT NULL);
CREATE INDEX sweeps_by_machine ON sweeps(machine, date);
CREATE TABLE runs(
  sweep BIGINT NOT NULL REFERENCES sweeps(id) ON DELETE CASCADE,
  position BIGINT NOT NULL,
  lim BIGINT NOT NULL, run BIGINT NOT NULL, warmup BIGINT NOT NULL,
  round BIGINT NOT NULL, sequence BIGINT NOT NULL, variant TEXT COLLATE "C" NOT NULL,
  parsed BIGINT NOT NULL, init_ms BIGINT, sieve_ms BIGINT, count_ms BIGINT, total_ms BIGINT,
  primes BIGINT, loop_counter BIGINT,
  valid BIGINT NOT NULL, outlier BIGINT NOT NULL, problems TEXT COLLATE "C" NOT NULL,
  PRIMARY KEY(sweep, position));
)",
    R"(
CREATE TABLE levels(
  sweep BIGINT NOT NULL REFERENCES sweeps(id) ON DELETE CASCADE,
  lim BIGINT NOT NULL, phase BIGINT NOT NULL,
  runs BIGINT NOT NULL, median_ms DOUBLE PRECISION NOT NULL, ci_low_ms DOUBLE PRECISION,
  ci_high_ms DOUBLE PRECISION, halves DOUBLE PRECISION, resolution_ms DOUBLE PRECISION NOT NULL,
  PRIMARY KEY(sweep, lim, phase));
)",
    R"(
CREATE TABLE generation(value BIGINT NOT NULL);
INSERT INTO generation VALUES (0);
CREATE TABLE tokens(
  id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  name TEXT COLLATE "C" NOT NULL UNIQUE,
  sha256 TEXT COLLATE "C" NOT NULL UNIQUE,
  created TEXT COLLATE "C" NOT NULL,
  revoked TEXT COLLATE "C");
ALTER TABLE machines ADD COLUMN owner BIGINT REFERENCES tokens(id);
ALTER TABLE sweeps ADD COLUMN token BIGINT REFERENCES tokens(id);
ALTER TABLE machines ADD COLUMN noise_mark TEXT COLLATE "C";
CREATE TABLE noise(
  machine BIGINT NOT NULL REFERENCES machines(id),
  lim BIGINT NOT NULL, phase BIGINT NOT NULL,
  log_spread DOUBLE PRECISION NOT NULL, degrees DOUBLE PRECISION NOT NULL, source BIGINT NOT NULL,
  PRIMARY KEY(machine, lim, phase));
)",
    R"(
ALTER TABLE machines ADD COLUMN sweeps BIGINT NOT NULL DEFAULT 0;
ALTER TABLE machines ADD COLUMN first_date TEXT COLLATE "C";
ALTER TABLE machines ADD COLUMN last_date TEXT COLLATE "C";
ALTER TABLE machines ADD COLUMN latest BIGINT;
CREATE INDEX machines_by_owner ON machines(owner);
CREATE INDEX sweeps_by_latest ON sweeps(machine, complete, date, id);
)",
    R"(
CREATE TABLE fleet_steps(id BIGINT PRIMARY KEY, date TEXT COLLATE "C" NOT NULL,
  change_percent DOUBLE PRECISION NOT NULL);
CREATE TABLE fleet_step_machines(
  step BIGINT NOT NULL REFERENCES fleet_steps(id) ON DELETE CASCADE,
  position BIGINT NOT NULL,
  label TEXT COLLATE "C" NOT NULL, cpu TEXT COLLATE "C" NOT NULL, cores BIGINT NOT NULL, arch TEXT COLLATE "C" NOT NULL,
  PRIMARY KEY(step, position));
ALTER TABLE machines ADD COLUMN changed BIGINT NOT NULL DEFAULT 0;
CREATE INDEX machines_by_changed ON machines(changed);
CREATE INDEX machines_by_label ON machines(label, id);
CREATE INDEX machines_by_cpu ON machines(cpu, label, id);
CREATE INDEX machines_by_cores ON machines(cores, label, id);
CREATE INDEX machines_by_arch ON machines(arch, label, id);
CREATE INDEX machines_by_sweeps ON machines(sweeps, label, id);
CREATE INDEX machines_by_last ON machines(last_date, label, id);
ALTER TABLE generation ADD COLUMN removals BIGINT NOT NULL DEFAULT 0;
ALTER TABLE generation ADD COLUMN fleet_found BIGINT NOT NULL DEFAULT -1;
ALTER TABLE sweeps ADD COLUMN runs_pruned TEXT COLLATE "C";
UPDATE machines SET changed = (SELECT value FROM generation);
)",
};

static_assert(std::size(SqliteSteps) == SchemaVersion && std::size(PostgresSteps) == SchemaVersion);

}  // namespace

const char* SchemaStep(EngineKind engine, int version) {
  const auto index = static_cast<size_t>(version - 1);
  return engine == EngineKind::Sqlite ? SqliteSteps[index] : PostgresSteps[index];
}
