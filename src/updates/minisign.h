#pragma once

// minisign public keys and signatures, as the update channel carries them: each file's text
// base64-encoded as one text. A key file is an untrusted-comment line and the key line ("Ed",
// the 8-byte key id, the 32-byte Ed25519 key); a signature file is an untrusted-comment line, the
// signature line ("ED": the signature is over the BLAKE2b-512 of the file, or "Ed": over the file
// itself; the key id; 64 bytes), the trusted-comment line and the global signature over the
// signature and the trusted comment. Any other algorithm is refused.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexul::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The messages of a refused package; the download and the installation pass them on.
inline constexpr std::string_view key_invalid = "Chave de verificação de atualizações inválida.";
inline constexpr std::string_view signature_invalid = "Assinatura do pacote de atualização inválida.";
inline constexpr std::string_view algorithm_refused = "Algoritmo de assinatura do pacote não aceito.";
inline constexpr std::string_view other_key = "O pacote foi assinado com outra chave.";
inline constexpr std::string_view package_mismatch = "O pacote de atualização não confere com a assinatura.";
inline constexpr std::string_view comment_mismatch = "O comentário confiável da assinatura foi alterado.";
inline constexpr std::string_view version_mismatch = "A assinatura não corresponde à versão anunciada.";

// From the base64 of a key file; nothing when malformed.
std::optional<PublicKey> read_public_key(std::string_view base64_file);

// From the text of a signature file; Failure signature_invalid or algorithm_refused.
Signature read_signature_file(std::string_view text);
// From the base64 of a signature file (as a manifest carries it).
Signature read_signature(std::string_view base64_file);

// The first tab-separated field of the trusted comment that begins with "version:", its value
// without leading "v"s; nothing when there is none.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// Checks `bytes` against the signature in this order: key id, signature, global signature, and,
// when `expected_version` is given, the trusted comment's version (equal to it in every part).
// Failure with one of the messages above.
void verify(std::string_view bytes, const Signature& signature, const PublicKey& key,
            const std::optional<std::string>& expected_version);

// read_public_key, read_signature and verify in one: the check the download and the installation make.
void verify_package(std::string_view bytes, std::string_view base64_signature, std::string_view base64_key,
                    const std::optional<std::string>& expected_version);

}  // namespace vexul::minisign
