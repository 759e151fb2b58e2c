// SPDX-License-Identifier: MIT
// add's work: result files read, checked as compare checks them, and
// imported many to a transaction, the next files checked on the other
// cores while the archive writes the ones before them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/store.h"

struct ImportReport {
  bool Malformed = false;  // a file was malformed or unreadable, or the archive failed
  bool Refused = false;    // a file was tampered with
  size_t Added = 0;        // sweeps that went in
};

// Imports every file it can; `said` hears each file's line for standard
// output, `complain` each problem, in the files' order. The machines it
// makes are `owner`'s token's, or (none) unclaimed.
ImportReport ImportFiles(Archive& archive, const std::vector<std::string>& paths, std::optional<int64_t> owner,
                         const std::function<void(const std::string&)>& said,
                         const std::function<void(const std::string& path, const std::string& problem)>& complain);
