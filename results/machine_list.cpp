// SPDX-License-Identifier: MIT
// A cursor comes back from a client: it is read as any other untrusted
// JSON, and one that is not four fields of the right kinds is no cursor.
#include "results/machine_list.h"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

namespace {

constexpr std::array<std::pair<MachineOrder, const char*>, 6> OrderNames = {{{MachineOrder::Label, "label"},
                                                                             {MachineOrder::Cpu, "cpu"},
                                                                             {MachineOrder::Cores, "cores"},
                                                                             {MachineOrder::Arch, "arch"},
                                                                             {MachineOrder::Sweeps, "sweeps"},
                                                                             {MachineOrder::Last, "last"}}};

// Well-formed UTF-8: each sequence of its length, no surrogates, nothing
// past U+10FFFF, no longer form than needed.
bool IsUtf8(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    const size_t length = byte < 0x80 ? 1 : (byte >> 5) == 6 ? 2 : (byte >> 4) == 14 ? 3 : (byte >> 3) == 30 ? 4 : 0;
    if (length == 0 || at + length > text.size()) {
      return false;
    }
    uint32_t point = length == 1 ? byte : byte & (0x7Fu >> length);
    for (size_t next = 1; next < length; ++next) {
      const auto more = static_cast<unsigned char>(text[at + next]);
      if ((more >> 6) != 2) {
        return false;
      }
      point = (point << 6) | (more & 0x3Fu);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < least[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
      return false;
    }
    at += length;
  }
  return true;
}

}  // namespace

bool MatchesAny(const MachineQuery& query) {
  return IsUtf8(query.Contains) && IsUtf8(query.Cpu);
}

std::optional<MachineOrder> MachineOrderNamed(const std::string& name) {
  for (const auto& [order, word] : OrderNames) {
    if (name == word) {
      return order;
    }
  }
  return std::nullopt;
}

const char* MachineOrderName(MachineOrder order) {
  for (const auto& [known, word] : OrderNames) {
    if (known == order) {
      return word;
    }
  }
  return "label";
}

bool OrderedByNumber(MachineOrder order) {
  return order == MachineOrder::Cores || order == MachineOrder::Sweeps;
}

std::string SearchCase(std::string text) {
  for (char& c : text) {
    c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return text;
}

MachineCursor CursorAfter(const CatalogueMachine& machine, MachineOrder order) {
  MachineCursor cursor{"", 0, machine.Identity.Label, machine.Id};
  switch (order) {
    case MachineOrder::Label:
      break;
    case MachineOrder::Cpu:
      cursor.Text = machine.Identity.Cpu;
      break;
    case MachineOrder::Cores:
      cursor.Number = machine.Identity.Cores;
      break;
    case MachineOrder::Arch:
      cursor.Text = machine.Identity.Arch;
      break;
    case MachineOrder::Sweeps:
      cursor.Number = static_cast<int64_t>(machine.Sweeps);
      break;
    case MachineOrder::Last:
      cursor.Text = machine.Last;
      break;
  }
  return cursor;
}

std::string CursorText(const MachineCursor& cursor) {
  // Bytes that are not UTF-8 (a label's may not be) go as the replacement
  // character: such a cursor still starts a page near its machine.
  return nlohmann::json::array({cursor.Text, cursor.Number, cursor.Label, cursor.Id})
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<MachineCursor> ReadCursor(const std::string& text) {
  const nlohmann::json read = nlohmann::json::parse(text, nullptr, false);
  if (!read.is_array() || read.size() != 4 || !read[0].is_string() || !read[1].is_number_integer() ||
      !read[2].is_string() || !read[3].is_number_integer()) {
    return std::nullopt;
  }
  return MachineCursor{read[0].get<std::string>(), read[1].get<int64_t>(), read[2].get<std::string>(),
                       read[3].get<int64_t>()};
}
