#pragma once

// The terminal's client of the central service: one signed cash-closing envelope per exchange, one
// exchange at a time in the whole process, the answer's JSON or one Portuguese message. HTTPS only,
// no redirect, no proxy, peer and host verified; nothing here writes locally or retries.

#include "cloud/central_settings.h"
#include "cloud/https_client.h"
#include "support/poisonable_mutex.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vexul::commercial_transport {

inline constexpr std::string_view closing_path = "/api/public/windows/v1/enrollments";
inline constexpr std::size_t max_token_bytes = 8192;
inline constexpr std::size_t max_request_bytes = 20'000;
inline constexpr std::size_t max_answer_bytes = 262'144;

class CentralClient {
 public:
  // The base address as parsed: the configured origin followed by "/".
  const std::string& base_address() const { return base_address_; }
  const central_settings::CentralSettings& settings() const { return settings_; }
  https_client::HttpsClient& client() const { return *client_; }

 private:
  friend CentralClient build_central_client(const central_settings::CentralSettings&);
  CentralClient(central_settings::CentralSettings settings, std::string base,
                std::unique_ptr<https_client::HttpsClient> client)
      : settings_(std::move(settings)), base_address_(std::move(base)), client_(std::move(client)) {}
  central_settings::CentralSettings settings_;
  std::string base_address_;
  std::unique_ptr<https_client::HttpsClient> client_;
};

// "Origin Produção inválido" for an address that is not an https origin, "TLS Produção
// indisponível" when the client cannot be made.
CentralClient build_central_client(const central_settings::CentralSettings& settings);

// How the lock waits: the clock it reads and the pause between two tries (tests hand their own).
struct TransportWait {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};
TransportWait real_wait();

using TransportLock = PoisonableMutex<>;
// The one lock of the process.
TransportLock& central_transport_lock();

// Tries every 20 ms for at most 20 s: "A Central está ocupada. Aguarde e consulte novamente; cache
// preservado"; a poisoned lock: "Transporte Central indisponível; cache preservado".
TransportLock::Hold acquire_central_transport(const TransportWait& wait = real_wait(),
                                              TransportLock& lock = central_transport_lock());

// Posts the envelope; answers the JSON of a 200 answer, else throws Failure with its message.
nlohmann::json post_cash_closing_command(const CentralClient& client, std::string_view token, std::string_view body,
                                         const TransportWait& wait = real_wait(),
                                         TransportLock& lock = central_transport_lock());

}  // namespace vexul::commercial_transport
