// SPDX-License-Identifier: MIT
// One table of the conditions that matter: what each is called, where it is
// read, and what a difference in it does to the times. A condition that one
// side does not record is no evidence of a change, so it is passed over.
#include "results/conditions.h"

#include <cstdio>
#include <optional>
#include <string_view>

#include "results/comparison.h"

// Keeps one table of the conditions that change what the times measure, each with a reader from
// RunConditions and a sentence maker, and reads it in table order for both ChangedConditions and
// ConditionValues, so the two list conditions alike. A reader giving none means that side did not
// record the condition, and such a condition is never reported as changed. CPU affinity is left
// out whenever the Machines scope is asked for. TimerStep formats the resolution with %g, so
// 15.625 stays "15.625 ms" and 1.0 becomes "1 ms".
std::string TimerStep(const RunConditions& conditions) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", TimerResolution(conditions));
  return std::string(text) + " ms";
}

std::optional<std::string> PagePolicyOf(const std::string& programBytes, uint64_t pageBytes) {
  static constexpr std::string_view Tag = "sievebench-page-policy=";
  static constexpr size_t LongestPolicy = 32;
  // Only the first occurrence of the tag is read.
  const size_t start = programBytes.find(Tag);
  if (start == std::string::npos) {
    return std::nullopt;
  }
  const size_t from = start + Tag.size();
  const size_t end = programBytes.find(';', from);
  // Without a closing ';' the length is 0, so the policy comes out empty and the check below
  // returns none: an unterminated tag counts as no tag.
  const std::string policy = programBytes.substr(from, end == std::string::npos ? 0 : end - from);
  // The policy must be 1 to 32 characters of lowercase letters, digits, '<', '>' and '=';
  // "thp>=65536" passes, while a capital, space or any other byte makes it no policy.
  const bool plain = !policy.empty() && policy.size() <= LongestPolicy &&
                     policy.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789<>=") == std::string::npos;
  if (!plain) {
    return std::nullopt;  // not our tag, or a damaged one: no evidence of a policy
  }
  // Only "page" becomes a size, in whole kibibytes: 4096 gives "4k", 65536 gives "64k"; under 1024
  // bytes, 0 included, it stays "page".
  if (policy == "page" && pageBytes >= 1024) {
    return std::to_string(pageBytes / 1024) + "k";
  }
  return policy;
}

namespace {

std::string Under(const std::string& name) {
  return name == "none" ? std::string("no hypervisor") : name;
}

// Sentence builds the warning from the change and the names of the two sides that ran under its
// values.
struct Condition {
  const char* Name;
  ConditionScope Scope;  // the narrowest scope it is compared in
  std::optional<std::string> (*Value)(const RunConditions& conditions);
  std::string (*Sentence)(const ConditionChange& change, const std::string& was, const std::string& is);
};

// The row order fixes the order of every list built from it. The timer step is wrapped in an
// optional that is always set, so a difference in it is always reported.
constexpr Condition Conditions[] = {
    {"file system", ConditionScope::Machines,
     [](const RunConditions& c) { return c.FileSystem; },
     [](const ConditionChange& change, const std::string& was, const std::string& is) {
       return was + " counted on " + change.Was + ", " + is + " on " + change.Is +
              ": the count phase compares file systems";
     }},
    {"priority", ConditionScope::Machines,
     [](const RunConditions& c) { return c.Priority; },
     [](const ConditionChange& change, const std::string& was, const std::string& is) {
       return was + " ran at priority " + change.Was + ", " + is + " at " + change.Is +
              ": the times compare priorities too";
     }},
    {"governor", ConditionScope::Machines,
     [](const RunConditions& c) { return c.Governor; },
     [](const ConditionChange& change, const std::string& was, const std::string& is) {
       return was + "'s CPU governor was " + change.Was + ", " + is + "'s " + change.Is +
              ": the times compare frequency scaling too";
     }},
    {"virtualization", ConditionScope::Machines,
     [](const RunConditions& c) { return c.Virtualization; },
     [](const ConditionChange& change, const std::string& was, const std::string& is) {
       return was + " ran under " + Under(change.Was) + ", " + is + " under " + Under(change.Is) +
              ": the times compare hypervisors too";
     }},
    {"timer step", ConditionScope::Machines,
     [](const RunConditions& c) { return std::optional(TimerStep(c)); },
     [](const ConditionChange& change, const std::string& was, const std::string& is) {
       return was + "'s timer steps by " + change.Was + ", " + is + "'s by " + change.Is +
              ": phases shorter than " + FewestTicksText() + " steps of either are not compared";
     }},
    {"page policy", ConditionScope::Machines,
     [](const RunConditions& c) { return c.PagePolicy; },
     [](const ConditionChange& change, const std::string& was, const std::string& is) {
       return was + "'s array had the page policy " + change.Was + ", " + is + "'s " + change.Is +
              ": the initialize phase compares page policies too";
     }},
    {"CPU affinity", ConditionScope::OneMachine,
     [](const RunConditions& c) { return c.CpuAffinity; },
     [](const ConditionChange& change, const std::string& was, const std::string& is) {
       return was + " ran on CPUs " + change.Was + ", " + is + " on " + change.Is +
              ": the times compare CPUs too";
     }},
};

}  // namespace

std::vector<ConditionChange> ChangedConditions(const RunConditions& was, const RunConditions& is, ConditionScope scope) {
  std::vector<ConditionChange> changes;
  for (const Condition& condition : Conditions) {
    // A OneMachine row is skipped only across machines; with OneMachine scope every row is
    // compared.
    if (scope == ConditionScope::Machines && condition.Scope == ConditionScope::OneMachine) {
      continue;
    }
    const std::optional<std::string> before = condition.Value(was);
    const std::optional<std::string> after = condition.Value(is);
    // Values compare as text, so a side that recorded nothing yields no change rather than a
    // difference.
    if (before && after && *before != *after) {
      changes.push_back({condition.Name, *before, *after, condition.Sentence});
    }
  }
  return changes;
}

std::vector<std::pair<std::string, std::optional<std::string>>> ConditionValues(const RunConditions& conditions,
                                                                                 ConditionScope scope) {
  std::vector<std::pair<std::string, std::optional<std::string>>> values;
  for (const Condition& condition : Conditions) {
    if (scope == ConditionScope::Machines && condition.Scope == ConditionScope::OneMachine) {
      continue;
    }
    // Unlike ChangedConditions, unrecorded conditions stay here as none, so callers see every
    // compared name.
    values.emplace_back(condition.Name, condition.Value(conditions));
  }
  return values;
}
