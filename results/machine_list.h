// SPDX-License-Identifier: MIT
// The catalogue's list of machines as its pages read it: a search, an
// order, and pages by key. A page starts after the last machine of the one
// before it (its key in the list's order), never at a count of rows, so a
// page deep in the list costs what the first one does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "results/history.h"

enum class MachineOrder { Label, Cpu, Cores, Arch, Sweeps, Last };

// "label", "cpu", "cores", "arch", "sweeps", "last"; none for any other word.
std::optional<MachineOrder> MachineOrderNamed(const std::string& name);
const char* MachineOrderName(MachineOrder order);
// Whether an order's value is a number (cores, sweeps) rather than a text.
bool OrderedByNumber(MachineOrder order);

// A text as a search compares it: letters A-Z as a-z, every other byte as
// it is (the same on either engine, whatever its locale).
std::string SearchCase(std::string text);

// A machine's place in an order: its value there (a text, or a number for
// cores and sweeps), then its label and id, which make it one place.
struct MachineCursor {
  std::string Text;
  int64_t Number = 0;
  std::string Label;
  int64_t Id = 0;
};

struct MachineQuery {
  std::string Contains;  // in the label or the processor, letters A-Z in either case; empty: any
  std::string Cpu;       // exactly this processor; empty: any
  MachineOrder Order = MachineOrder::Label;
  bool Descending = false;
  std::optional<MachineCursor> After;  // none: the first page
};

inline constexpr size_t MachinesPerPage = 100;

// Whether a query's texts can match a machine at all: every label and
// processor came from a JSON file, so each is UTF-8, and a search that is
// not finds nothing (and is never sent to a database, which may refuse it).
bool MatchesAny(const MachineQuery& query);

// The place of this machine in the order, where the next page starts.
MachineCursor CursorAfter(const CatalogueMachine& machine, MachineOrder order);
// A cursor as a page's link carries it (a JSON array), and read back: none
// for text that is not a cursor.
std::string CursorText(const MachineCursor& cursor);
std::optional<MachineCursor> ReadCursor(const std::string& text);
