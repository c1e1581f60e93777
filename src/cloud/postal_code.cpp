#include "cloud/postal_code.h"

#include "cloud/https_client.h"
#include "cloud/test_endpoint.h"
#include "config/deployment_settings.h"
#include "support/failure.h"
#include "support/json_text.h"

#include <nlohmann/json.hpp>

#include <utility>
#include <variant>

namespace vexul::postal_code {

namespace {

using nlohmann::json;

constexpr std::string_view unavailable = "Consulta de CEP indisponível";
constexpr std::string_view invalid_answer = "Resposta de CEP inválida";

// A member the service may leave out reads as empty; any other type is not its answer.
std::string text_member(const nlohmann::json& answer, const char* key) {
  const auto it = answer.find(key);
  if (it == answer.end() || it->is_null()) return {};
  if (!it->is_string()) throw Failure(std::string(invalid_answer));
  return it->get<std::string>();
}

bool is_state_code(std::string_view uf) {
  return uf.size() == 2 && uf[0] >= 'A' && uf[0] <= 'Z' && uf[1] >= 'A' && uf[1] <= 'Z';
}

}  // namespace

PostalSettings built_in_postal_settings() { return PostalSettings{deployment::postal_code_service_url, std::nullopt}; }

#ifdef VEXUL_TEST_BUILD
PostalSettings application_postal_settings() {
  PostalSettings settings = built_in_postal_settings();
  if (auto endpoint = test_endpoint::from_environment("VEXUL_TEST_POSTAL_URL", "VEXUL_TEST_POSTAL_CA")) {
    settings.base_url = std::move(endpoint->base_url);
    settings.trusted_ca_pem = std::move(endpoint->trusted_ca_pem);
  }
  return settings;
}
#else
PostalSettings application_postal_settings() { return built_in_postal_settings(); }
#endif

bool is_postal_code(std::string_view code) {
  if (code.size() != 8) return false;
  for (char c : code) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

PostalAddress look_up(const PostalSettings& settings, std::string_view code) {
  if (!is_postal_code(code)) throw Failure("CEP inválido");
  auto client = https_client::HttpsClient::create(
      {.timeout = timeout, .max_response_body = max_answer_bytes, .max_redirects = 0, .whole_request = true},
      settings.trusted_ca_pem);
  if (!client) throw Failure(std::string(unavailable));
  https_client::HttpRequest request;
  request.method = "GET";
  request.url = settings.base_url + "/" + std::string(code) + "/json/";
  request.headers = {{"Accept", "application/json"}};
  const auto result = client->send(request);
  const auto* response = std::get_if<https_client::HttpResponse>(&result);
  if (response == nullptr || response->status != 200) throw Failure(std::string(unavailable));

  // With the readers' nesting budget, as every document from outside: a value nested past it is an
  // invalid answer, never copied.
  nlohmann::json answer;
  try {
    answer = json_text::parse(response->body);
  } catch (const json_messages::ReadError&) {
    throw Failure(std::string(invalid_answer));
  }
  if (!answer.is_object()) throw Failure(std::string(invalid_answer));
  // The service has written its flag both as a boolean and as the text "true".
  if (const auto erro = answer.find("erro"); erro != answer.end() && (*erro == json(true) || *erro == json("true"))) {
    throw Failure("CEP não encontrado");
  }
  PostalAddress found{text_member(answer, "logradouro"), text_member(answer, "bairro"),
                      text_member(answer, "localidade"), text_member(answer, "uf")};
  if (!found.uf.empty() && !is_state_code(found.uf)) throw Failure(std::string(invalid_answer));
  return found;
}

}  // namespace vexul::postal_code
