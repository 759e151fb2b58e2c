// SPDX-License-Identifier: MIT
// Result files through nlohmann-json. The reader checks every value before
// taking it: nlohmann's get<uint32_t>() would wrap -1 and cut 3.7 in silence.
#include "results/result_file.h"
#include "results/bounded_json.h"

#include "results/sequence.h"
#include "results/variants.h"

#include "results/phases.h"
#include "results/result_json.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

using nlohmann::json;

// The format string the sweep writes. Readers take the single digit after the slash as the
// version: from 4 on, the file lists variants and each run carries a round, a sequence and a
// variant name.
const char ResultFormat[] = "sievebench-sweep/4";

// These are the five keys ReadSpread reads back. It requires each one to be a finite number of 0
// or more.
static json SpreadJson(const Spread& spread) {
  return {{"median", spread.Median}, {"mean", spread.Mean}, {"stddev", spread.StdDev},
          {"min", spread.Min},       {"max", spread.Max}};
}

// One element of "runs". Its keys must match ReadRun's, which reads them back by the same PhaseKey
// names.
static json RunJson(const RunRecord& run) {
  json entry = {{"limit", run.Limit}, {"run", run.Run},           {"warmup", run.Warmup},
                {"round", run.Round}, {"sequence", run.Sequence}, {"variant", run.Variant}};
  // A run whose output was no report has no numbers: they are null.
  for (const TimedPhase phase : AllPhases) {
    // ReadRun takes a null "total_ms" to mean the run was not parsed. Otherwise it requires every
    // phase, "primes" and "loop_counter" as whole numbers, so these nulls and numbers must always
    // come together.
    entry[PhaseKey(phase)] = run.Parsed ? json(PhaseMs(run.Values, phase)) : json(nullptr);
  }
  // The braced list deduces one pair type from its first element. Both entries therefore need the
  // same value type for the list to compile.
  for (const auto& [key, value] : {std::pair{"primes", run.Values.Primes}, {"loop_counter", run.Values.LoopCounter}}) {
    entry[key] = run.Parsed ? json(value) : json(nullptr);
  }
  // ReadRun refuses "valid": true on a run whose times are null.
  entry["valid"] = run.Valid;
  entry["outlier"] = run.Outlier;
  entry["problems"] = run.Problems;
  return entry;
}

// One row per limit and variant. The reader refuses more rows than MostLimits times the number of
// variants.
static json SummaryJson(const LimitSummary& row) {
  json entry = {{"limit", row.Limit},
                {"variant", row.Variant},
                {"runs", row.Runs},
                {"valid_runs", row.ValidRuns},
                {"outliers", row.Outliers},
                {"marks_per_second", row.MarksPerSecond},
                {"records_per_second", row.RecordsPerSecond}};
  for (const TimedPhase phase : AllPhases) {
    entry[PhaseKey(phase)] = SpreadJson(PhaseSpread(row, phase));
  }
  return entry;
}

std::string JsonText(const json& value) {
  return value.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// An unknown value is written as null.
template <typename Value>
static json OrNull(const std::optional<Value>& value) {
  return value ? json(*value) : json(nullptr);
}

// Every condition is always written, null when unknown. ReadConditions treats a missing key, a
// null key and a missing or null "conditions" object alike as unknown.
json ConditionsJson(const RunConditions& conditions) {
  return {{"file_system", OrNull(conditions.FileSystem)},
          {"priority", OrNull(conditions.Priority)},
          {"governor", OrNull(conditions.Governor)},
          {"boost", OrNull(conditions.Boost)},
          {"virtualization", OrNull(conditions.Virtualization)},
          {"load_average_start", OrNull(conditions.LoadAverageStart)},
          {"load_average_end", OrNull(conditions.LoadAverageEnd)},
          {"power_source", OrNull(conditions.PowerSource)},
          {"cpu_affinity", OrNull(conditions.CpuAffinity)},
          {"timer_resolution_ms", OrNull(conditions.TimerResolutionMs)},
          {"page_policy", OrNull(conditions.PagePolicy)}};
}

// Written only when known. The reader reads any "huge_pages" key that is present as text, and
// `contains` is true for a null too, so a null there would be refused.
json MachineJson(const Machine& host) {
  json machine = {{"cpu", host.Cpu}, {"cores", host.Cores},   {"arch", host.Arch},
                  {"os", host.Os},   {"kernel", host.Kernel}, {"memory_bytes", host.MemoryBytes}};
  if (host.HugePages) {
    machine["huge_pages"] = *host.HugePages;
  }
  return machine;
}

// Fields added since a format came out are written only where they say
// something, so a file of a sweep without them is what it always was.
static json SettingsJson(const SweepSettings& settings) {
  // "cpu" is null when no CPU was chosen. On reading, a missing or null "cpu" leaves Cpu unset.
  json options = {{"limits", settings.Limits}, {"repeat", settings.Repeat},   {"warmup", settings.Warmup},
                  {"label", settings.Label},   {"program", settings.Program}, {"cpu", OrNull(settings.Cpu)},
                  {"dir", settings.Dir},       {"timeout", settings.TimeoutSeconds}};
  // The two keys are written together. The reader reads "max_rounds" only once "until_percent" is
  // known, and then requires it.
  if (settings.UntilPercent) {
    options["until_percent"] = *settings.UntilPercent;
    options["max_rounds"] = settings.MaxRounds;
  }
  return options;
}

static json VariantJson(const Variant& variant) {
  json entry = {{"name", variant.Name},
                {"program", variant.Program},
                {"sha256", OrNull(variant.Sha256)},
                {"dir", variant.Dir},
                {"cpu", OrNull(variant.Cpu)}};
  // Pointers to the optional members let one loop write each condition that has a value and leave
  // absent ones out. On reading, OptionalText takes absence as unknown.
  const std::pair<const char*, const std::optional<std::string>*> conditions[] = {
      {"file_system", &variant.FileSystem}, {"cpu_affinity", &variant.CpuAffinity}, {"page_policy", &variant.PagePolicy}};
  for (const auto& [key, value] : conditions) {
    if (*value) {
      entry[key] = **value;
    }
  }
  return entry;
}

// nlohmann::json's default object type is a sorted map, so the dump lists keys alphabetically
// whatever order they are given in here. The format is copied from `result`, not taken from
// ResultFormat.
std::string ResultFileText(const SweepResult& result) {
  json file = {{"format", result.Format},
               {"version", result.Version},
               {"label", result.Label},
               {"date", result.Date},
               {"machine", MachineJson(result.Host)},
               {"conditions", ConditionsJson(result.Conditions)},
               {"program",
                {{"path", result.Program.Path},
                 {"size_bytes", result.Program.SizeBytes},
                 {"sha256", OrNull(result.Program.Sha256)}}},
               {"options", result.Options ? SettingsJson(*result.Options) : json(nullptr)},
               {"seed", result.Options ? OrNull(result.Options->Seed) : json(nullptr)},
               {"variants", json::array()},
               {"complete", result.Complete},
               {"runs", json::array()},
               {"summaries", json::array()}};
  // The arrays keep the order of result's vectors. Read-back messages name elements by these
  // positions, as in "runs[3].".
  for (const Variant& variant : result.Variants) {
    file["variants"].push_back(VariantJson(variant));
  }
  for (const RunRecord& run : result.Runs) {
    file["runs"].push_back(RunJson(run));
  }
  for (const LimitSummary& row : result.Summaries) {
    file["summaries"].push_back(SummaryJson(row));
  }
  return JsonText(file);
}

// --- reading -----------------------------------------------------------------
// Each reader takes the object and the key, and names the key's path in its
// message; the first problem found ends the reading.

struct Problem {
  // The full message, key path included, that ReadResultText returns. Readers throw it from any
  // depth, and only ReadResultText catches it.
  std::string What;
};

// `where` ends in a dot or is empty at the top level. For example, where "runs[3]." and key
// "limit" give "runs[3].limit: missing".
static const json& Member(const json& object, const std::string& where, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) {
    throw Problem{where + key + ": missing"};
  }
  return *found;
}

// is_number_unsigned holds only for values parsed as non-negative integers. So -1, 3.7 and even
// 5.0 are refused. With largest at the 32-bit maximum, 4294967296 is refused as well.
static uint64_t Unsigned(const json& object, const std::string& where, const char* key, uint64_t largest) {
  const json& value = Member(object, where, key);
  if (!value.is_number_unsigned() || value.get<uint64_t>() > largest) {
    throw Problem{where + key + ": not a whole number from 0 to " + std::to_string(largest) + ": " +
                  value.dump(-1, ' ', false, json::error_handler_t::replace)};
  }
  return value.get<uint64_t>();
}

static uint32_t Unsigned32(const json& object, const std::string& where, const char* key) {
  // The cast cannot cut anything, because Unsigned has already bounded the value by the uint32_t
  // maximum.
  return static_cast<uint32_t>(Unsigned(object, where, key, std::numeric_limits<uint32_t>::max()));
}

// A limit the benchmark can run: a larger one could only ever fail, so a
// file that asks for it (to be resumed, say) is refused here.
static uint32_t LimitOf(const json& value, const std::string& name) {
  // For example, 0 and 2147483648 are refused, and 2147483647 passes. Once a value passes,
  // get<uint32_t> holds it exactly.
  if (!value.is_number_unsigned() || value.get<uint64_t>() == 0 || value.get<uint64_t>() > LargestLimit) {
    throw Problem{name + ": not a limit from 1 to " + std::to_string(LargestLimit) +
                  ", the largest the benchmark runs: " + value.dump(-1, ' ', false, json::error_handler_t::replace)};
  }
  return value.get<uint32_t>();
}

static uint32_t Limit(const json& object, const std::string& where, const char* key) {
  return LimitOf(Member(object, where, key), where + key);
}

static double NonNegative(const json& object, const std::string& where, const char* key) {
  const json& value = Member(object, where, key);
  // is_number admits both integers and floats. The isfinite test refuses any infinity or NaN the
  // value may hold. Negative values are refused too.
  if (!value.is_number() || !std::isfinite(value.get<double>()) || value.get<double>() < 0) {
    throw Problem{where + key + ": not a number of 0 or more"};
  }
  return value.get<double>();
}

// The member `key`, which must pass the test `is` (json::is_string and the
// like); `what` says what it must be.
static const json& Typed(const json& object, const std::string& where, const char* key,
                         bool (json::*is)() const noexcept, const char* what) {
  const json& value = Member(object, where, key);
  if (!(value.*is)()) {
    throw Problem{where + key + ": not " + what};
  }
  return value;
}

static std::string Text(const json& object, const std::string& where, const char* key) {
  return Typed(object, where, key, &json::is_string, "a text").get<std::string>();
}

static bool Flag(const json& object, const std::string& where, const char* key) {
  return Typed(object, where, key, &json::is_boolean, "true or false").get<bool>();
}

static const json& Object(const json& object, const std::string& where, const char* key) {
  return Typed(object, where, key, &json::is_object, "an object");
}

static const json& Array(const json& object, const std::string& where, const char* key) {
  return Typed(object, where, key, &json::is_array, "an array");
}

// A member that may be missing or null, both meaning "unknown".
static const json* Known(const json& object, const char* key) {
  // Callers that get a non-null result then call the strict reader with the same key. That reader
  // finds the key again and checks its type.
  const auto found = object.find(key);
  return found == object.end() || found->is_null() ? nullptr : &*found;
}

// Only a missing or null member gives nullopt. A present member of the wrong type, such as a
// number, is still refused.
static std::optional<std::string> OptionalText(const json& object, const std::string& where, const char* key) {
  return Known(object, key) != nullptr ? std::optional(Text(object, where, key)) : std::nullopt;
}

static std::optional<bool> OptionalFlag(const json& object, const std::string& where, const char* key) {
  return Known(object, key) != nullptr ? std::optional(Flag(object, where, key)) : std::nullopt;
}

static std::optional<double> OptionalNumber(const json& object, const std::string& where, const char* key) {
  return Known(object, key) != nullptr ? std::optional(NonNegative(object, where, key)) : std::nullopt;
}

// The place of element `index` of the array `name`, as messages name it;
// the element must be an object.
static std::string ElementWhere(const char* name, size_t index, const json& entry) {
  // Checking the element first means a non-object element is reported as such. Otherwise it would
  // surface as a missing key. For example, index 2 of "runs" gives "runs[2]".
  const std::string place = std::string(name) + "[" + std::to_string(index) + "]";
  if (!entry.is_object()) {
    throw Problem{place + ": not an object"};
  }
  return place + ".";
}

static Machine ReadMachine(const json& entry) {
  const std::string where = "machine.";
  Machine machine;
  machine.Cpu = Text(entry, where, "cpu");
  machine.Cores = Unsigned32(entry, where, "cores");
  machine.Arch = Text(entry, where, "arch");
  machine.Os = Text(entry, where, "os");
  machine.Kernel = Text(entry, where, "kernel");
  // Any 64-bit whole number is taken here. The only bound is the type's own maximum.
  machine.MemoryBytes = Unsigned(entry, where, "memory_bytes", std::numeric_limits<uint64_t>::max());
  if (entry.contains("huge_pages")) {
    machine.HugePages = Text(entry, where, "huge_pages");
  }
  return machine;
}

// Files of format 2 have no conditions: all of them are unknown.
static RunConditions ReadConditions(const json& file) {
  RunConditions conditions;
  if (Known(file, "conditions") == nullptr) {
    return conditions;
  }
  const json& entry = Object(file, "", "conditions");
  const std::string where = "conditions.";
  conditions.FileSystem = OptionalText(entry, where, "file_system");
  conditions.Priority = OptionalText(entry, where, "priority");
  conditions.Governor = OptionalText(entry, where, "governor");
  conditions.Boost = OptionalFlag(entry, where, "boost");
  conditions.Virtualization = OptionalText(entry, where, "virtualization");
  conditions.LoadAverageStart = OptionalNumber(entry, where, "load_average_start");
  conditions.LoadAverageEnd = OptionalNumber(entry, where, "load_average_end");
  conditions.PowerSource = OptionalText(entry, where, "power_source");
  conditions.CpuAffinity = OptionalText(entry, where, "cpu_affinity");
  conditions.TimerResolutionMs = OptionalNumber(entry, where, "timer_resolution_ms");
  conditions.PagePolicy = OptionalText(entry, where, "page_policy");
  // NonNegative admits 0, and this narrows the range. For example, 0.5 passes, while 0 and 1500
  // are refused.
  if (conditions.TimerResolutionMs && (*conditions.TimerResolutionMs <= 0 || *conditions.TimerResolutionMs > 1000)) {
    throw Problem{where + "timer_resolution_ms: not a step from above 0 to 1000 ms"};
  }
  return conditions;
}

// Files before resumable sweeps have no options: they cannot be resumed.
static std::optional<SweepSettings> ReadSettings(const json& file) {
  if (Known(file, "options") == nullptr) {
    return std::nullopt;
  }
  const json& entry = Object(file, "", "options");
  const std::string where = "options.";
  SweepSettings settings;
  const json& limits = Array(entry, where, "limits");
  // The count is checked before any element is read, so an oversized array is refused at the cost
  // of one size() call.
  if (limits.size() > MostLimits) {
    throw Problem{where + "limits: " + std::to_string(limits.size()) + ", more than the " +
                  std::to_string(MostLimits) + " a sweep may have"};
  }
  for (size_t index = 0; index < limits.size(); ++index) {
    // Each limit is named by its own path, such as "options.limits[2]". This loop does not refuse
    // duplicate limits.
    settings.Limits.push_back(LimitOf(limits[index], where + "limits[" + std::to_string(index) + "]"));
  }
  settings.Repeat = Unsigned32(entry, where, "repeat");
  settings.Warmup = Unsigned32(entry, where, "warmup");
  settings.Label = Text(entry, where, "label");
  settings.Program = Text(entry, where, "program");
  settings.Dir = Text(entry, where, "dir");
  if (Known(entry, "cpu") != nullptr) {
    settings.Cpu = Unsigned32(entry, where, "cpu");
  }
  settings.TimeoutSeconds = NonNegative(entry, where, "timeout");
  if (Known(entry, "until_percent") != nullptr) {
    // Both keys are read before the ranges are checked, so a missing "max_rounds" is reported
    // first. For example, with repeat 5, max_rounds 3 is refused, and so is until_percent 60.
    settings.UntilPercent = NonNegative(entry, where, "until_percent");
    settings.MaxRounds = Unsigned32(entry, where, "max_rounds");
    if (*settings.UntilPercent <= 0 || *settings.UntilPercent > 50) {
      throw Problem{where + "until_percent: not a percent from above 0 to 50"};
    }
    if (settings.MaxRounds < settings.Repeat || settings.MaxRounds > MostRounds) {
      throw Problem{where + "max_rounds: not from the least rounds (repeat) to " + std::to_string(MostRounds)};
    }
  }
  return settings;
}

// Files from format 4 on run in rounds, each run of a named variant.
static RunRecord ReadRun(const json& entry, size_t index, bool rounds) {
  // Without rounds, Round and Sequence keep their defaults and Variant stays empty. RequireVariant
  // then accepts the empty name only because such files list no variants.
  const std::string where = ElementWhere("runs", index, entry);
  RunRecord run;
  run.Limit = Limit(entry, where, "limit");
  run.Run = Unsigned32(entry, where, "run");
  run.Warmup = Flag(entry, where, "warmup");
  if (rounds) {
    run.Round = Unsigned32(entry, where, "round");
    run.Sequence = Unsigned32(entry, where, "sequence");
    run.Variant = Text(entry, where, "variant");
  }
  // Member makes "total_ms" itself required; only its value may be null. A null means the output
  // was no report, and no other number is read.
  run.Parsed = !Member(entry, where, "total_ms").is_null();
  if (run.Parsed) {
    // The file stores the limit once per run, so it is copied into the parsed values for the
    // checks that compare a report with its limit.
    run.Values.Limit = run.Limit;
    for (const TimedPhase phase : AllPhases) {
      PhaseMs(run.Values, phase) = Unsigned32(entry, where, PhaseKey(phase).c_str());
    }
    run.Values.Primes = Unsigned32(entry, where, "primes");
    run.Values.LoopCounter = Unsigned32(entry, where, "loop_counter");
  }
  run.Valid = Flag(entry, where, "valid");
  // Only a run with numbers can be valid. Otherwise a file could claim a valid run that has
  // nothing to count or time.
  if (run.Valid && !run.Parsed) {
    throw Problem{where + "valid: true for a run with no times"};
  }
  run.Outlier = Flag(entry, where, "outlier");
  run.Problems = Text(entry, where, "problems");
  return run;
}

static Spread ReadSpread(const json& summary, const std::string& where, const char* key) {
  const json& entry = Object(summary, where, key);
  const std::string inner = where + key + ".";
  Spread spread;
  spread.Median = NonNegative(entry, inner, "median");
  spread.Mean = NonNegative(entry, inner, "mean");
  spread.StdDev = NonNegative(entry, inner, "stddev");
  spread.Min = NonNegative(entry, inner, "min");
  spread.Max = NonNegative(entry, inner, "max");
  return spread;
}

static LimitSummary ReadSummary(const json& entry, size_t index, bool variants) {
  const std::string where = ElementWhere("summaries", index, entry);
  LimitSummary row;
  row.Limit = Limit(entry, where, "limit");
  // Summaries from before format 4 have no "variant" key. They are all given DefaultVariant, which
  // RequireVariant accepts for files without variants.
  row.Variant = variants ? Text(entry, where, "variant") : std::string(DefaultVariant);
  row.Runs = Unsigned32(entry, where, "runs");
  row.ValidRuns = Unsigned32(entry, where, "valid_runs");
  row.Outliers = Unsigned32(entry, where, "outliers");
  for (const TimedPhase phase : AllPhases) {
    PhaseSpread(row, phase) = ReadSpread(entry, where, PhaseKey(phase).c_str());
  }
  row.MarksPerSecond = NonNegative(entry, where, "marks_per_second");
  row.RecordsPerSecond = NonNegative(entry, where, "records_per_second");
  return row;
}

static std::vector<Variant> ReadVariants(const json& file) {
  std::vector<Variant> variants;
  const json& entries = Array(file, "", "variants");
  for (size_t index = 0; index < entries.size(); ++index) {
    const json& entry = entries[index];
    const std::string where = ElementWhere("variants", index, entry);
    Variant variant;
    variant.Name = Text(entry, where, "name");
    variant.Program = Text(entry, where, "program");
    variant.Dir = Text(entry, where, "dir");
    variant.Sha256 = OptionalText(entry, where, "sha256");
    // VariantNameProblem returns an empty string for an acceptable name. Any other string is its
    // message.
    if (const std::string problem = VariantNameProblem(variant.Name); !problem.empty()) {
      throw Problem{std::string(where).append("name: ").append(problem)};
    }
    if (Known(entry, "cpu") != nullptr) {
      variant.Cpu = Unsigned32(entry, where, "cpu");
    }
    variant.FileSystem = OptionalText(entry, where, "file_system");
    variant.CpuAffinity = OptionalText(entry, where, "cpu_affinity");
    variant.PagePolicy = OptionalText(entry, where, "page_policy");
    // Each name is compared with every earlier one. A repeated name is refused at the second
    // element to use it.
    for (const Variant& earlier : variants) {
      if (earlier.Name == variant.Name) {
        throw Problem{where + "name: a second variant of that name"};
      }
    }
    variants.push_back(std::move(variant));
  }
  // These checks run after the loop, so an empty array is refused with this message rather than an
  // element's.
  if (variants.empty()) {
    throw Problem{"variants: none; a sweep runs at least one"};
  }
  if (variants.size() > MostVariants) {
    throw Problem{"variants: " + std::to_string(variants.size()) + ", more than the " + std::to_string(MostVariants) +
                  " a sweep runs"};
  }
  return variants;
}

// The number after "sievebench-sweep/", or 0.
static unsigned FormatNumber(const std::string& format) {
  // ReadWhole has already checked the prefix, so the substring starts within the string. For
  // example, "sievebench-sweep/4" gives 4, while "sievebench-sweep/10" and "sievebench-sweep/"
  // give 0, which is read as a format before rounds.
  const std::string number = format.substr(std::string("sievebench-sweep/").size());
  return number.size() == 1 && number[0] >= '1' && number[0] <= '9' ? static_cast<unsigned>(number[0] - '0') : 0;
}

// Refuses a run or summary (at `where`) of a variant the file does not list;
// files before variants list none, and have one: DefaultVariant.
static void RequireVariant(const SweepResult& result, const std::string& name, const std::string& where) {
  // Result.Variants is empty only for files before format 4, because ReadVariants refuses an empty
  // list. Their runs carry an empty name and their summaries carry DefaultVariant.
  const bool known = result.Variants.empty()
                         ? name.empty() || name == DefaultVariant
                         : std::any_of(result.Variants.begin(), result.Variants.end(),
                                       [&](const Variant& variant) { return variant.Name == name; });
  if (!known) {
    throw Problem{where + "variant: '" + name + "' is not among the variants"};
  }
}

// Refuses a run (at `where`) of a limit the file's options do not name, or
// past the most limits a file has; `seen` gathers the limits so far.
static void RequirePlannedLimit(const SweepResult& result, uint32_t limit, const std::string& where,
                                std::set<uint32_t>& seen) {
  // With options, each run's limit must be one that the options list.
  if (result.Options && std::find(result.Options->Limits.begin(), result.Options->Limits.end(), limit) ==
                            result.Options->Limits.end()) {
    throw Problem{where + "limit: " + std::to_string(limit) + " is not among the options' limits"};
  }
  // insert's second is true only for a limit not seen before. For example, the 65th distinct limit
  // is refused even when a file has no options.
  if (seen.insert(limit).second && seen.size() > MostLimits) {
    throw Problem{where + "limit: more than the " + std::to_string(MostLimits) + " limits a sweep may have"};
  }
}

// The order of the steps matters. The format is checked before FormatNumber relies on its prefix,
// and options and variants are read before the runs that RequirePlannedLimit and RequireVariant
// check against them.
static SweepResult ReadWhole(const json& file) {
  if (!file.is_object()) {
    throw Problem{"not a result file: the top level is not an object"};
  }
  SweepResult result;
  result.Format = Text(file, "", "format");
  if (result.Format.rfind("sievebench-sweep/", 0) != 0) {
    throw Problem{"format: '" + result.Format + "' is not a sievebench-sweep format"};
  }
  result.Version = Text(file, "", "version");
  result.Label = Text(file, "", "label");
  result.Date = Text(file, "", "date");
  result.Host = ReadMachine(Object(file, "", "machine"));
  result.Conditions = ReadConditions(file);
  const json& program = Object(file, "", "program");
  result.Program.Path = Text(program, "program.", "path");
  result.Program.SizeBytes = Unsigned(program, "program.", "size_bytes", std::numeric_limits<uint64_t>::max());
  result.Program.Sha256 = OptionalText(program, "program.", "sha256");
  result.Options = ReadSettings(file);
  const bool rounds = FormatNumber(result.Format) >= 4;
  if (rounds) {
    result.Variants = ReadVariants(file);
    // A seed is taken only when options exist. A file with a seed but no options keeps no seed.
    if (result.Options && Known(file, "seed") != nullptr) {
      result.Options->Seed = Unsigned(file, "", "seed", std::numeric_limits<uint64_t>::max());
    }
  }
  // Files before checkpoints were written once, at the end.
  result.Complete = Known(file, "complete") == nullptr || Flag(file, "", "complete");
  const json& runs = Array(file, "", "runs");
  // As with limits, the count is refused before any run is read, which bounds the work of reading
  // a file.
  if (runs.size() > MostRuns) {
    throw Problem{"runs: " + std::to_string(runs.size()) + ", more than the " + std::to_string(MostRuns) +
                  " a file may hold"};
  }
  std::set<uint32_t> limits;
  for (size_t index = 0; index < runs.size(); ++index) {
    result.Runs.push_back(ReadRun(runs[index], index, rounds));
    // ReadRun has already checked that the element is an object, so this call only rebuilds the
    // place for the messages.
    const std::string where = ElementWhere("runs", index, runs[index]);
    RequireVariant(result, result.Runs.back().Variant, where);
    RequirePlannedLimit(result, result.Runs.back().Limit, where, limits);
  }
  const json& summaries = Array(file, "", "summaries");
  // For example, a file with 3 variants may hold 192 summaries. A file without variants is held to
  // MostLimits, since the max gives a factor of 1.
  if (summaries.size() > MostLimits * std::max<size_t>(1, result.Variants.size())) {
    throw Problem{"summaries: " + std::to_string(summaries.size()) + ", more than one a limit and variant"};
  }
  for (size_t index = 0; index < summaries.size(); ++index) {
    result.Summaries.push_back(ReadSummary(summaries[index], index, rounds));
    RequireVariant(result, result.Summaries.back().Variant, ElementWhere("summaries", index, summaries[index]));
  }
  return result;
}

// ParseBoundedJson returns a non-empty message when the text is not acceptable JSON, and that
// message is returned as it stands.
std::string ReadResultText(const std::string& text, SweepResult& result) {
  json file;
  if (std::string problem = ParseBoundedJson(text, file); !problem.empty()) {
    return problem;
  }
  try {
    // `result` is assigned only when the whole file has been read. On any problem it keeps what it
    // held before the call.
    result = ReadWhole(file);
  } catch (const Problem& problem) {
    return problem.What;
  }
  return "";
}
