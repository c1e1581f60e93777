// The postal-code lookup against a loopback stand-in of the service: what is asked (the eight
// digits alone, under the base address), and how each answer is read.
#include "cloud/postal_code.h"
#include "support/json_text.h"

#include "access/access_fixture.h"
#include "fakes/fake_cloud.h"

#include <gtest/gtest.h>

namespace vexul::postal_code {
namespace {

using nlohmann::json;
using testing::FakeCloud;
using testing::FakeReply;

PostalSettings settings_of(const FakeCloud& fake) { return {fake.base_url() + "/ws", fake.settings().trusted_ca_pem}; }

const json recife = {{"cep", "50050-000"},    {"logradouro", "Rua da Aurora"}, {"complemento", ""},
                     {"bairro", "Boa Vista"}, {"localidade", "Recife"},        {"uf", "PE"}};

TEST(PostalCode, AsksForTheEightDigitsAndReadsTheFourParts) {
  FakeCloud fake;
  fake.on("GET", "/ws/50050000/json/", [](const testing::RecordedRequest&) { return FakeReply::json(recife); });
  EXPECT_EQ(look_up(settings_of(fake), "50050000"), (PostalAddress{"Rua da Aurora", "Boa Vista", "Recife", "PE"}));
  ASSERT_EQ(fake.request_count(), 1u);
  EXPECT_EQ(fake.last_request()->method, "GET");
  EXPECT_EQ(fake.last_request()->target, "/ws/50050000/json/");
  EXPECT_EQ(fake.last_request()->body, "");
}

TEST(PostalCode, AnythingButEightDigitsIsRefusedBeforeAnyRequest) {
  FakeCloud fake;
  for (const char* code : {"", "5005000", "500500000", "50050-00", "5005000a", "../50050", "50050000/", "５0050000"}) {
    EXPECT_EQ(testing::failure_of([&] { look_up(settings_of(fake), code); }), "CEP inválido") << code;
  }
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST(PostalCode, EachAnswerIsReadOrRefused) {
  FakeCloud fake;
  FakeReply reply = FakeReply::json(recife);
  fake.on("GET", "/ws/01001000/json/", [&](const testing::RecordedRequest&) { return reply; });
  auto with = [](const char* key, json value) {
    json answer = recife;
    answer[key] = std::move(value);
    return answer;
  };
  json partial = recife;
  partial.erase("bairro");
  auto with_nested = [](std::size_t depth) {
    const std::string text = recife.dump();
    return text.substr(0, text.size() - 1) + ",\"extra\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  const std::string past_budget = with_nested(json_text::nesting_budget);
  const std::string within_budget = with_nested(json_text::nesting_budget - 2);
  struct Case {
    const char* label;
    FakeReply answer;
    std::string failure;
  };
  const Case cases[] = {
      {"unknown code", FakeReply::json({{"erro", true}}), "CEP não encontrado"},
      {"unknown code, the flag written as text", FakeReply::json({{"erro", "true"}}), "CEP não encontrado"},
      {"a false flag", FakeReply::json(with("erro", false)), ""},
      {"a member left out reads as empty", FakeReply::json(partial), ""},
      {"not found status", FakeReply::json(recife, 404), "Consulta de CEP indisponível"},
      {"server error", FakeReply::error(500, "x"), "Consulta de CEP indisponível"},
      {"longer than the cap", FakeReply::raw(std::string(max_answer_bytes + 1, ' ') + "{}"),
       "Consulta de CEP indisponível"},
      {"not JSON", FakeReply::raw("<html>"), "Resposta de CEP inválida"},
      {"an array", FakeReply::json(json::array({recife})), "Resposta de CEP inválida"},
      {"city as a number", FakeReply::json(with("localidade", 5)), "Resposta de CEP inválida"},
      {"state of three letters", FakeReply::json(with("uf", "PER")), "Resposta de CEP inválida"},
      {"state in lower case", FakeReply::json(with("uf", "pe")), "Resposta de CEP inválida"},
      {"dropped connection", FakeReply::dropped(), "Consulta de CEP indisponível"},
      // A member the lookup never reads, nested past the readers' budget: refused, not copied.
      {"nested past the budget", FakeReply::raw(past_budget), "Resposta de CEP inválida"},
      {"nested within the budget", FakeReply::raw(within_budget), ""},
  };
  for (const auto& c : cases) {
    reply = c.answer;
    EXPECT_EQ(testing::failure_of([&] { look_up(settings_of(fake), "01001000"); }), c.failure) << c.label;
  }
  reply = FakeReply::json(partial);
  EXPECT_EQ(look_up(settings_of(fake), "01001000").province, "");
}

TEST(PostalCode, AServerNotSignedByTheTrustedAuthorityIsNotAsked) {
  FakeCloud fake;
  FakeCloud other;
  fake.on("GET", "/ws/50050000/json/", [](const testing::RecordedRequest&) { return FakeReply::json(recife); });
  EXPECT_EQ(testing::failure_of([&] {
              look_up({fake.base_url() + "/ws", other.settings().trusted_ca_pem}, "50050000");
            }),
            "Consulta de CEP indisponível");
  EXPECT_EQ(fake.request_count(), 0u);
}

}  // namespace
}  // namespace vexul::postal_code
