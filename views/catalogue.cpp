// SPDX-License-Identifier: MIT
// JSON through nlohmann (text from files stays JSON text), pages through
// HtmlText, URLs' query values percent-encoded before they are escaped.
#include "views/catalogue.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <tuple>

#include "results/comparison.h"
#include "views/cell_text.h"
#include "views/history.h"
#include "views/html.h"

// Page puts this policy in a meta tag on every catalogue page. It blocks scripts and images but
// allows inline styles, so the style block Page inlines still applies; the SVG charts are inline
// markup, not images. form-action 'self' lets IndexPage's GET form submit to this same origin.
const char CataloguePolicy[] =
    "default-src 'none'; style-src 'unsafe-inline'; img-src 'none'; base-uri 'none'; form-action 'self'";
// Written as the "format" member of PlacementJson's document; MachinesFormat plays the same part
// in CatalogueMachinesJson.
const char PlacementFormat[] = "sievebench-placement/1";
const char MachinesFormat[] = "sievebench-machines/1";

namespace {

using nlohmann::json;

// Indents by two spaces and keeps non-ASCII characters as UTF-8. With the replace handler, invalid
// UTF-8 in text read from files becomes U+FFFD instead of making dump throw. A trailing newline
// ends the document.
std::string Dumped(const json& document) {
  return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// An error bound to four decimals, rounded up so that it still bounds.
json Bound(const std::optional<double>& value) {
  // Scales by 1e4, takes the ceiling and scales back. For example, 0.00012 becomes 1.2, then 2,
  // then 0.0002, which is never below the true bound. An absent value becomes JSON null.
  return value ? json(std::ceil(*value * 1e4) / 1e4) : json(nullptr);
}

// A share to one decimal: the intervals are counts of peers, and a share's
// last bits say nothing (and differ between C libraries).
json Share(const std::optional<double>& value) {
  // An absent share becomes null. Otherwise the value is printed with one decimal and parsed back,
  // so the JSON holds the double nearest that text: 73.456 gives "73.5", which gives 73.5.
  if (!value) {
    return nullptr;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", *value);
  return std::stod(text);
}

// Counts trailing decimal zeros, then rebuilds ten to that power and compares, so only exact
// powers of ten get the "10^" form. For example, 100000 gives power 5, check 100000 and "10^5";
// 3000 gives power 3 but check 1000, so it stays "3000". For 1 and 0 the loop never runs, so power
// is 0 and the plain number is printed.
std::string LimitName(uint32_t limit) {
  uint32_t power = 0;
  for (uint32_t value = limit; value % 10 == 0 && value > 1; value /= 10) {
    ++power;
  }
  uint32_t check = 1;
  for (uint32_t index = 0; index < power; ++index) {
    check *= 10;
  }
  return check == limit && power > 0 ? "10^" + std::to_string(power) : std::to_string(limit);
}

// Rounds to a whole number with %.0f; the 16-byte buffer is ample for percentages.
std::string Whole(double percent) {
  char text[16];
  std::snprintf(text, sizeof text, "%.0f", percent);
  return text;
}

// Expects Percent, LowPercent and HighPercent all to hold values; both callers check Percent
// before calling. For example, 73.4, 65.2 and 80.6 give "73 % [65–81]".
std::string StandingText(const Standing& standing) {
  return Whole(*standing.Percent) + " % [" + Whole(*standing.LowPercent) + "\u2013" + Whole(*standing.HighPercent) + "]";
}

}  // namespace

// Emits one object per placement. Shares go through Share and error bounds through Bound, so an
// absent value is null, not a missing key. A missing sweep hash or prune date is null as well. The
// fixed interval of 0.9 matches the 90% interval that PlacementTable describes.
std::string PlacementJson(const std::optional<std::string>& sha256, const std::vector<Placement>& placements,
                          bool unconfirmed, const std::optional<std::string>& runsPruned) {
  json list = json::array();
  for (const Placement& placement : placements) {
    json differs = json::array();
    for (const ConditionDiffers& differ : placement.Differs) {
      differs.push_back({{"condition", differ.Condition}, {"this", differ.This}, {"most_peers", differ.MostPeers}});
    }
    list.push_back({{"limit", placement.Limit},
                    {"phase", PhaseName(placement.Phase)},
                    {"level_ms", placement.LevelMs},
                    {"peers", placement.All.Peers},
                    {"faster_than_percent", Share(placement.All.Percent)},
                    {"faster_than_low_percent", Share(placement.All.LowPercent)},
                    {"faster_than_high_percent", Share(placement.All.HighPercent)},
                    {"cpu_peers", placement.SameCpu.Peers},
                    {"cpu_faster_than_percent", Share(placement.SameCpu.Percent)},
                    {"cpu_faster_than_low_percent", Share(placement.SameCpu.LowPercent)},
                    {"cpu_faster_than_high_percent", Share(placement.SameCpu.HighPercent)},
                    {"count_error_bound", Bound(placement.All.CountError)},
                    {"cpu_count_error_bound", Bound(placement.SameCpu.CountError)},
                    {"conditions_differ", differs}});
  }
  return Dumped({{"format", PlacementFormat},
                 {"sweep", sha256 ? json(*sha256) : json(nullptr)},
                 {"unconfirmed", unconfirmed},
                 {"runs_pruned", runsPruned ? json(*runsPruned) : json(nullptr)},
                 {"fewest_peers", FewestPeers},
                 {"interval", 0.9},
                 {"placements", list}});
}

// next is the cursor text for the following page; it is null on the last page.
std::string CatalogueMachinesJson(const std::vector<CatalogueMachine>& machines, const std::optional<std::string>& next) {
  json list = json::array();
  for (const CatalogueMachine& machine : machines) {
    list.push_back({{"id", machine.Id},
                    {"label", machine.Identity.Label},
                    {"cpu", machine.Identity.Cpu},
                    {"cores", machine.Identity.Cores},
                    {"arch", machine.Identity.Arch},
                    {"sweeps", machine.Sweeps},
                    {"first", machine.First},
                    {"last", machine.Last}});
  }
  return Dumped({{"format", MachinesFormat}, {"machines", list}, {"next", next ? json(*next) : json(nullptr)}});
}

// The message goes through nlohmann, so quotes and control characters in it are escaped as JSON.
std::string ErrorJson(const std::string& error) {
  return Dumped({{"error", error}});
}

// Keeps only Total-phase placements, one line each. A placement without a share names its peer
// count and the FewestPeers needed. Otherwise a line reads like "10^5: faster than 73 % [65–81] of
// 40 machines (5 with this CPU: …)". The CPU part drops its standing when that standing has no
// share.
std::vector<std::string> PlacementLines(const std::vector<Placement>& placements) {
  std::vector<std::string> lines;
  for (const Placement& placement : placements) {
    if (placement.Phase != TimedPhase::Total) {
      continue;
    }
    std::string line = LimitName(placement.Limit) + ": ";
    if (!placement.All.Percent) {
      line += std::to_string(placement.All.Peers) + " other machines, too few to place it among (" +
              std::to_string(FewestPeers) + " needed)";
    } else {
      line += "faster than " + StandingText(placement.All) + " of " + std::to_string(placement.All.Peers) + " machines";
      line += " (" + std::to_string(placement.SameCpu.Peers) + " with this CPU" +
              (placement.SameCpu.Percent ? ": " + StandingText(placement.SameCpu) : std::string()) + ")";
    }
    lines.push_back(line);
  }
  return lines;
}

// The RFC 3986 unreserved characters pass through; every other byte is percent-encoded with
// uppercase hex. Each byte of a multi-byte UTF-8 character is encoded on its own, so "i7 ±"
// becomes "i7%20%C2%B1".
std::string QueryValue(const std::string& text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || byte == '-' ||
        byte == '.' || byte == '_' || byte == '~') {
      encoded += c;
    } else {
      encoded += '%';
      // High nibble first, then low: '/' (0x2F) gives "%2F".
      encoded += digits[byte >> 4];
      encoded += digits[byte & 15];
    }
  }
  return encoded;
}

namespace {

// The title is escaped here, both in <title> and in <h1>. The body is inserted as given, so every
// caller must already have escaped any text from files. Every page gets the same policy, the
// inline PageStyle and a link back to "/".
std::string Page(const std::string& title, const std::string& body) {
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
         std::string(CataloguePolicy) +
         "\">\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" + HtmlText(title) +
         "</title>\n<style>" + PageStyle + "</style>\n</head>\n<body>\n<p><a href=\"/\">sievebench catalogue</a></p>\n<h1>" +
         HtmlText(title) + "</h1>\n" + body + "</body>\n</html>\n";
}

// The text is inserted unescaped; callers pass either escaped text or markup they built. number
// adds the "num" class.
std::string CellHtml(const std::string& text, bool number = false) {
  return std::string(number ? "<td class=\"num\">" : "<td>") + text + "</td>";
}

// The id is an integer, so only the label needs escaping.
std::string MachineLink(int64_t id, const std::string& label) {
  return "<a href=\"/machine/" + std::to_string(id) + "\">" + HtmlText(label) + "</a>";
}

// Percent-encodes the CPU name first, so characters such as '&', '#' or spaces cannot end or split
// the query value. The result is then escaped for the attribute, and the link text is escaped
// separately.
std::string CpuLink(const std::string& cpu) {
  return "<a href=\"/cpu?name=" + HtmlText(QueryValue(cpu)) + "\">" + HtmlText(cpu) + "</a>";
}

// Without a share, the cell shows a dash and the peer count and is not marked as a number. With a
// share, it shows the standing and "of N".
std::string StandingCell(const Standing& standing) {
  if (!standing.Percent) {
    return CellHtml("\u2013 (" + std::to_string(standing.Peers) + " peers)");
  }
  return CellHtml(HtmlText(StandingText(standing)) + " of " + std::to_string(standing.Peers), true);
}

// An empty list yields a single paragraph instead of a table. The conditions each placement
// differs on are joined with "; ", and each one is escaped as a whole.
std::string PlacementTable(const std::vector<Placement>& placements) {
  if (placements.empty()) {
    return "<p>No level long enough to place (each needs " + FewestTicksText() + " timer ticks).</p>\n";
  }
  std::string table = "<table>\n<tr><th>limit</th><th>phase</th><th>level</th><th>faster than [90% interval]</th>"
                      "<th>among its CPU</th><th>conditions most peers have otherwise</th></tr>\n";
  for (const Placement& placement : placements) {
    std::string differs;
    for (const ConditionDiffers& differ : placement.Differs) {
      differs += (differs.empty() ? "" : "; ") + HtmlText(differ.Condition + " " + differ.This + " (most peers: " +
                                                          differ.MostPeers + ")");
    }
    table += "<tr>" + CellHtml(std::to_string(placement.Limit), true) + CellHtml(PhaseName(placement.Phase)) +
             CellHtml(HtmlText(Milliseconds(placement.LevelMs)) + " ms", true) + StandingCell(placement.All) +
             StandingCell(placement.SameCpu) + CellHtml(differs) + "</tr>\n";
  }
  return table + "</table>\n<p>The share of the other machines (each by its latest complete sweep) slower than this "
                 "level, with the 90% interval that holds the noise between sweeps of this machine and of theirs. "
                 "No share below " +
         std::to_string(FewestPeers) + " peers.</p>\n";
}

// Builds one figure per distribution, titled with its limit and how many machines it holds.
// markLabel goes to SvgStrip unchanged; CpuPage passes an empty label, and SweepPage passes "this
// sweep".
std::string Charts(const std::vector<Distribution>& distributions, const std::string& markLabel) {
  std::string charts;
  for (const Distribution& distribution : distributions) {
    charts += "<figure>" +
              SvgStrip("total at N = " + std::to_string(distribution.Limit) + " (" +
                           std::to_string(distribution.Dots.size()) + " machines)",
                       distribution.Dots, markLabel) +
              "</figure>\n";
  }
  return charts;
}

}  // namespace

// Parameters appear in a fixed order (q, cpu, sort, desc, after), and any left at its default is
// omitted. The first parameter gets '?' and later ones '&'. With Contains "ryzen" and Descending
// set, the result is "/?q=ryzen&desc=1"; with no parameters, it is just the path. The URL is
// returned unescaped, so a caller must escape it before putting it in HTML.
std::string MachineListLink(const std::string& path, const MachineQuery& query) {
  std::string link;
  const auto add = [&](const char* name, const std::string& value) {
    link += (link.empty() ? "?" : "&") + std::string(name) + "=" + QueryValue(value);
  };
  if (!query.Contains.empty()) {
    add("q", query.Contains);
  }
  if (!query.Cpu.empty()) {
    add("cpu", query.Cpu);
  }
  if (query.Order != MachineOrder::Label) {
    add("sort", MachineOrderName(query.Order));
  }
  if (query.Descending) {
    add("desc", "1");
  }
  if (query.After) {
    add("after", CursorText(*query.After));
  }
  return path + link;
}

// The form repeats the current query, so submitting it keeps the search, order and direction. An
// active CPU filter is carried along in a hidden input. The dates are cut to their first ten
// characters; substr clamps this on shorter strings.
std::string IndexPage(const std::vector<CatalogueMachine>& machines, const MachineQuery& query,
                      const std::optional<std::string>& next,
                      const std::vector<std::pair<std::string, size_t>>& cpus) {
  std::string body =
      "<form method=\"get\" action=\"/\"><label>label or CPU contains <input name=\"q\" value=\"" +
      HtmlText(query.Contains) + "\"></label> <label>sort by <select name=\"sort\">";
  // An option without a value attribute submits its text, so each option's MachineOrderName is
  // also the value sent as "sort". The option matching the current order is preselected.
  for (const MachineOrder order : {MachineOrder::Label, MachineOrder::Cpu, MachineOrder::Cores, MachineOrder::Arch,
                                   MachineOrder::Sweeps, MachineOrder::Last}) {
    body += std::string("<option") + (query.Order == order ? " selected" : "") + ">" + MachineOrderName(order) +
            "</option>";
  }
  body += "</select></label> <label><input type=\"checkbox\" name=\"desc\" value=\"1\"" +
          std::string(query.Descending ? " checked" : "") + "> descending</label>";
  if (!query.Cpu.empty()) {
    body += "<input type=\"hidden\" name=\"cpu\" value=\"" + HtmlText(query.Cpu) + "\">";
  }
  body += " <button>show</button></form>\n";
  body += "<h2>Machines</h2>\n<table>\n<tr><th>label</th><th>cpu</th><th>cores</th><th>arch</th><th>sweeps</th>"
          "<th>first</th><th>last</th></tr>\n";
  for (const CatalogueMachine& machine : machines) {
    body += "<tr>" + CellHtml(MachineLink(machine.Id, machine.Identity.Label)) + CellHtml(CpuLink(machine.Identity.Cpu)) +
            CellHtml(std::to_string(machine.Identity.Cores), true) + CellHtml(HtmlText(machine.Identity.Arch)) +
            CellHtml(std::to_string(machine.Sweeps), true) + CellHtml(HtmlText(machine.First.substr(0, 10))) +
            CellHtml(HtmlText(machine.Last.substr(0, 10))) + "</tr>\n";
  }
  body += "</table>\n<p>";
  // A "First page" link appears only on pages after the first. It repeats the query without its
  // cursor.
  if (query.After) {
    MachineQuery first = query;
    first.After.reset();
    body += "<a href=\"" + HtmlText(MachineListLink("/", first)) + "\">First page</a> ";
  }
  // Empty results say so; otherwise the given next link is escaped into the href, or the page is
  // marked as the last.
  body += machines.empty() ? "No machine." : next ? "<a href=\"" + HtmlText(*next) + "\">Next page</a>" : "The last page.";
  body += "</p>\n<h2>CPUs</h2>\n<table>\n<tr><th>cpu</th><th>machines</th></tr>\n";
  for (const auto& [cpu, count] : cpus) {
    body += "<tr>" + CellHtml(CpuLink(cpu)) + CellHtml(std::to_string(count), true) + "</tr>\n";
  }
  return Page("sievebench catalogue", body + "</table>\n");
}

namespace {

// What a page says of a sweep far from its CPU's and not yet borne out.
std::string UnconfirmedNote(bool unconfirmed) {
  // Returns an empty string when the sweep is not unconfirmed, so callers can append it
  // unconditionally.
  return unconfirmed ? "<p><strong>Unconfirmed:</strong> this machine's latest sweep is far from every other "
                       "machine of its CPU, and no earlier sweep of this machine bears it out. It counts in no "
                       "other machine's standing until a second sweep agrees with it.</p>\n"
                     : "";
}

}  // namespace

// The paragraph linking the sweep is left out when latestSha256 is empty. Only Total-phase history
// series are charted, one figure each, with the series' noise text as the caption.
std::string MachinePage(const CatalogueMachine& machine, const History& history,
                        const std::vector<Placement>& placements, const std::string& latestSha256,
                        bool unconfirmed) {
  std::string body = "<p>" + HtmlText(machine.Identity.Cpu) + ", " + std::to_string(machine.Identity.Cores) +
                     " cores, " + HtmlText(machine.Identity.Arch) + "; " + std::to_string(machine.Sweeps) +
                     " sweeps from " + HtmlText(machine.First.substr(0, 10)) + " to " +
                     HtmlText(machine.Last.substr(0, 10)) + ". CPU: " + CpuLink(machine.Identity.Cpu) + "</p>\n";
  body += "<h2>Where it stands</h2>\n";
  if (!latestSha256.empty()) {
    body += "<p>By its latest complete sweep, <a href=\"/sweep/" + HtmlText(latestSha256) + "\">" +
            HtmlText(latestSha256.substr(0, 12)) + "</a>.</p>\n";
  }
  body += UnconfirmedNote(unconfirmed);
  body += PlacementTable(placements) + "<h2>History of its total</h2>\n";
  for (const HistorySeries& series : history.Series) {
    if (series.Input.Phase != TimedPhase::Total) {
      continue;
    }
    std::vector<SeriesDot> dots;
    for (size_t index = 0; index < series.Input.Points.size(); ++index) {
      const SeriesPoint& point = series.Input.Points[index];
      // Each point's date is looked up through its machine and the index of its sweep in
      // history.Sweeps.
      const std::string& date = history.Sweeps[series.Input.Machine][series.Input.Sweeps[index]].Date;
      // A point without a median interval gets one that is only its median, so its dot is drawn
      // with no spread.
      const Interval interval = point.MedianIntervalMs.value_or(Interval{point.MedianMs, point.MedianMs});
      dots.push_back({date, point.MedianMs, interval.Low, interval.High});
    }
    std::vector<size_t> steps;
    for (const HistoryChange& change : series.Changes) {
      // Each found change's At value is passed to SvgSeries as a step.
      steps.push_back(change.Found.At);
    }
    body += "<figure>" + SvgSeries("total at N = " + std::to_string(series.Input.Limit), dots, steps) +
            "<figcaption>" + HtmlText(NoiseText(series.Noise)) + "</figcaption></figure>\n";
  }
  return Page(machine.Identity.Label, body);
}

// The mark label is empty because this page has no sweep of its own to ring.
std::string CpuPage(const std::string& cpu, const std::vector<Distribution>& distributions) {
  const std::string body = "<p>Each dot is one machine's total by its latest complete sweep (past " +
                           std::to_string(MostStripDots) +
                           " machines, bars count them); the blue ones have this CPU.</p>\n" +
                           Charts(distributions, "");
  return Page(cpu, body);
}

// A pruned sweep states its prune date and gets no link to its result file. Otherwise it links to
// the file under /api/v1/sweeps/.
std::string SweepPage(const SweepResult& sweep, const std::string& sha256, int64_t machine,
                      const std::vector<Placement>& placements, const std::vector<Distribution>& distributions,
                      bool unconfirmed, const std::optional<std::string>& runsPruned) {
  const std::string file = runsPruned ? "Its runs were pruned on " + HtmlText(*runsPruned) +
                                            ": its levels stay, and its result file is no longer served."
                                      : "<a href=\"/api/v1/sweeps/" + HtmlText(sha256) + "\">The result file</a>.";
  std::string body = "<p>" + MachineLink(machine, sweep.Label) + ", " + HtmlText(sweep.Date) + ", sha256 " +
                     HtmlText(sha256) + (sweep.Complete ? "" : " (incomplete)") + ". " + file + "</p>\n";
  body += "<h2>Machine and conditions</h2>\n<table>\n";
  const std::vector<std::string> labels = MachineFieldLabels();
  const std::vector<std::string> values = MachineFieldValues(sweep);
  // Labels and values are paired by index, and pairing stops at the shorter of the two lists.
  for (size_t index = 0; index < labels.size() && index < values.size(); ++index) {
    body += "<tr><th scope=\"row\">" + HtmlText(labels[index]) + "</th>" + CellHtml(HtmlText(values[index])) + "</tr>\n";
  }
  body += "</table>\n<h2>Where it stands</h2>\n" + UnconfirmedNote(unconfirmed) + PlacementTable(placements);
  body += "<h2>Among the others</h2>\n<p>Each dot is one machine's total by its latest complete sweep (past " +
          std::to_string(MostStripDots) +
          " machines, bars count them); the blue ones have this CPU, the red one is this sweep.</p>\n" +
          Charts(distributions, "this sweep");
  return Page(sweep.Label + " at " + sweep.Date, body);
}

// The message is escaped; the title is fixed.
std::string NotFoundPage(const std::string& what) {
  return Page("Not found", "<p>" + HtmlText(what) + "</p>\n");
}
