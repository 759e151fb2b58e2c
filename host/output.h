// SPDX-License-Identifier: MIT
// An output a program was asked for (a result file, a CSV, a page, a
// chart), opened before the work that fills it, so that a path that cannot
// be written costs no work. One rule for every program and every output:
//
// - A regular file, or a link to one, is replaced whole at every write: a
//   new file beside the file the links name is flushed to the disk and
//   renamed over it, so it always holds its old text or its new one, and a
//   link stays a link to it. Opening it makes and removes such a new file,
//   so a missing or read-only folder is known at once.
// - Anything else (a device, a pipe, a terminal, /dev/stdout) is opened at
//   once, held, and written through, every write checked: it takes its
//   text in order, once, and a device that refuses it (a full one) is a
//   failure with its reason.
//
// output_posix.cpp and output_windows.cpp hold each system's half.
#pragma once

#include <cstdint>
#include <string>

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  ~OutputFile();

  // Makes sure `path` can be written: "" or why not ("cannot write PATH: ...").
  std::string Open(const std::string& path);
  bool IsOpen() const { return !path_.empty(); }
  // The path as it was given.
  const std::string& Path() const { return path_; }
  // True when every write replaces the file whole, so that a checkpoint
  // may go there and be read back; false for a stream.
  bool Replaces() const { return stream_ == NoStream; }
  // A file: replaced by `text`. A stream: takes what it has not taken yet
  // of `text`, which begins with what it took before. "" or why not.
  std::string Write(const std::string& text);

  // What a stream is held by: a descriptor, or a Windows handle.
  using Stream = intptr_t;
  static constexpr Stream NoStream = -1;

 private:
  void Close();
  std::string path_;             // as given, for messages
  std::string file_;             // the regular file replaced: the path, its links followed
  Stream stream_ = NoStream;     // a device, pipe or terminal held open
  std::string taken_;            // what the stream has taken so far
  std::string broken_;           // why a write through failed, after which it takes nothing
};

// Writes `text` to a new file beside `file`, flushes it to the disk, and
// renames it over `file`, so `file` always holds either its old or its new
// text whole. Returns why not, naming `shown` ("cannot write SHOWN: ..."), or "".
std::string ReplaceFileDurably(const std::string& file, const std::string& text, const std::string& shown);
