// SPDX-License-Identifier: MIT
// SHA-256 through OpenSSL's EVP interface, and secrets from its generator (libcrypto).
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <vector>

#include "host/digest_engine.h"
#include "host/fault_injection.h"

// The fault switch is asked before any work. Then each piece the source hands over goes into the
// context until the source returns 0. Any failing EVP call gives none, and the unique_ptr frees
// the context on every return.
std::optional<Sha256Bytes> SystemSha256(const DigestSource& next) {
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (HostFaultInjected(HostFault::Digest) || !context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return std::nullopt;
  }
  std::vector<char> buffer(65536);
  for (size_t got = next(buffer.data(), buffer.size()); got > 0; got = next(buffer.data(), buffer.size())) {
    if (EVP_DigestUpdate(context.get(), buffer.data(), got) != 1) {
      return std::nullopt;
    }
  }
  Sha256Bytes digest{};
  unsigned size = 0;
  // The final call must have written exactly 32 bytes; any other count is treated as a failure.
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &size) != 1 || size != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

// True only when the switch asks for no failure and RAND_bytes returns 1, its success.
bool SystemRandom(unsigned char* bytes, size_t size) {
  return !HostFaultInjected(HostFault::Random) && RAND_bytes(bytes, static_cast<int>(size)) == 1;
}
