// SPDX-License-Identifier: MIT
// Each engine's opening, for OpenEngine alone.
#pragma once

#include <memory>
#include <string>

#include "store/engine.h"

std::unique_ptr<Engine> OpenSqlite(const std::string& path, bool create, std::string& problem);
// Without libpq (the Windows builds), a message that says so.
std::unique_ptr<Engine> OpenPostgres(const std::string& url, std::string& problem);
