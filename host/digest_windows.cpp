// SPDX-License-Identifier: MIT
// SHA-256 and secrets through BCrypt, the system's own cryptography DLL.
#include "host/windows_api.h"
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <vector>

#include "host/digest_engine.h"
#include "host/fault_injection.h"

namespace {

// The provider and the hash, closed whatever happens.
struct Sha256Hash {
  // Both handles stay null until the constructor opens them, and the destructor closes only those
  // that are not null.
  BCRYPT_ALG_HANDLE Algorithm = nullptr;
  BCRYPT_HASH_HANDLE Hash = nullptr;
  Sha256Hash() {
    // If the provider opens but the hash cannot be made, Hash is reset to null so that
    // SystemSha256 sees the failure. Algorithm stays set and the destructor still closes it.
    if (BCryptOpenAlgorithmProvider(&Algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0 ||
        BCryptCreateHash(Algorithm, &Hash, nullptr, 0, nullptr, 0, 0) != 0) {
      Hash = nullptr;
    }
  }
  ~Sha256Hash() {
    if (Hash != nullptr) {
      BCryptDestroyHash(Hash);
    }
    if (Algorithm != nullptr) {
      BCryptCloseAlgorithmProvider(Algorithm, 0);
    }
  }
  // Copying is deleted because two copies would each close the same handles.
  Sha256Hash(const Sha256Hash&) = delete;
  Sha256Hash& operator=(const Sha256Hash&) = delete;
};

}  // namespace

std::optional<Sha256Bytes> SystemSha256(const DigestSource& next) {
  Sha256Hash sha;
  if (HostFaultInjected(HostFault::Digest) || sha.Hash == nullptr) {
    return std::nullopt;
  }
  std::vector<char> buffer(65536);
  // A piece is at most 64 KiB, the buffer's size, so its length fits the ULONG that BCryptHashData
  // takes.
  for (size_t got = next(buffer.data(), buffer.size()); got > 0; got = next(buffer.data(), buffer.size())) {
    if (BCryptHashData(sha.Hash, reinterpret_cast<PUCHAR>(buffer.data()), static_cast<ULONG>(got), 0) != 0) {
      return std::nullopt;
    }
  }
  Sha256Bytes digest{};
  if (BCryptFinishHash(sha.Hash, digest.data(), static_cast<ULONG>(digest.size()), 0) != 0) {
    return std::nullopt;
  }
  return digest;
}

// BCRYPT_USE_SYSTEM_PREFERRED_RNG lets the algorithm handle be null, and a status of 0 is success.
bool SystemRandom(unsigned char* bytes, size_t size) {
  return !HostFaultInjected(HostFault::Random) &&
         BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}
