#pragma once

// This computer's Ed25519 device key for one establishment, the proof to the central service that a
// cash-closing command comes from it. The private seed lives only inside a protected record in the
// establishment's database and, while in use, in locked memory that is zeroed when released, on
// every path. Every refusal is a Failure with its Portuguese text.

#include "support/sqlite.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vexul::commercial_device {

inline constexpr std::string_view product_name = "vexul-gestao";

struct Identity {
  std::string product;
  std::string environment;  // "production" or "sandbox"
  std::string establishment_id;
  std::string terminal_id;
  bool operator==(const Identity&) const = default;
};

// "Identidade Central inválida" unless product, environment and the two UUIDs are as required.
void check_central_identity(const Identity& identity);

// This computer's production identity for the store ("Identidade nativa indisponível").
Identity native_identity(sqlite::Connection& db, std::string_view store);

// A loaded key: the identity it serves and its key pair, the secret half in locked memory.
class DeviceKey {
 public:
  DeviceKey(Identity identity, const std::uint8_t seed[32]);
  ~DeviceKey();
  DeviceKey(DeviceKey&& other) noexcept;
  DeviceKey& operator=(DeviceKey&&) = delete;
  DeviceKey(const DeviceKey&) = delete;
  DeviceKey& operator=(const DeviceKey&) = delete;

  const Identity& identity() const { return identity_; }
  void set_identity(Identity identity) { identity_ = std::move(identity); }
  const std::array<std::uint8_t, 32>& public_key() const { return public_key_; }
  // 64 bytes of libsodium's secret key (seed then public key).
  const std::uint8_t* secret_key() const { return secret_; }

 private:
  Identity identity_;
  std::array<std::uint8_t, 32> public_key_{};
  std::uint8_t* secret_ = nullptr;
};

std::string device_public_key_hex(const DeviceKey& key);

// The identity's key, made and stored first when there is none; answers its public key text.
std::string create_device_key(sqlite::Connection& db, const Identity& identity);

// The identity's stored key (a production identity falls back to a sandbox key of the same store
// and terminal); never creates one.
DeviceKey load_device_key(sqlite::Connection& db, const Identity& identity);

// The key of a `central_device_keys` row: unprotects the record and checks it against the row.
DeviceKey open_stored_key(const Identity& identity, std::string_view public_key_hex, std::string_view protected_record);

// The Ed25519 signature, 128 lower-case hex digits, over "{label}\n{sha256 of payload}\n" (87
// bytes with the 21-character label). The payload must name this key's identity.
std::string sign_cash_closing_command(const DeviceKey& key, std::string_view payload, std::string_view label);

// The signed message for a payload, as the central service rebuilds it.
std::string closing_signature_message(std::string_view payload, std::string_view label);

}  // namespace vexul::commercial_device
