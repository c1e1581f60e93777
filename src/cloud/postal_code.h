#pragma once

// The postal-code lookup of the store profile: a public service of the ViaCEP form answers, for
// GET {base}/{8 digits}/json/, the street (`logradouro`), district (`bairro`), city
// (`localidade`) and state (`uf`) of the code, or `{"erro": true}` when it knows none. Its address
// is a deployment setting; only the eight digits the operator typed go into the request.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vexul::postal_code {

inline constexpr std::chrono::milliseconds timeout{5000};
// An answer is a few hundred bytes; anything much longer is not the service's.
inline constexpr std::size_t max_answer_bytes = 16 * 1024;

struct PostalSettings {
  // An https address without a trailing slash, e.g. "https://viacep.com.br/ws".
  std::string base_url;
  // PEM certificates to trust instead of the system's store; none trusts the system's store.
  std::optional<std::string> trusted_ca_pem;
};

PostalSettings built_in_postal_settings();

// The built-in setting; a test build (VEXUL_TEST_BUILD) takes VEXUL_TEST_POSTAL_URL and
// VEXUL_TEST_POSTAL_CA (a PEM file) when VEXUL_TEST_POSTAL_URL is set.
PostalSettings application_postal_settings();

struct PostalAddress {
  std::string address;
  std::string province;
  std::string city;
  std::string uf;
  bool operator==(const PostalAddress&) const = default;
};

// Exactly eight ASCII digits.
bool is_postal_code(std::string_view code);

// Blocking, at most `timeout` in all. Throws Failure: "CEP inválido" (not eight digits; nothing is
// sent), "CEP não encontrado" (`erro` true, or the text "true"), "Consulta de CEP indisponível" (no answer, another
// status, an answer too long), "Resposta de CEP inválida" (not a JSON object, a member not a text,
// a state that is not two capital letters).
PostalAddress look_up(const PostalSettings& settings, std::string_view code);

}  // namespace vexul::postal_code
