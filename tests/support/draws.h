// SPDX-License-Identifier: MIT
// Draws from a seeded mt19937_64 by hand, from the engine's raw bits, so
// that no library's distribution code (which the standard leaves open)
// shapes them and every machine makes the same sequences.
#pragma once

#include <random>

// Uniform on (0, 1), never 0 or 1.
double Uniform(std::mt19937_64& engine);
// Standard normal, by Box-Muller.
double Normal(std::mt19937_64& engine);
