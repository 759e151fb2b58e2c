// SPDX-License-Identifier: MIT
// The archive's machines: listed as the catalogue and the archive's
// commands read them (a row a machine, from its summary), found by their
// identity, deleted whole, and given to another owner. Only an
// administrator's transfer changes an owner; no upload does.
#include "store/machines.h"

#include <algorithm>

#include "store/read_models.h"
#include "store/rows.h"
#include "store/transaction.h"

// Looks the machine up by its label, cpu, cores and arch, and steps the insert only when that look
// finds no row. Both statements are prepared and bound every time, but at most one of them is
// stepped.
std::string MachineId(Engine& engine, const SweepResult& result, std::optional<int64_t> owner, int64_t& id) {
  const auto select = engine.Prepare("SELECT id FROM machines WHERE label = ? AND cpu = ? AND cores = ? AND arch = ?");
  const auto insert =
      engine.Prepare("INSERT INTO machines(label, cpu, cores, arch, owner) VALUES (?, ?, ?, ?, ?) RETURNING id");
  // Both statements take the four identity values in the same places, with cores widened to a
  // 64-bit integer. Only the insert has a fifth place, for the owner.
  for (Query* statement : {select.get(), insert.get()}) {
    statement->Bind(1, result.Label);
    statement->Bind(2, result.Host.Cpu);
    statement->Bind(3, static_cast<int64_t>(result.Host.Cores));
    statement->Bind(4, result.Host.Arch);
  }
  insert->BindOptional(5, owner);
  // Row means the machine exists and Done means it does not. A Failed select skips the insert and
  // falls through to the failure below.
  StepResult step = select->Step();
  Query* found = select.get();
  if (step == StepResult::Done) {
    step = insert->Step();
    found = insert.get();
  }
  // This covers a failed select, and an insert that failed or returned no id; each reports the
  // engine's failure text.
  if (step != StepResult::Row) {
    return engine.Failure();
  }
  id = found->Integer(0);
  // Only the statement that produced the row is reset. The other was never stepped, or had already
  // ended at Done.
  found->Reset();
  return "";
}

// `found` is true only when the select returned a row. A missing machine and a null owner column
// both leave `owner` empty, so callers must check `found` to tell them apart. Failure text is
// returned only when the step failed.
std::string OwnerOf(Engine& engine, int64_t machine, std::optional<int64_t>& owner, bool& found) {
  const auto select = engine.Prepare("SELECT owner FROM machines WHERE id = ?");
  select->Bind(1, machine);
  const StepResult step = select->Step();
  found = step == StepResult::Row;
  owner = found && !select->IsNull(0) ? std::optional(select->Integer(0)) : std::nullopt;
  select->Reset();
  return step == StepResult::Failed ? engine.Failure() : "";
}

// Whether an upload may write the machine: a token writes the machines it
// owns, an upload without one (an open catalogue's) the unclaimed ones.
// No upload changes a machine's owner: only an administrator does.
std::string MayWrite(Engine& engine, int64_t machine, std::optional<int64_t> token, UploadOutcome& refusal) {
  std::optional<int64_t> owner;
  bool found = false;
  // On a failed lookup or a missing machine, `refusal` is left as the caller set it and the
  // function returns early.
  if (std::string problem = OwnerOf(engine, machine, owner, found); !problem.empty() || !found) {
    return found ? problem : engine.Failure();
  }
  // For example, token 7 with owner 7 gives Added, and token 7 with owner 3 gives Forbidden. Token
  // 7 with no owner gives Unclaimed. No token with no owner gives Added, since two empty optionals
  // compare equal, while no token with owner 3 gives Forbidden.
  refusal = owner == token ? UploadOutcome::Added : owner ? UploadOutcome::Forbidden : UploadOutcome::Unclaimed;
  return "";
}

// Appends without clearing, and only machines whose summary counts at least one sweep. The id
// breaks ties between equal labels so the order stays fixed, and a negative count becomes zero
// before the cast to size_t.
std::string Archive::Machines(std::vector<MachineEntry>& machines) {
  const auto select =
      engine_->Prepare("SELECT m.label, m.cpu, m.cores, m.arch, m.sweeps, m.first_date, m.last_date "
                       "FROM machines m WHERE m.sweeps > 0 ORDER BY m.label, m.id");
  StepResult step = StepResult::Row;
  while ((step = select->Step()) == StepResult::Row) {
    machines.push_back({{select->Text(0), select->Text(1), Stored32(select->Integer(2)), select->Text(3)},
                        static_cast<size_t>(std::max<int64_t>(0, select->Integer(4))),
                        select->Text(5),
                        select->Text(6)});
  }
  return step == StepResult::Done ? "" : engine_->Failure();
}

namespace {

// CatalogueRow reads these columns by position, so they must stay in this order. The trailing
// space lets callers append their WHERE clause directly.
constexpr char CatalogueColumns[] = "SELECT m.id, m.label, m.cpu, m.cores, m.arch, m.sweeps, m.first_date, "
                                    "m.last_date, m.changed FROM machines m ";

CatalogueMachine CatalogueRow(Query& select) {
  return {select.Integer(0),
          {select.Text(1), select.Text(2), Stored32(select.Integer(3)), select.Text(4)},
          static_cast<size_t>(std::max<int64_t>(0, select.Integer(5))),
          select.Text(6),
          select.Text(7),
          select.Integer(8)};
}

}  // namespace

// Appends every machine that has sweeps, in id order.
std::string Archive::CatalogueMachines(std::vector<CatalogueMachine>& machines) {
  const auto select = engine_->Prepare(std::string(CatalogueColumns) + "WHERE m.sweeps > 0 ORDER BY m.id");
  StepResult step = StepResult::Row;
  while ((step = select->Step()) == StepResult::Row) {
    machines.push_back(CatalogueRow(*select));
  }
  return step == StepResult::Done ? "" : engine_->Failure();
}

namespace {

// The order's column; its key is that column, the label and the id, and
// the label's is the label and the id. Names from this list alone reach a
// statement: none comes from the client.
const char* OrderColumn(MachineOrder order) {
  // Each case names a fixed column. A value outside the cases falls through to the label.
  switch (order) {
    case MachineOrder::Label:
      return "m.label";
    case MachineOrder::Cpu:
      return "m.cpu";
    case MachineOrder::Cores:
      return "m.cores";
    case MachineOrder::Arch:
      return "m.arch";
    case MachineOrder::Sweeps:
      return "m.sweeps";
    case MachineOrder::Last:
      return "m.last_date";
  }
  return "m.label";
}

// A LIKE pattern of text that holds `part` (in the search's case, as
// lower() gives the column's), its wildcards taken as themselves.
std::string HoldsPattern(const std::string& part) {
  // The SQL's ESCAPE '!' makes '!' the escape character, so '!' itself is escaped along with '%'
  // and '_'. For example, if SearchCase leaves "a_b" as it is, the pattern becomes "%a!_b%".
  std::string pattern = "%";
  for (const char c : SearchCase(part)) {
    if (c == '%' || c == '_' || c == '!') {
      pattern += '!';
    }
    pattern += c;
  }
  return pattern + "%";
}

}  // namespace

std::string Archive::MachinesPage(const MachineQuery& query, size_t limit, std::vector<CatalogueMachine>& machines,
                                  bool& more) {
  // A query that MatchesAny rejects returns no rows, with `more` false, and never reaches the
  // database.
  more = false;
  if (!MatchesAny(query)) {
    return "";
  }
  const bool byLabel = query.Order == MachineOrder::Label;
  const std::string column = OrderColumn(query.Order);
  // All columns of the key sort in one direction. Comparing the key row against the cursor with >
  // (ascending) or < (descending) therefore continues exactly where the previous page's ORDER BY
  // ended.
  const std::string key = byLabel ? "(m.label, m.id)" : "(" + column + ", m.label, m.id)";
  const std::string direction = query.Descending ? " DESC" : "";
  std::string sql = std::string(CatalogueColumns) + "WHERE m.sweeps > 0";
  if (!query.Cpu.empty()) {
    sql += " AND m.cpu = ?";
  }
  if (!query.Contains.empty()) {
    sql += " AND (lower(m.label) LIKE ? ESCAPE '!' OR lower(m.cpu) LIKE ? ESCAPE '!')";
  }
  if (query.After) {
    sql += " AND " + key + (query.Descending ? " < " : " > ") + (byLabel ? "(?, ?)" : "(?, ?, ?)");
  }
  // For example, Cores descending with a limit of 20 gives "ORDER BY m.cores DESC, m.label DESC,
  // m.id DESC LIMIT 21". The one extra row shows whether another page follows.
  sql += " ORDER BY " + (byLabel ? "" : column + direction + ", ") + "m.label" + direction + ", m.id" + direction +
         " LIMIT " + std::to_string(limit + 1);
  const auto select = engine_->Prepare(sql);
  // Values are bound in the order their placeholders were appended: the cpu, then the two
  // identical patterns, then the cursor.
  int at = 1;
  if (!query.Cpu.empty()) {
    select->Bind(at++, query.Cpu);
  }
  if (!query.Contains.empty()) {
    select->Bind(at++, HoldsPattern(query.Contains));
    select->Bind(at++, HoldsPattern(query.Contains));
  }
  // The cursor's first value is Number for numeric orders and Text for the others. The label order
  // binds only the label and the id, to match its "(?, ?)".
  if (const std::optional<MachineCursor>& after = query.After) {
    if (!byLabel) {
      if (OrderedByNumber(query.Order)) {
        select->Bind(at++, after->Number);
      } else {
        select->Bind(at++, after->Text);
      }
    }
    select->Bind(at++, after->Label);
    select->Bind(at, after->Id);
  }
  StepResult step = StepResult::Row;
  // Step runs before the size test. Once `limit` rows are kept, the next step has already fetched
  // the extra row and left `step` at Row, so `more` becomes true.
  while ((step = select->Step()) == StepResult::Row && machines.size() < limit) {
    machines.push_back(CatalogueRow(*select));
  }
  more = step == StepResult::Row;
  // The statement may stop mid-result when more rows exist, so it is reset.
  select->Reset();
  return step == StepResult::Failed ? engine_->Failure() : "";
}

std::string Archive::CatalogueMachineOf(int64_t id, std::optional<CatalogueMachine>& machine) {
  const auto select = engine_->Prepare(std::string(CatalogueColumns) + "WHERE m.id = ? AND m.sweeps > 0");
  select->Bind(1, id);
  const StepResult step = select->Step();
  // A machine without sweeps comes back empty, the same as an id that does not exist.
  machine = step == StepResult::Row ? std::optional(CatalogueRow(*select)) : std::nullopt;
  select->Reset();
  return step == StepResult::Failed ? engine_->Failure() : "";
}

std::string Archive::MachineOf(const ArchivedMachine& identity, std::optional<int64_t>& id) {
  const auto select = engine_->Prepare("SELECT id FROM machines WHERE label = ? AND cpu = ? AND cores = ? AND arch = ?");
  select->Bind(1, identity.Label);
  select->Bind(2, identity.Cpu);
  select->Bind(3, static_cast<int64_t>(identity.Cores));
  select->Bind(4, identity.Arch);
  const StepResult step = select->Step();
  // When no row is found, `id` keeps whatever value the caller passed in.
  if (step == StepResult::Row) {
    id = select->Integer(0);
  }
  return step == StepResult::Failed ? engine_->Failure() : "";
}

std::string Archive::DeleteMachine(int64_t machine, std::optional<int64_t> token, Deleted& outcome) {
  Transaction transaction(*engine_, true);
  if (!transaction.Problem().empty()) {
    return transaction.Problem();
  }
  std::optional<int64_t> owner;
  bool found = false;
  // A missing machine gives NotFound with no problem text; a failed lookup gives NotFound with the
  // failure text.
  if (std::string problem = OwnerOf(*engine_, machine, owner, found); !problem.empty() || !found) {
    outcome = Deleted::NotFound;
    return problem;
  }
  // Without a token, no ownership check is made. With a token, an unclaimed machine's empty owner
  // never equals it, so the result is Forbidden.
  if (token && owner != token) {
    outcome = Deleted::Forbidden;
    return "";
  }
  // Its sweeps' runs and levels cascade; its noise and the machine go after them.
  for (const char* statement : {"DELETE FROM noise WHERE machine = ?", "DELETE FROM sweeps WHERE machine = ?",
                                "DELETE FROM machines WHERE id = ?"}) {
    const auto remove = engine_->Prepare(statement);
    remove->Bind(1, machine);
    // Any failed delete stops the work before the generation moves.
    if (!remove->Done()) {
      return engine_->Failure();
    }
  }
  outcome = Deleted::Done;
  // The generation advances and `removals` grows by one inside the same transaction as the
  // deletes.
  if (std::string problem = AdvanceGeneration(*engine_); !problem.empty()) {
    return problem;
  }
  if (!engine_->Prepare("UPDATE generation SET removals = removals + 1")->Done()) {
    return engine_->Failure();
  }
  return transaction.Commit();
}

std::string Archive::TransferMachine(int64_t machine, const std::string& owner, Transferred& outcome) {
  Transaction transaction(*engine_, true);
  if (!transaction.Problem().empty()) {
    return transaction.Problem();
  }
  std::optional<int64_t> token;
  // For the UnclaimedOwner name, `token` stays empty, so the owner column is set to null. Any
  // other name must resolve through ActiveToken to a token, or the result is NoToken.
  if (owner != UnclaimedOwner) {
    if (std::string problem = ActiveToken(owner, token); !problem.empty() || !token) {
      outcome = Transferred::NoToken;
      return problem;
    }
  }
  const auto update = engine_->Prepare("UPDATE machines SET owner = ? WHERE id = ? RETURNING id");
  update->BindOptional(1, token);
  update->Bind(2, machine);
  // RETURNING id turns the update's effect into a row: Row when a machine had that id, and Done
  // when none matched, which gives NoMachine with no problem text.
  const StepResult step = update->Step();
  update->Reset();
  if (step != StepResult::Row) {
    outcome = Transferred::NoMachine;
    return step == StepResult::Done ? "" : engine_->Failure();
  }
  outcome = Transferred::Done;
  if (std::string problem = AdvanceGeneration(*engine_); !problem.empty()) {
    return problem;
  }
  // The transferred machine is marked as changed, so reads filtered on `m.changed` since a
  // generation pick it up.
  if (std::string problem = MarkChanged(*engine_, machine); !problem.empty()) {
    return problem;
  }
  return transaction.Commit();
}
