// SPDX-License-Identifier: MIT
// A catalogue server's placement (sievebench-placement/1) as the sweep
// reads it back after publishing: the server is someone else's, so every
// field is checked and a document that does not hold is refused whole.
#pragma once

#include <string>
#include <vector>

#include "results/placement.h"

// Reads `text` into `placements`; returns why it cannot, or "".
std::string ReadPlacementText(const std::string& text, std::vector<Placement>& placements);
