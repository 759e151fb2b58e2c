// SPDX-License-Identifier: MIT
#include "store/engine.h"

#include <algorithm>

#include "store/engines.h"

bool IsPostgresUrl(const std::string& where) {
  return where.rfind("postgresql://", 0) == 0 || where.rfind("postgres://", 0) == 0;
}

std::unique_ptr<Engine> OpenEngine(const std::string& where, bool create, std::string& problem) {
  return IsPostgresUrl(where) ? OpenPostgres(where, problem) : OpenSqlite(where, create, problem);
}

// postgresql://user:secret@host/db -> postgresql://user:***@host/db; a
// password in the query (?password=...) likewise.
std::string RedactedUrl(const std::string& url) {
  if (!IsPostgresUrl(url)) {
    return url;
  }
  std::string redacted = url;
  const size_t scheme = redacted.find("://") + 3;
  const size_t at = redacted.find('@', scheme);
  const size_t colon = redacted.find(':', scheme);
  if (at != std::string::npos && colon != std::string::npos && colon < at) {
    redacted.replace(colon + 1, at - colon - 1, "***");
  }
  for (size_t found = redacted.find("password="); found != std::string::npos;
       found = redacted.find("password=", found + 1)) {
    const size_t end = std::min(redacted.find('&', found), redacted.size());
    redacted.replace(found + 9, end - found - 9, "***");
  }
  return redacted;
}
