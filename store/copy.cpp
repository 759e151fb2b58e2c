// SPDX-License-Identifier: MIT
// A whole archive from one engine to the other, table by table in the
// order their keys need, every column as it is stored (ids, NULLs, the
// numbers' bits, the texts' bytes), read a page of rows at a time by key so
// that neither side holds three million runs at once; the target writes in
// one transaction and the source reads one state of itself throughout.
#include <cstdio>
#include <string>
#include <vector>

#include "store/store.h"

namespace {

// A table as copy reads it: its columns in their stored order, each
// I (integer), R (real) or T (text), and its key.
struct TableSpec {
  const char* Name;
  std::vector<std::pair<const char*, char>> Columns;
  std::vector<const char*> Key;
};

const std::vector<TableSpec>& Tables() {
  static const std::vector<TableSpec> tables = {
      {"tokens", {{"id", 'I'}, {"name", 'T'}, {"sha256", 'T'}, {"created", 'T'}, {"revoked", 'T'}}, {"id"}},
      {"machines",
       {{"id", 'I'}, {"label", 'T'}, {"cpu", 'T'}, {"cores", 'I'}, {"arch", 'T'}, {"owner", 'I'}, {"noise_mark", 'T'},
        {"sweeps", 'I'}, {"first_date", 'T'}, {"last_date", 'T'}, {"latest", 'I'}, {"changed", 'I'}},
       {"id"}},
      {"sweeps",
       {{"id", 'I'}, {"machine", 'I'}, {"sha256", 'T'}, {"date", 'T'}, {"complete", 'I'}, {"header", 'T'},
        {"token", 'I'}, {"runs_pruned", 'T'}},
       {"id"}},
      {"runs",
       {{"sweep", 'I'}, {"position", 'I'}, {"lim", 'I'}, {"run", 'I'}, {"warmup", 'I'}, {"round", 'I'},
        {"sequence", 'I'}, {"variant", 'T'}, {"parsed", 'I'}, {"init_ms", 'I'}, {"sieve_ms", 'I'}, {"count_ms", 'I'},
        {"total_ms", 'I'}, {"primes", 'I'}, {"loop_counter", 'I'}, {"valid", 'I'}, {"outlier", 'I'},
        {"problems", 'T'}},
       {"sweep", "position"}},
      {"levels",
       {{"sweep", 'I'}, {"lim", 'I'}, {"phase", 'I'}, {"runs", 'I'}, {"median_ms", 'R'}, {"ci_low_ms", 'R'},
        {"ci_high_ms", 'R'}, {"halves", 'R'}, {"resolution_ms", 'R'}},
       {"sweep", "lim", "phase"}},
      {"noise",
       {{"machine", 'I'}, {"lim", 'I'}, {"phase", 'I'}, {"log_spread", 'R'}, {"degrees", 'R'}, {"source", 'I'}},
       {"machine", "lim", "phase"}},
      {"fleet_steps", {{"id", 'I'}, {"date", 'T'}, {"change_percent", 'R'}}, {"id"}},
      {"fleet_step_machines",
       {{"step", 'I'}, {"position", 'I'}, {"label", 'T'}, {"cpu", 'T'}, {"cores", 'I'}, {"arch", 'T'}},
       {"step", "position"}},
      {"generation", {{"value", 'I'}, {"removals", 'I'}, {"fleet_found", 'I'}}, {}},
  };
  return tables;
}

constexpr size_t PageRows = 20000;

// One page of the table's rows after `after` (the last key read; empty for
// the first page), appended to `values`; the last row's key goes to `after`.
std::string ReadPage(Engine& engine, const TableSpec& table, std::vector<Field>& after, std::vector<Field>& values,
                     size_t& rows) {
  std::string columns, key, marks;
  for (const auto& [name, kind] : table.Columns) {
    columns += (columns.empty() ? "" : ", ") + std::string(name);
  }
  for (const char* name : table.Key) {
    key += (key.empty() ? "" : ", ") + std::string(name);
    marks += marks.empty() ? "?" : ", ?";
  }
  std::string sql = "SELECT " + columns + " FROM " + table.Name;
  if (!table.Key.empty()) {
    sql += (after.empty() ? "" : " WHERE (" + key + ") > (" + marks + ")") + " ORDER BY " + key + " LIMIT " +
           std::to_string(PageRows);
  }
  const auto select = engine.Prepare(sql);
  for (size_t index = 0; index < after.size(); ++index) {
    select->Bind(static_cast<int>(index) + 1, std::get<int64_t>(after[index]));
  }
  rows = 0;
  StepResult step = StepResult::Row;
  while ((step = select->Step()) == StepResult::Row) {
    for (size_t column = 0; column < table.Columns.size(); ++column) {
      const int at = static_cast<int>(column);
      const char kind = table.Columns[column].second;
      values.push_back(select->IsNull(at) ? Field()
                       : kind == 'I'      ? Field(select->Integer(at))
                       : kind == 'R'      ? Field(select->Real(at))
                                          : Field(select->Text(at)));
    }
    ++rows;
  }
  if (step != StepResult::Done) {
    return engine.Failure();
  }
  if (rows > 0) {
    after.clear();
    const size_t last = values.size() - table.Columns.size();
    for (size_t index = 0; index < table.Key.size(); ++index) {
      after.push_back(values[last + index]);  // the key's columns lead each table
    }
  }
  return "";
}

// Calls `page` with each page of the table's rows, in key order.
template <typename PageFn>
std::string EachPage(Engine& engine, const TableSpec& table, PageFn page) {
  std::vector<Field> after;
  for (;;) {
    std::vector<Field> values;
    size_t rows = 0;
    if (std::string problem = ReadPage(engine, table, after, values, rows); !problem.empty()) {
      return problem;
    }
    if (rows > 0) {
      if (std::string problem = page(values); !problem.empty()) {
        return problem;
      }
    }
    if (rows < PageRows || table.Key.empty()) {
      return "";
    }
  }
}

std::string FieldText(const Field& field) {
  return std::visit(
      [](const auto& value) -> std::string {
        using Value = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Value, std::monostate>) {
          return "null";
        } else if constexpr (std::is_same_v<Value, int64_t>) {
          return std::to_string(value);
        } else if constexpr (std::is_same_v<Value, double>) {
          char text[40];
          std::snprintf(text, sizeof text, "%.17g", value);
          return text;
        } else {
          std::string quoted = "\"";
          for (const char c : value) {
            if (c == '"' || c == '\\') {
              quoted += '\\';
            }
            quoted += c;
          }
          return quoted + "\"";
        }
      },
      field);
}

}  // namespace

std::string Archive::CopyTo(Archive& target) {
  std::vector<MachineEntry> machines;
  std::vector<TokenEntry> tokens;
  if (std::string problem = target.Machines(machines); !problem.empty()) {
    return problem;
  }
  if (std::string problem = target.Tokens(tokens); !problem.empty()) {
    return problem;
  }
  if (!machines.empty() || !tokens.empty()) {
    return "the target holds an archive already: copy into a new one";
  }
  Engine& to = target.Database();
  if (std::string problem = engine_->BeginRead(); !problem.empty()) {
    return problem;
  }
  std::string problem = to.BeginWrite();
  // The target's own generation row goes: the source's takes its place.
  if (problem.empty() && !to.Prepare("DELETE FROM generation")->Done()) {
    problem = to.Failure();
  }
  for (const TableSpec& table : Tables()) {
    if (problem.empty()) {
      problem = EachPage(*engine_, table, [&](const std::vector<Field>& values) {
        return to.InsertRows(table.Name, table.Columns.size(), values);
      });
    }
    if (problem.empty() && table.Key.size() == 1) {
      problem = to.FollowIds(table.Name);
    }
  }
  if (problem.empty()) {
    problem = to.Commit();
  }
  if (problem.empty()) {
    problem = to.Analyze();
  } else {
    to.Rollback();
  }
  engine_->Rollback();  // a read: nothing to keep
  return problem;
}

std::string Archive::Dump() {
  std::string text;
  for (const TableSpec& table : Tables()) {
    text += std::string(table.Name) + "\n";
    const std::string problem = EachPage(*engine_, table, [&](const std::vector<Field>& values) {
      for (size_t index = 0; index < values.size(); ++index) {
        text += FieldText(values[index]) + ((index + 1) % table.Columns.size() == 0 ? "\n" : " ");
      }
      return std::string();
    });
    if (!problem.empty()) {
      return "(" + problem + ")";
    }
  }
  return text;
}
