#include "cloud/rpc_rejection.h"

#include <gtest/gtest.h>

#include <ostream>

namespace vexul::rpc_rejection {
namespace {

using nlohmann::json;

constexpr const char* protected_reason = "identidade antiga protegida; alteração mantida pendente para revisão";
constexpr const char* auth_reason = "autenticação recusada; entre novamente na conta";
constexpr const char* missing_reason = "função RPC ausente ou fora do cache";
constexpr const char* refused_reason = "operação recusada pelo servidor; evento preservado para verificação";
constexpr const char* generic_reason = "solicitação recusada; consulte o log local";

struct Case {
  const char* label;
  const char* name;
  std::uint16_t status;
  json body;
  const char* code;
  const char* reason;
  RejectionKind kind;
  std::optional<std::string> block_code;
};

// Test names and failure output show the case's label, not its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

class Classification : public ::testing::TestWithParam<Case> {};

TEST_P(Classification, KeepsTheCodeAndPicksTheFirstMatchingReason) {
  const Case& c = GetParam();
  RpcRejection r = classify_rpc_rejection(c.name, c.status, c.body);
  EXPECT_EQ(r.code, c.code);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.kind, c.kind);
  EXPECT_EQ(r.is_protected, c.kind == RejectionKind::protected_identity);
  EXPECT_EQ(r.message, "Sincronização de " + std::string(c.name) + " recusada (HTTP " + std::to_string(c.status) +
                           ", código " + c.code + "): " + c.reason + ". Os dados continuam salvos neste terminal.");
  EXPECT_EQ(operational_block_code(r), c.block_code);
}

const json protected_body = {{"code", "P0001"}, {"message", "existing_identity_protected"}};
const std::string code80(80, 'A');
const std::string code81(81, 'A');

INSTANTIATE_TEST_SUITE_P(
    Rules, Classification,
    ::testing::Values(
        Case{"protected", "sync_operational_v26", 400, protected_body, "P0001", protected_reason,
             RejectionKind::protected_identity, "operational_blocked_identity"},
        Case{"protected_between_white_space",
             "sync_operational_v26",
             400,
             {{"code", "P0001"}, {"message", " \n\t existing_identity_protected\xE3\x80\x80\r\n"}},
             "P0001",
             protected_reason,
             RejectionKind::protected_identity,
             "operational_blocked_identity"},
        Case{"protected_other_procedure", "sync_cash_operation_zip22", 400, protected_body, "P0001", generic_reason,
             RejectionKind::other, std::nullopt},
        Case{"protected_other_status", "sync_operational_v26", 409, protected_body, "P0001", generic_reason,
             RejectionKind::other, std::nullopt},
        Case{"protected_other_message",
             "sync_operational_v26",
             400,
             {{"code", "P0001"}, {"message", "existing_identity_protected_v2"}},
             "P0001",
             generic_reason,
             RejectionKind::other,
             std::nullopt},
        Case{"status_401_before_missing_function",
             "desktop_operator_status",
             401,
             {{"code", "42883"}},
             "42883",
             auth_reason,
             RejectionKind::authentication,
             std::nullopt},
        Case{"missing_function_42883",
             "pdv_page_v3",
             404,
             {{"code", "42883"}},
             "42883",
             missing_reason,
             RejectionKind::missing_function,
             std::nullopt},
        Case{"missing_function_before_403",
             "pdv_page_v3",
             403,
             {{"code", "PGRST202"}},
             "PGRST202",
             missing_reason,
             RejectionKind::missing_function,
             "operational_blocked_permission"},
        Case{"jwt_code_on_403",
             "sync_operational_v26",
             403,
             {{"code", "PGRST301"}},
             "PGRST301",
             auth_reason,
             RejectionKind::authentication,
             std::nullopt},
        Case{"jwt_code_303",
             "catalog_page_v3",
             400,
             {{"code", "PGRST303"}},
             "PGRST303",
             auth_reason,
             RejectionKind::authentication,
             std::nullopt},
        Case{"permission_code_on_400",
             "sync_operational_v26",
             400,
             {{"code", "42501"}},
             "42501",
             refused_reason,
             RejectionKind::server_refused,
             "operational_blocked_permission"},
        Case{"status_403_without_code", "sync_operational_v26", 403, json(nullptr), "", refused_reason,
             RejectionKind::server_refused, "operational_blocked_permission"},
        Case{"p0001_on_400_is_generic",
             "sync_operational_v26",
             400,
             {{"code", "P0001"}},
             "P0001",
             generic_reason,
             RejectionKind::other,
             std::nullopt},
        Case{"array_body", "pdv_page_v3", 500, json::array({"code"}), "", generic_reason, RejectionKind::other,
             std::nullopt},
        Case{"string_body", "pdv_page_v3", 500, json("code"), "", generic_reason, RejectionKind::other, std::nullopt},
        Case{"numeric_code",
             "pdv_page_v3",
             500,
             {{"code", 42501}},
             "",
             generic_reason,
             RejectionKind::other,
             std::nullopt},
        Case{"hyphen_code",
             "pdv_page_v3",
             500,
             {{"code", "PGRST-301"}},
             "",
             generic_reason,
             RejectionKind::other,
             std::nullopt},
        Case{"dot_code",
             "pdv_page_v3",
             500,
             {{"code", "42.501"}},
             "",
             generic_reason,
             RejectionKind::other,
             std::nullopt},
        Case{"code_of_80",
             "pdv_page_v3",
             500,
             {{"code", code80}},
             code80.c_str(),
             generic_reason,
             RejectionKind::other,
             std::nullopt},
        Case{"code_of_81",
             "pdv_page_v3",
             500,
             {{"code", code81}},
             "",
             generic_reason,
             RejectionKind::other,
             std::nullopt},
        Case{"error_code_is_not_looked_at",
             "pdv_page_v3",
             500,
             {{"error_code", "PGRST202"}},
             "",
             generic_reason,
             RejectionKind::other,
             std::nullopt},
        Case{"redirect", "pdv_page_v3", 302, json(nullptr), "", generic_reason, RejectionKind::other, std::nullopt}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.label); });

TEST(TransportRejections, CarryNoCodeNoStatusAndNoBlockCode) {
  for (const RpcRejection& r : {network_rejection(), invalid_response_rejection()}) {
    EXPECT_EQ(r.code, "");
    EXPECT_FALSE(r.status.has_value());
    EXPECT_FALSE(r.is_protected);
    EXPECT_EQ(operational_block_code(r), std::nullopt);
  }
  EXPECT_EQ(network_rejection().message, "Resposta de rede incerta");
  EXPECT_EQ(network_rejection().kind, RejectionKind::network);
  EXPECT_EQ(invalid_response_rejection().message, "Resposta inválida");
  EXPECT_EQ(invalid_response_rejection().kind, RejectionKind::invalid_response);
}

TEST(TransportRejections, AStatuslessRejectionWithAPermissionCodeBlocksNothing) {
  RpcRejection r = network_rejection();
  r.code = "42501";
  EXPECT_EQ(operational_block_code(r), std::nullopt);
}

}  // namespace
}  // namespace vexul::rpc_rejection
