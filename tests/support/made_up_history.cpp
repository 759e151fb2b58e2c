// SPDX-License-Identifier: MIT
// Made-up histories, drawn by hand (tests/support/draws.h).
#include "tests/support/made_up_history.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>

#include "results/history.h"
#include "tests/support/draws.h"
#include "tests/support/made_up_sweeps.h"

namespace {

double SweepOffsetOf(const HistoryShape& shape, std::mt19937_64& engine) {
  // A zero offset returns without drawing, so the engine advances differently from a shape with
  // any nonzero offset.
  if (shape.SweepOffset == 0) {
    return 0;
  }
  // A uniform on ±SweepOffset has variance SweepOffset²/3, so the normal gets a spread of
  // SweepOffset/√3 to match it.
  return shape.Offsets == OffsetShape::Uniform ? shape.SweepOffset * (2 * Uniform(engine) - 1)
                                               : shape.SweepOffset / std::numbers::sqrt3 * Normal(engine);
}

}  // namespace

std::vector<std::vector<double>> MadeUpTimes(const HistoryShape& shape) {
  std::mt19937_64 engine(shape.Seed);
  std::vector<std::vector<double>> sweeps;
  // The far sweep's place is drawn first, so the other draws do not move it.
  const size_t far = shape.FarSweep == 0 ? shape.Sweeps : static_cast<size_t>(engine() % shape.Sweeps);
  double factor = 1;
  for (size_t sweep = 0; sweep < shape.Sweeps; ++sweep) {
    for (const auto& [at, step] : shape.Steps) {
      // factor is multiplied at each step's sweep and carried forward, so steps {(5, 1.1)} leave
      // sweeps 0 to 4 at 1 and every later sweep at 1.1.
      factor *= at == sweep ? step : 1;
    }
    const double offset = SweepOffsetOf(shape, engine) + (sweep == far ? shape.FarSweep : 0);
    std::vector<double> times;
    for (size_t half = 0; half < 2; ++half) {
      const double spell = offset + shape.SpellSpread * Normal(engine);
      // For an odd count the second half takes the extra run: 21 runs split as 10 then 11.
      const size_t runs = half == 0 ? shape.Runs / 2 : shape.Runs - shape.Runs / 2;
      for (size_t run = 0; run < runs; ++run) {
        // Rounding gives whole milliseconds, the way the program reports its times.
        times.push_back(std::round(shape.LevelMs * factor * std::exp(spell + shape.RunSpread * Normal(engine))));
      }
    }
    sweeps.push_back(times);
  }
  return sweeps;
}

SweepResult MadeUpSweep(const std::string& label, const std::string& date,
                        const std::map<uint32_t, std::vector<double>>& times) {
  std::map<uint32_t, std::vector<uint32_t>> counts;
  for (const auto& [limit, limitTimes] : times) {
    for (const double ms : limitTimes) {
      // The cast truncates toward zero; times from MadeUpTimes are already whole.
      counts[limit].push_back(static_cast<uint32_t>(ms));
    }
  }
  SweepResult result = SweepOf(label, counts);
  result.Date = date;
  result.Version = "1.0.0";
  result.Host = {"Made-up CPU", 4, "x86_64", "Linux", "6.1.0", 1 << 30, std::nullopt};
  return result;
}

std::string WeeklyDate(size_t weeks) {
  // Only whole weeks of seconds are added, so the time of day stays at 03:00.
  const int64_t seconds = *UtcSeconds("2026-01-05T03:00:00Z") + static_cast<int64_t>(weeks) * 7 * 86400;
  // Dividing by 86400 gives days since the epoch, which chrono turns into a civil year, month and
  // day.
  const std::chrono::year_month_day civil{std::chrono::sys_days(std::chrono::days(seconds / 86400))};
  const int year = static_cast<int>(civil.year());
  const unsigned month = static_cast<unsigned>(civil.month());
  const unsigned day = static_cast<unsigned>(civil.day());
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT03:00:00Z", year, month, day);
  return text;
}
