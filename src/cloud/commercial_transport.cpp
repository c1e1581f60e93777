#include "cloud/commercial_transport.h"

#include "support/failure.h"
#include "support/json_text.h"
#include "support/log_sink.h"

#include <curl/curl.h>

#include <optional>
#include <thread>
#include <variant>

namespace vexul::commercial_transport {

namespace {

using nlohmann::json;

constexpr std::string_view invalid_command = "Conferência de caixa inválida";
constexpr std::string_view invalid_answer_head = "Resposta de conferência inválida; caixa preservado";
constexpr std::string_view not_sent =
    "Não foi possível confirmar o fechamento. Consulte o estado da mesma conferência; os dados foram preservados";
constexpr std::string_view interrupted = "Resposta de fechamento interrompida; consulte a mesma conferência";
constexpr std::string_view too_long = "Resposta de conferência extensa";
constexpr std::string_view not_json = "Resposta de conferência inválida";
constexpr std::string_view busy = "A Central está ocupada. Aguarde e consulte novamente; cache preservado";
constexpr std::string_view poisoned = "Transporte Central indisponível; cache preservado";

constexpr https_client::Limits central_limits{std::chrono::seconds(15), max_answer_bytes + 1, 0, true,
                                              std::chrono::seconds(10)};

// An https origin: scheme https, a host, no user, path, query or fragment.
std::optional<std::string> parse_origin(const std::string& text) {
  CURLU* url = curl_url();
  if (url == nullptr) return std::nullopt;
  std::optional<std::string> out;
  char* scheme = nullptr;
  char* path = nullptr;
  char* whole = nullptr;
  char* part = nullptr;
  const bool parsed = curl_url_set(url, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK &&
                      curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                      curl_url_get(url, CURLUPART_PATH, &path, 0) == CURLUE_OK;
  const bool extra = curl_url_get(url, CURLUPART_QUERY, &part, 0) == CURLUE_OK ||
                     curl_url_get(url, CURLUPART_FRAGMENT, &part, 0) == CURLUE_OK ||
                     curl_url_get(url, CURLUPART_USER, &part, 0) == CURLUE_OK;
  if (parsed && !extra && std::string_view(scheme) == "https" && std::string_view(path) == "/" &&
      !text.ends_with("/") && curl_url_get(url, CURLUPART_URL, &whole, 0) == CURLUE_OK) {
    out = whole;
  }
  curl_free(scheme);
  curl_free(path);
  curl_free(whole);
  curl_free(part);
  curl_url_cleanup(url);
  return out;
}

// Visible ASCII only: no white space, control or non-ASCII byte can reach the header.
bool token_usable(std::string_view token) {
  if (token.empty() || token.size() > max_token_bytes) return false;
  for (const char c : token) {
    if (c < 0x21 || c > 0x7e) return false;
  }
  return true;
}

std::optional<std::string> header_of(const https_client::HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && curl_strnequal(key.c_str(), std::string(name).c_str(), name.size())) {
      return value;
    }
  }
  return std::nullopt;
}

bool head_acceptable(const https_client::HeaderList& headers) {
  if (const auto encoding = header_of(headers, "Content-Encoding"); encoding && *encoding != "identity") return false;
  const auto type = header_of(headers, "Content-Type");
  if (!type) return false;
  for (const char c : *type) {
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return std::string_view(*type).substr(0, type->find(';')) == "application/json";
}

std::string refusal_text(const json& answer) {
  const auto code = answer.is_object() ? answer.find("code") : answer.end();
  const std::string value =
      answer.is_object() && code != answer.end() && code->is_string() ? code->get<std::string>() : "";
  if (value == "cash_request_changed") return "A conferência mudou. Consulte a situação atual antes de continuar";
  if (value == "cash_permission_denied") return "Seu usuário não tem permissão para fechar o caixa";
  if (value == "CASH_CLOSING_UNAVAILABLE") {
    return "O fechamento coordenado ainda não foi disponibilizado na Central. O caixa permanece aberto";
  }
  if (value == "cash_terminal_not_authorized") return "Este computador precisa ter sua autorização conferida";
  return "Fechamento não confirmado. Consulte a conferência; seus dados foram preservados";
}

// One exchange, the lock held by the caller; the outcome as a value, so nothing is thrown while
// the lock is held (an unexpected fault there poisons it).
std::variant<json, std::string> exchange(const CentralClient& client, std::string_view token, std::string_view body) {
  bool head_refused = false;
  bool oversize = false;
  std::string received;
  https_client::HttpRequest request;
  request.method = "POST";
  request.url = client.settings().base_url + std::string(closing_path);
  request.headers = {{"Authorization", "Bearer " + std::string(token)},
                     {"Content-Type", "application/json"},
                     {"Accept", "application/json"},
                     {"Accept-Encoding", "identity"},
                     {"Cache-Control", "no-store"}};
  request.body = std::string(body);
  request.on_chunk = [&](const https_client::ResponseHead& head, std::string_view chunk) {
    if (received.empty() && !head_acceptable(head.headers)) {
      head_refused = true;
      return false;
    }
    if (chunk.size() > max_answer_bytes - received.size()) {
      oversize = true;
      return false;
    }
    received.append(chunk);
    return true;
  };
  const auto result = client.client().send(request);
  if (const auto* failure = std::get_if<https_client::HttpFailure>(&result)) {
    log_sink::write_log_line("central: closing exchange failed: " + failure->description);
    if (head_refused) return std::string(invalid_answer_head);
    if (oversize || failure->description.starts_with("body_too_large")) return std::string(too_long);
    return std::string(failure->status ? interrupted : not_sent);
  }
  const auto& response = std::get<https_client::HttpResponse>(result);
  if (!head_acceptable(response.headers)) return std::string(invalid_answer_head);
  json answer;
  try {
    answer = json_text::parse(received);
  } catch (...) {
    return std::string(not_json);
  }
  if (response.status == 200) return answer;
  log_sink::write_log_line("central: closing command refused with status " + std::to_string(response.status));
  return refusal_text(answer);
}

}  // namespace

CentralClient build_central_client(const central_settings::CentralSettings& settings) {
  auto base = parse_origin(settings.base_url);
  if (!base) throw Failure("Origin Produção inválido");
  auto client = https_client::HttpsClient::create(central_limits, settings.trusted_ca_pem);
  if (!client) throw Failure("TLS Produção indisponível");
  return CentralClient(settings, std::move(*base), std::move(client));
}

TransportWait real_wait() {
  return {[] { return std::chrono::steady_clock::now(); },
          [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
}

TransportLock& central_transport_lock() {
  static TransportLock lock;
  return lock;
}

TransportLock::Hold acquire_central_transport(const TransportWait& wait, TransportLock& lock) {
  const auto started = wait.now();
  for (;;) {
    if (auto hold = lock.try_hold(poisoned)) return std::move(*hold);
    if (wait.now() - started >= std::chrono::seconds(20)) throw Failure(std::string(busy));
    wait.sleep(std::chrono::milliseconds(20));
  }
}

json post_cash_closing_command(const CentralClient& client, std::string_view token, std::string_view body,
                               const TransportWait& wait, TransportLock& lock) {
  const auto configured = parse_origin(client.settings().base_url);
  if (!configured || client.base_address() != client.settings().base_url + "/" || !token_usable(token) ||
      body.size() > max_request_bytes) {
    throw Failure(std::string(invalid_command));
  }
  std::variant<json, std::string> outcome;
  {
    auto hold = acquire_central_transport(wait, lock);
    try {
      outcome = exchange(client, token, body);
    } catch (...) {
      hold.poison();
      throw;
    }
  }
  if (auto* message = std::get_if<std::string>(&outcome)) throw Failure(*message);
  return std::move(std::get<json>(outcome));
}

}  // namespace vexul::commercial_transport
