// SPDX-License-Identifier: MIT
// A bulk import's batch in a few statements, not a few per file: which
// files are held already, which sweeps the batch's machines hold at its
// dates, and the new sweeps in one insert. Each statement is a round trip
// to a database's server; a million files one by one spend more time
// waiting for answers than writing.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "results/result_file.h"
#include "store/machines.h"
#include "store/rows.h"
#include "store/store.h"

namespace {

// "(?, ?), (?, ?)": `count` groups of `each` placeholders.
std::string Placeholders(size_t count, size_t each) {
  std::string group = "(?";
  for (size_t place = 1; place < each; ++place) {
    group += ", ?";
  }
  group += ")";
  std::string groups;
  for (size_t place = 0; place < count; ++place) {
    groups += (place == 0 ? "" : ", ") + group;
  }
  return groups;
}

}  // namespace

std::string Archive::HeldAmong(const std::vector<std::string>& sha256s, std::set<std::string>& held) {
  if (sha256s.empty()) {
    return "";
  }
  const auto select = engine_->Prepare("SELECT sha256 FROM sweeps WHERE sha256 IN " + Placeholders(1, sha256s.size()));
  for (size_t place = 0; place < sha256s.size(); ++place) {
    select->Bind(static_cast<int>(place) + 1, sha256s[place]);
  }
  StepResult step = StepResult::Row;
  while ((step = select->Step()) == StepResult::Row) {
    held.insert(select->Text(0));
  }
  select->Reset();
  return step == StepResult::Failed ? engine_->Failure() : "";
}

namespace {

// Whether any of these machines holds a sweep at its date: read through
// the index on (machine, date) for every machine and date of the batch
// (a batch's files are mostly of few machines), and matched here.
std::string AnyEarlier(Engine& engine, const std::vector<std::pair<int64_t, std::string>>& dates, bool& any) {
  std::set<int64_t> machines;
  std::set<std::string> days;
  for (const auto& [machine, date] : dates) {
    machines.insert(machine);
    days.insert(date);
  }
  const auto select = engine.Prepare("SELECT machine, date FROM sweeps WHERE machine IN " +
                                     Placeholders(1, machines.size()) + " AND date IN " + Placeholders(1, days.size()));
  int at = 1;
  for (const int64_t machine : machines) {
    select->Bind(at++, machine);
  }
  for (const std::string& date : days) {
    select->Bind(at++, date);
  }
  const std::set<std::pair<int64_t, std::string>> wanted(dates.begin(), dates.end());
  StepResult step = StepResult::Row;
  any = false;
  while (!any && (step = select->Step()) == StepResult::Row) {
    any = wanted.count({select->Integer(0), select->Text(1)}) != 0;
  }
  select->Reset();
  return step == StepResult::Failed ? engine.Failure() : "";
}

}  // namespace

std::string Archive::InsertNew(std::vector<ImportItem>& items, std::optional<int64_t> owner, Pending& pending,
                               std::set<int64_t>& written, bool& inserted) {
  inserted = false;
  // Each machine found (or made) once, however many of its sweeps the batch holds.
  std::map<std::tuple<std::string, std::string, uint32_t, std::string>, int64_t> machines;
  std::vector<int64_t> machineOf;
  std::vector<std::string> sha256s;
  for (const ImportItem& item : items) {
    const SweepResult& result = *item.Result;
    auto [found, added] = machines.try_emplace({result.Label, result.Host.Cpu, result.Host.Cores, result.Host.Arch}, 0);
    if (added) {
      if (std::string problem = MachineId(*engine_, result, owner, found->second); !problem.empty()) {
        return problem;
      }
    }
    machineOf.push_back(found->second);
    sha256s.push_back(item.Sha256);
  }
  std::set<std::string> held;
  if (std::string problem = HeldAmong(sha256s, held); !problem.empty()) {
    return problem;
  }
  std::vector<size_t> fresh;
  std::set<std::string> seen;
  std::vector<std::pair<int64_t, std::string>> dates;
  for (size_t place = 0; place < items.size(); ++place) {
    if (held.count(items[place].Sha256) != 0) {
      continue;
    }
    const std::pair<int64_t, std::string> date{machineOf[place], items[place].Result->Date};
    if (!seen.insert(items[place].Sha256).second || std::find(dates.begin(), dates.end(), date) != dates.end()) {
      return "";  // a file twice, or two sweeps of one machine and date: one by one
    }
    fresh.push_back(place);
    dates.push_back(date);
  }
  bool earlier = false;
  if (std::string problem = fresh.empty() ? "" : AnyEarlier(*engine_, dates, earlier); !problem.empty() || earlier) {
    return problem;
  }
  std::map<std::string, int64_t> sweepOf;
  if (!fresh.empty()) {
    const auto insert = engine_->Prepare("INSERT INTO sweeps(machine, sha256, date, complete, header, token) VALUES " +
                                         Placeholders(fresh.size(), 6) + " RETURNING id, sha256");
    int at = 1;
    for (const size_t place : fresh) {
      const SweepResult& result = *items[place].Result;
      insert->Bind(at++, machineOf[place]);
      insert->Bind(at++, items[place].Sha256);
      insert->Bind(at++, result.Date);
      insert->Bind(at++, static_cast<int64_t>(result.Complete));
      insert->Bind(at++, HeaderOf(result));
      insert->BindOptional(at++, owner);
    }
    StepResult step = StepResult::Row;
    while ((step = insert->Step()) == StepResult::Row) {
      sweepOf[insert->Text(1)] = insert->Integer(0);
    }
    insert->Reset();
    if (step == StepResult::Failed || sweepOf.size() != fresh.size()) {
      return step == StepResult::Failed ? engine_->Failure() : "the archive did not number every sweep it took";
    }
  }
  for (size_t place = 0; place < items.size(); ++place) {
    items[place].Outcome = Imported::AlreadyThere;
  }
  for (const size_t place : fresh) {
    const int64_t sweep = sweepOf.at(items[place].Sha256);
    RunRows(sweep, items[place].Result->Runs, pending.Runs);
    LevelRows(sweep, items[place].Levels, pending.Levels);
    items[place].Outcome = Imported::Added;
    written.insert(machineOf[place]);
  }
  inserted = true;
  return "";
}
