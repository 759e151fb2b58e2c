// SPDX-License-Identifier: MIT
// SHA-256 as FIPS 180-4 defines it, on bytes and 32-bit words only, so the
// digest is the same on every machine whatever its byte order.
#include "results/sha256.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <sstream>

namespace {

// The 64 per-round constants that FIPS 180-4 fixes for SHA-256; Compress adds the one at each
// round's index.
constexpr std::array<uint32_t, 64> RoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Every call here passes between 2 and 25 bits, so neither shift reaches 32, which would be
// undefined for a 32-bit word.
uint32_t RotateRight(uint32_t word, int bits) {
  return (word >> bits) | (word << (32 - bits));
}

// One 64-byte block into the running state.
void Compress(std::array<uint32_t, 8>& state, const unsigned char* block) {
  std::array<uint32_t, 64> schedule{};
  for (size_t i = 0; i < 16; ++i) {
    // Reads the block's 16 words with the most significant byte first, so the words do not depend
    // on the machine's byte order.
    schedule[i] = uint32_t{block[4 * i]} << 24 | uint32_t{block[4 * i + 1]} << 16 | uint32_t{block[4 * i + 2]} << 8 |
                  uint32_t{block[4 * i + 3]};
  }
  for (size_t i = 16; i < 64; ++i) {
    // Each later word mixes four earlier ones, from 2, 7, 15 and 16 places back, so the schedule
    // must be filled in index order.
    const uint32_t s0 = RotateRight(schedule[i - 15], 7) ^ RotateRight(schedule[i - 15], 18) ^ (schedule[i - 15] >> 3);
    const uint32_t s1 = RotateRight(schedule[i - 2], 17) ^ RotateRight(schedule[i - 2], 19) ^ (schedule[i - 2] >> 10);
    schedule[i] = schedule[i - 16] + s0 + schedule[i - 7] + s1;
  }
  // The rounds work on a copy, and the state takes their result only at the end, word by word
  // added modulo 2^32 to its value before the block.
  std::array<uint32_t, 8> v = state;
  for (size_t i = 0; i < 64; ++i) {
    const uint32_t s1 = RotateRight(v[4], 6) ^ RotateRight(v[4], 11) ^ RotateRight(v[4], 25);
    const uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
    const uint32_t t1 = v[7] + s1 + choice + RoundConstants[i] + schedule[i];
    const uint32_t s0 = RotateRight(v[0], 2) ^ RotateRight(v[0], 13) ^ RotateRight(v[0], 22);
    const uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
    // Each round shifts the eight words along by one and replaces only the first and fifth with
    // new sums; unsigned arithmetic wraps modulo 2^32.
    v = {t1 + s0 + majority, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
  }
  for (size_t i = 0; i < 8; ++i) {
    state[i] += v[i];
  }
}

}  // namespace

std::string Sha256Hex(const std::string& bytes) {
  std::array<uint32_t, 8> state = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  // The message, a 1 bit, zeros, and its length in bits as 64 big-endian bits.
  std::string padded = bytes;
  // An empty input becomes 0x80, 55 zeros and the 8 length bytes, which is one block. 55 bytes
  // still fit one block, while 56 bytes push the length into a second block, 128 bytes in all.
  padded.push_back(static_cast<char>(0x80));
  while (padded.size() % 64 != 56) {
    padded.push_back(0);
  }
  const uint64_t bits = static_cast<uint64_t>(bytes.size()) * 8;
  for (int shift = 56; shift >= 0; shift -= 8) {
    padded.push_back(static_cast<char>((bits >> shift) & 0xFF));
  }
  for (size_t offset = 0; offset < padded.size(); offset += 64) {
    Compress(state, reinterpret_cast<const unsigned char*>(padded.data() + offset));
  }
  static const char Digits[] = "0123456789abcdef";
  std::string hex;
  // Each state word gives eight hex digits, highest nibble first, so the digest is always 64
  // lowercase characters.
  for (const uint32_t word : state) {
    for (int shift = 28; shift >= 0; shift -= 4) {
      hex.push_back(Digits[(word >> shift) & 0xF]);
    }
  }
  return hex;
}

std::optional<std::string> FileSha256(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return std::nullopt;
  }
  std::ostringstream bytes;
  bytes << file.rdbuf();
  // The whole file is read into memory. A file that cannot be opened, or a read that fails, gives
  // no digest instead of one over partial contents.
  return file.bad() ? std::nullopt : std::optional(Sha256Hex(bytes.str()));
}
