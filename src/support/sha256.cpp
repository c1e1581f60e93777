#include "support/sha256.h"

#include <openssl/evp.h>

#include <new>

namespace vexul {

// OpenSSL fails here only when it cannot allocate.
Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (!context_ || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(context_);
    throw std::bad_alloc();
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(context_); }

void Sha256::update(std::string_view bytes) {
  if (EVP_DigestUpdate(context_, bytes.data(), bytes.size()) != 1) throw std::bad_alloc();
}

std::array<std::uint8_t, Sha256::size> Sha256::finish() {
  std::array<std::uint8_t, size> digest{};
  unsigned int written = 0;
  if (EVP_DigestFinal_ex(context_, digest.data(), &written) != 1 || written != size) throw std::bad_alloc();
  return digest;
}

}  // namespace vexul
