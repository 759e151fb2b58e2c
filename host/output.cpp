// SPDX-License-Identifier: MIT
// What an output does the same on every system: the choice between
// replacing and writing through, made once when it is opened, and a
// stream's text taken in order.
#include "host/output.h"

#include <cstdio>
#include <utility>

#include "host/output_system.h"

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)), file_(std::move(other.file_)), stream_(std::exchange(other.stream_, NoStream)),
      taken_(std::move(other.taken_)), broken_(std::move(other.broken_)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    Close();
    path_ = std::move(other.path_);
    file_ = std::move(other.file_);
    stream_ = std::exchange(other.stream_, NoStream);
    taken_ = std::move(other.taken_);
    broken_ = std::move(other.broken_);
  }
  return *this;
}

OutputFile::~OutputFile() {
  Close();
}

void OutputFile::Close() {
  if (stream_ != NoStream) {
    CloseStream(stream_);  // every write was checked; a device has nothing left to flush
    stream_ = NoStream;
  }
}

std::string OutputFile::Open(const std::string& path) {
  Close();
  path_.clear();
  file_.clear();
  taken_.clear();
  broken_.clear();
  Stream stream = NoStream;
  std::string file;
  std::string problem = OpenOutputTarget(path, file, stream);
  if (problem.empty() && stream == NoStream) {
    problem = TryReplacement(file, path);
  }
  if (!problem.empty()) {
    if (stream != NoStream) {
      CloseStream(stream);
    }
    return problem;
  }
  path_ = path;
  file_ = file;
  stream_ = stream;
  return "";
}

std::string OutputFile::Write(const std::string& text) {
  if (Replaces()) {
    return ReplaceFileDurably(file_, text, path_);
  }
  if (!broken_.empty()) {
    return broken_;  // what it took of a failed write is unknown, so it takes nothing more
  }
  if (text.compare(0, taken_.size(), taken_) != 0) {
    return "cannot write " + path_ + ": it has taken another text already, which a stream cannot take back";
  }
  // What the program printed before goes first, where the stream is its own output.
  (void)std::fflush(nullptr);
  if (const std::string problem = WriteThrough(stream_, text.data() + taken_.size(), text.size() - taken_.size());
      !problem.empty()) {
    broken_ = "cannot write " + path_ + ": " + problem;
    return broken_;
  }
  taken_ = text;
  return "";
}
