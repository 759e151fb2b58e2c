// SPDX-License-Identifier: MIT
// The archive's schema, version by version, in each engine's words: the
// same tables, columns and keys, with SQLite's types and PostgreSQL's. A
// version's statements take the database from the one before it; the
// migration (store.cpp) runs them in order, and computes what a version
// adds from what was there (version 2's levels, from the runs).
#pragma once

#include "store/engine.h"

// The statements that make version `version` (1 to SchemaVersion) of the
// one before it; version 1 makes the first tables in an empty database.
const char* SchemaStep(EngineKind engine, int version);
