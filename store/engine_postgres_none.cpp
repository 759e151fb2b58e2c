// SPDX-License-Identifier: MIT
// A build without libpq (the Windows builds): an archive is an SQLite file.
#include "store/engines.h"

std::unique_ptr<Engine> OpenPostgres(const std::string&, std::string& problem) {
  problem = "this build of sievebench has no PostgreSQL: give an SQLite file";
  return nullptr;
}
