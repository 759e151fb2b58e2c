// SPDX-License-Identifier: MIT
#include "tests/support/draws.h"

#include <cmath>
#include <numbers>

double Uniform(std::mt19937_64& engine) {
  // engine() >> 11 keeps the top 53 bits k, and (k + 0.5) / 2^53 lies strictly between 0 and 1.
  return (static_cast<double>(engine() >> 11) + 0.5) / 9007199254740992.0;
}

double Normal(std::mt19937_64& engine) {
  // The log is finite because Uniform never returns 0.
  return std::sqrt(-2 * std::log(Uniform(engine))) * std::cos(2 * std::numbers::pi * Uniform(engine));
}
