// SPDX-License-Identifier: MIT
#include "results/student_table.h"

#include <array>
#include <atomic>
#include <cmath>
#include <numbers>

#include "results/placement.h"

namespace {

constexpr double TableEnd = 40;
constexpr double Step = 1.0 / 32;

}  // namespace

const StudentTable& StudentTable::For(int64_t degrees) {
  // One slot a degrees, taken by the first table made for it: a thread that
  // made one too late lets its own go. No lock, so no threads library.
  static std::array<std::atomic<const StudentTable*>, 1002> tables{};
  const int64_t kept = degrees > 1000 ? 1001 : std::max<int64_t>(degrees, 1);
  std::atomic<const StudentTable*>& slot = tables[static_cast<size_t>(kept)];
  const StudentTable* table = slot.load(std::memory_order_acquire);
  if (table == nullptr) {
    const StudentTable* made = new StudentTable(kept);
    if (slot.compare_exchange_strong(table, made, std::memory_order_acq_rel)) {
      table = made;
    } else {
      delete made;
    }
  }
  return *table;
}

StudentTable::StudentTable(int64_t degrees) : degrees_(static_cast<double>(degrees)), normal_(degrees > 1000) {
  if (normal_) {
    return;
  }
  // I_x(a, 1/2) ~ x^a (1 - x)^(1/2) / (a B(a, 1/2)) (1 + (a + 1/2) / (a + 1) x), x = nu / (nu + z^2).
  const double a = degrees_ / 2;
  tailScale_ = 0.5 / (a * std::exp(std::lgamma(a) + std::lgamma(0.5) - std::lgamma(a + 0.5)));
  const double densityScale =
      std::exp(std::lgamma((degrees_ + 1) / 2) - std::lgamma(degrees_ / 2)) / std::sqrt(degrees_ * std::numbers::pi);
  const auto points = static_cast<size_t>(2 * TableEnd / Step) + 1;
  cdf_.reserve(points);
  density_.reserve(points);
  for (size_t i = 0; i < points; ++i) {
    const double z = -TableEnd + static_cast<double>(i) * Step;
    cdf_.push_back(StudentCdf(z, degrees_));
    density_.push_back(densityScale * std::pow(1 + z * z / degrees_, -(degrees_ + 1) / 2));
  }
}

double StudentTable::Tail(double z) const {
  const double x = degrees_ / (degrees_ + z * z);
  const double a = degrees_ / 2;
  return tailScale_ * std::pow(x, a) * std::sqrt(1 - x) * (1 + (a + 0.5) / (a + 1) * x);
}

double StudentTable::Cdf(double z) const {
  if (normal_) {
    return NormalCdf(z);
  }
  if (!(std::fabs(z) < TableEnd)) {
    return z > 0 ? 1 - Tail(z) : Tail(z);
  }
  const double position = (z + TableEnd) / Step;
  const auto i = static_cast<size_t>(position);
  const double t = position - static_cast<double>(i);
  // Cubic Hermite between the two table points, from their values and slopes.
  const double t2 = t * t, t3 = t2 * t;
  return (2 * t3 - 3 * t2 + 1) * cdf_[i] + (t3 - 2 * t2 + t) * Step * density_[i] +
         (-2 * t3 + 3 * t2) * cdf_[i + 1] + (t3 - t2) * Step * density_[i + 1];
}
