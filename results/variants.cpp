// SPDX-License-Identifier: MIT
// Variant names and the rounds' pairs.
#include "results/variants.h"

#include <algorithm>

#include "results/sweep_noise.h"

std::string VariantNameProblem(const std::string& name) {
  // Length counts bytes, but the allowed characters below are all ASCII, so every accepted name
  // has as many characters as bytes.
  if (name.empty() || name.size() > 32) {
    return "a variant's name is 1 to 32 characters";
  }
  if (name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") != std::string::npos) {
    return "a variant's name holds only letters, digits, '.', '_' and '-'";
  }
  // An empty string means the name is accepted.
  return "";
}

std::string VariantOf(const RunRecord& run) {
  return run.Variant.empty() ? std::string(DefaultVariant) : run.Variant;
}

bool OfVariant(const RunRecord& run, const std::string& variant) {
  return variant.empty() || VariantOf(run) == variant;
}

std::vector<std::string> VariantsInOrder(const std::vector<RunRecord>& runs) {
  std::vector<std::string> variants;
  for (const RunRecord& run : runs) {
    // This is a linear search per run, so the cost is the number of runs times the number of
    // variants, which MostVariants bounds.
    if (std::find(variants.begin(), variants.end(), VariantOf(run)) == variants.end()) {
      variants.push_back(VariantOf(run));
    }
  }
  return variants;
}

std::map<uint32_t, double> TimesByRound(const std::vector<RunRecord>& runs, const std::string& variant,
                                        uint32_t limit, TimedPhase phase) {
  std::map<uint32_t, double> times;
  for (const RunRecord& run : runs) {
    // If one round holds two runs of the same variant and limit, the later one in the file
    // overwrites the earlier.
    if (run.Limit == limit && run.Valid && !run.Warmup && run.Round != 0 && OfVariant(run, variant)) {
      times[run.Round] = PhaseMs(run.Values, phase);
    }
  }
  return times;
}

std::vector<std::pair<uint32_t, double>> PairedRatios(const std::vector<RunRecord>& runs, const std::string& variant,
                                                      const std::string& baseline, uint32_t limit, TimedPhase phase,
                                                      double resolution) {
  const std::map<uint32_t, double> own = TimesByRound(runs, variant, limit, phase);
  const std::map<uint32_t, double> base = TimesByRound(runs, baseline, limit, phase);
  std::vector<std::pair<uint32_t, double>> ratios;
  // A map iterates in ascending round order, which gives the ratios their round order; rounds the
  // baseline lacks are skipped.
  for (const auto& [round, ms] : own) {
    if (const auto other = base.find(round); other != base.end()) {
      // 12 ms against 10 ms gives log 1.2 ≈ 0.18. With a 1 ms resolution, 0 ms against 2 ms gives
      // log 0.25 ≈ -1.39.
      ratios.emplace_back(round, LogTime(ms, resolution) - LogTime(other->second, resolution));
    }
  }
  return ratios;
}
