// SPDX-License-Identifier: MIT
// Each system's half of an output (output_posix.cpp, output_windows.cpp):
// what a path names, a new file's trial in its folder, and a held stream's
// writes. Within host/ only.
#pragma once

#include <string>

#include "host/output.h"

// What a path names as an output: a regular file to replace (its links
// followed, or the new file the path or its last link names), or a device,
// pipe or terminal, opened and held. "" or why not, naming `path`.
std::string OpenOutputTarget(const std::string& path, std::string& file, OutputFile::Stream& stream);
// Whether a new file can be made beside `file`: one is made and removed.
std::string TryReplacement(const std::string& file, const std::string& shown);
// Every byte through the held stream: "" or the system's reason.
std::string WriteThrough(OutputFile::Stream stream, const char* bytes, size_t size);
void CloseStream(OutputFile::Stream stream);
