// SPDX-License-Identifier: MIT
// The files go in batches: a batch's digests are taken and looked up (a
// file archived already is neither read as JSON nor checked), its new files
// checked on every core, and the whole batch imported in one transaction
// while the next batch is checked. A killed import leaves whole batches;
// running it again finds them archived and goes on. Parsing the JSON is
// most of an import's work, so the checks have the cores and the archive
// writes beside them.
#include "archive/import.h"

#include <algorithm>
#include <optional>
#include <set>

#include "host/digest.h"
#include "host/files.h"
#include "host/parallel.h"
#include "results/history.h"
#include "views/text_safe.h"

namespace {

// At most this many files, or this many bytes of them, to a transaction.
constexpr size_t BatchFiles = 256;
constexpr size_t BatchBytes = size_t{16} << 20;
// Past this many sweeps added, the database's statistics are out of date.
constexpr size_t AnalyzeAfter = 100;

struct Candidate {
  std::string Path;
  std::string Text;
  std::string Sha256;
  bool Held = false;
  std::vector<std::string> Problems;  // as the file's complaints, in order
  bool Malformed = false, Refused = false;
  std::optional<SweepResult> Result;
  std::vector<SweepLevel> Levels;
};

// Reads the next batch from `next` on, with each file's digest and whether
// the archive holds it; an archive that fails is reported as `problem`.
std::vector<Candidate> ReadBatch(Archive& archive, const std::vector<std::string>& paths, size_t& next,
                                 std::string& problem) {
  std::vector<Candidate> batch;
  size_t bytes = 0;
  std::vector<std::string> digests;
  while (next < paths.size() && batch.size() < BatchFiles && bytes < BatchBytes) {
    Candidate candidate;
    candidate.Path = paths[next++];
    if (const std::string unread = ReadWholeFile(candidate.Path, candidate.Text); !unread.empty()) {
      candidate.Problems.push_back(unread);
      candidate.Malformed = true;
    } else if (const std::optional<std::string> digest = Sha256Hex(candidate.Text); !digest) {
      candidate.Problems.push_back("cannot compute its digest");
      candidate.Refused = true;
    } else {
      candidate.Sha256 = *digest;
      digests.push_back(*digest);
    }
    bytes += candidate.Text.size();
    batch.push_back(std::move(candidate));
  }
  // Which the archive holds, asked once for the batch.
  std::set<std::string> held;
  if (problem = archive.HeldAmong(digests, held); !problem.empty()) {
    return {};
  }
  for (Candidate& candidate : batch) {
    candidate.Held = !candidate.Sha256.empty() && held.count(candidate.Sha256) != 0;
  }
  return batch;
}

void Check(Candidate& candidate) {
  if (candidate.Held || candidate.Malformed || candidate.Refused) {
    return;
  }
  SweepResult result;
  std::vector<std::string> problems;
  const FileCheck check = CheckArchivable(candidate.Text, result, problems);
  for (const std::string& problem : problems) {
    candidate.Problems.push_back((check == FileCheck::Malformed ? "malformed: " : "tampered: ") + problem);
  }
  candidate.Malformed = check == FileCheck::Malformed;
  candidate.Refused = check == FileCheck::Tampered;
  if (check == FileCheck::Sound) {
    candidate.Levels = LevelsOf(result);
    candidate.Result = std::move(result);
  }
  candidate.Text.clear();
  candidate.Text.shrink_to_fit();
}

// Checks a batch's files on every core.
void CheckAll(std::vector<Candidate>& batch) {
  const size_t workers = std::max<size_t>(1, std::min<size_t>(ProcessorCount(), batch.size()));
  std::vector<std::function<void()>> tasks;
  for (size_t worker = 0; worker < workers; ++worker) {
    tasks.emplace_back([&batch, worker, workers] {
      for (size_t index = worker; index < batch.size(); index += workers) {
        Check(batch[index]);
      }
    });
  }
  RunAtOnce(tasks);
}

std::string Said(const Candidate& candidate, Imported outcome) {
  const std::string path = TerminalSafe(candidate.Path);
  if (candidate.Held || outcome == Imported::AlreadyThere) {
    return path + ": archived already; nothing added";
  }
  const SweepResult& result = *candidate.Result;
  const std::string sweep = TerminalSafe(result.Label) + " at " + TerminalSafe(result.Date);
  switch (outcome) {
    case Imported::Added:
      return "added " + path + ": " + sweep + (result.Complete ? "" : " (incomplete)");
    case Imported::Completed:
      return "added " + path + ": " + sweep + ", in place of its incomplete checkpoint";
    case Imported::Superseded:
      return path + ": the archive holds " + sweep + " whole already; nothing added";
    case Imported::AlreadyThere:
      break;
  }
  return path + ": archived already; nothing added";
}

// Imports a checked batch in one transaction, and tells what each file did.
void Import(Archive& archive, std::vector<Candidate>& batch, std::optional<int64_t> owner, ImportReport& report,
            const std::function<void(const std::string&)>& said,
            const std::function<void(const std::string&, const std::string&)>& complain) {
  std::vector<ImportItem> items;
  for (Candidate& candidate : batch) {
    if (candidate.Result) {
      items.push_back({&*candidate.Result, candidate.Sha256, candidate.Levels, Imported::Added});
    }
  }
  const std::string failed = items.empty() ? "" : archive.AddAll(items, owner);
  size_t item = 0;
  for (const Candidate& candidate : batch) {
    for (const std::string& problem : candidate.Problems) {
      complain(candidate.Path, problem);
    }
    report.Malformed = report.Malformed || candidate.Malformed;
    report.Refused = report.Refused || candidate.Refused;
    if (candidate.Result && !failed.empty()) {
      complain(candidate.Path, failed);
      report.Malformed = true;  // the archive's fault, not the file's
    } else if (candidate.Result) {
      said(Said(candidate, items[item].Outcome));
      report.Added += items[item].Outcome == Imported::Added || items[item].Outcome == Imported::Completed ? 1u : 0u;
    } else if (candidate.Held) {
      said(Said(candidate, Imported::AlreadyThere));
    }
    item += candidate.Result ? 1u : 0u;
  }
}

}  // namespace

ImportReport ImportFiles(Archive& archive, const std::vector<std::string>& paths, std::optional<int64_t> owner,
                         const std::function<void(const std::string&)>& said,
                         const std::function<void(const std::string&, const std::string&)>& complain) {
  ImportReport report;
  size_t next = 0;
  std::string problem;
  std::vector<Candidate> current = ReadBatch(archive, paths, next, problem);
  CheckAll(current);
  while (!current.empty() && problem.empty()) {
    std::vector<Candidate> following = ReadBatch(archive, paths, next, problem);
    RunAtOnce({[&] { Import(archive, current, owner, report, said, complain); }, [&] { CheckAll(following); }});
    current = std::move(following);
  }
  if (!problem.empty()) {
    complain(next > 0 ? paths[next - 1] : std::string(), problem);
    report.Malformed = true;
  } else if (report.Added >= AnalyzeAfter) {
    if (problem = archive.AfterImport(); !problem.empty()) {
      complain(next > 0 ? paths[next - 1] : std::string(), problem);
      report.Malformed = true;
    }
  }
  // The fleet's steps, as a catalogue's machine pages show them, found
  // over what this import added.
  bool found = false;
  if (report.Added > 0 && !(problem = archive.FindFleetSteps(found)).empty()) {
    complain(next > 0 ? paths[next - 1] : std::string(), problem);
    report.Malformed = true;
  }
  return report;
}
