// SPDX-License-Identifier: MIT
// Publishing a finished sweep's result file to a catalogue server
// (sievebench-server): the upload, then where the sweep stands there.
#pragma once

#include <string>
#include <vector>

// The token a --token-file holds: its first line, trimmed. Returns why it
// cannot be read or is no token, or "".
std::string ReadTokenFile(const std::string& path, std::string& token);

// What a publication printed and how it ended.
struct Publication {
  std::vector<std::string> Lines;  // for standard output: the page, then one placement per limit
  std::string Problem;             // why the upload failed; empty when it did not
  std::string Warning;             // the upload went in, but its placement could not be read
};

// Uploads `file` (a result file's bytes) to the server at `base`
// (http://host:port, no path), then reads its placement there. Text from
// the server is made terminal-safe.
Publication Publish(const std::string& base, const std::string& token, const std::string& file);
