// SPDX-License-Identifier: MIT
// Student's distribution function read fast: a placement among a large
// fleet reads it millions of times, and each exact reading is an
// incomplete beta function. Per whole number of degrees, it is tabled on
// |z| <= 40 at steps of 1/32 with its density, and read between by cubic
// Hermite interpolation (error under 1e-8); past 40, by the incomplete
// beta's first two terms, whose relative error is of order (nu / z^2)^2.
#pragma once

#include <cstdint>
#include <vector>

class StudentTable {
 public:
  // The table of these degrees, made once and kept while the program runs
  // (at most 1,001 of them: degrees past 1000 read the normal).
  static const StudentTable& For(int64_t degrees);
  double Cdf(double z) const;

 private:
  explicit StudentTable(int64_t degrees);
  double Tail(double z) const;  // the chance beyond |z|, for |z| past the table

  double degrees_ = 0;
  bool normal_ = false;
  double tailScale_ = 0;
  std::vector<double> cdf_, density_;
};
