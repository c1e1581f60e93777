#pragma once

// What the operator of the unlocked session may do in the establishment, and whether the operator
// may work at all: the permission keys, the role defaults, the checks against the operator's user
// record, and the operator's standing (active record, revalidated online within 24 hours).

#include "access/local_session.h"
#include "documents/document.h"
#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexul::operational {

// The thirteen permission keys, in the order the system walks them.
inline constexpr std::array<std::string_view, 13> permission_keys = {
    "sales.read",      "sales.write",    "sales.edit",     "sales.cancel", "orders.manage",
    "products.manage", "stock.adjust",   "cash.manage",    "reports.read", "clients.manage",
    "users.manage",    "sellers.manage", "settings.manage"};

bool is_permission_key(std::string_view key);

// The permission map of a role ("admin", "manager", "operator", compared exactly): all thirteen
// keys, each true or false. Any other role text has every key false.
nlohmann::json default_permissions(std::string_view role);

struct OperationalRecord {
  std::int64_t revision = 0;
  nlohmann::json document;
};

// The record (establishment, kind, id), none when absent; Failure "Cadastro operacional inválido"
// when the stored document is not JSON, Failure with the database text on a database error.
std::optional<OperationalRecord> read_operational_record(sqlite::Connection& db, std::string_view store,
                                                         std::string_view kind, std::string_view id);

// Whether the session's operator holds `key`. A stored user record grants exactly the keys its
// active permission map sets to true; without a record an administrator session holds the
// thirteen known keys and any other session the operator defaults. Other keys are never held.
bool has_permission(sqlite::Connection& db, const local_session::LocalSession& session, std::string_view key);

// has_permission, refused with Failure "Sem permissão: " + key.
void require_permission(sqlite::Connection& db, const local_session::LocalSession& session, std::string_view key);

// Whether the operator's role is "admin" (the session's flag when no record is stored).
bool operator_is_admin(sqlite::Connection& db, const local_session::LocalSession& session);

// {kind, id, revision, document} of the operator's user record, or the fallback record.
nlohmann::json current_operator_user_record(sqlite::Connection& db, const local_session::LocalSession& session);

// Nothing when the operator may work at `now` (Unix seconds, already validated). Failures:
// "Usuário inativo; entre com uma conta autorizada", "Permissões offline expiradas (24h); conecte
// para revalidar", or a database text.
void check_operator_standing(sqlite::Connection& db, const local_session::LocalSession& session, std::int64_t now);

// The highest commission rate a seller may carry, in basis points (100 %).
inline constexpr std::int64_t max_commission_bps = 10000;

// The seller snapshot of a document being committed, rewritten in place. No `seller_id`: no seller
// name and rate 0. The seller of `previous` (same id, byte for byte): its name and rate are kept.
// Otherwise the store's seller record gives them. Refusals, in order: "Identificador inválido",
// "Vendedor não cadastrado nesta loja", "Selecione um vendedor ativo", "Vendedor inválido",
// "Comissão inválida" (a rate outside 0..max_commission_bps, also in a record the cloud sent), and
// the record read's own.
void validate_sale_seller(sqlite::Connection& db, std::string_view store, document::Document& document,
                          const document::Document* previous);

// The commission of a completed sale, (total_cents × seller_commission_bps + 5000) / 10000 truncated
// toward zero; 0 for any other status. "Comissão fora do limite" when it leaves 64 bits.
std::int64_t sale_commission_cents(const document::Document& document);

}  // namespace vexul::operational
