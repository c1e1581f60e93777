/*
 * Decides what the signed-in operator may do from the user record stored on this terminal, and
 * fixes the seller and commission of a sale. Records are read through read_operational_record,
 * which tells a missing row from a damaged one. Without a user record the permission functions
 * fall back on the session's admin flag; once a record exists, it alone decides. For a sale,
 * validate_sale_seller puts the seller's name and rate into the document, and
 * sale_commission_cents later works from that copied rate.
 */
#include "access/operational.h"

#include "support/failure.h"
#include "support/uuid.h"

#include <algorithm>
#include <cstdint>

namespace vexul::operational {

namespace {

using local_session::LocalSession;

constexpr std::int64_t standing_window_seconds = 86400;

// A missing member, a null, a string "true" or the number 1 all count as false.
bool is_true(const nlohmann::json& document, const char* member) {
  auto it = document.find(member);
  return it != document.end() && it->is_boolean() && it->get<bool>();
}

std::optional<OperationalRecord> read_user_record(sqlite::Connection& db, const LocalSession& session) {
  return read_operational_record(db, session.store_id, "user", session.operator_id);
}

// An unknown key is refused before the role is looked at, so a mistyped key is denied even to an
// admin.
bool default_grants(std::string_view role, std::string_view key) {
  if (!is_permission_key(key)) return false;
  if (role == "admin") return true;
  if (role == "manager") return key != "users.manage" && key != "settings.manage";
  if (role == "operator") {
    return key == "sales.read" || key == "sales.write" || key == "orders.manage" || key == "cash.manage";
  }
  return false;
}

}  // namespace

bool is_permission_key(std::string_view key) {
  return std::find(permission_keys.begin(), permission_keys.end(), key) != permission_keys.end();
}

nlohmann::json default_permissions(std::string_view role) {
  nlohmann::json map = nlohmann::json::object();
  for (auto key : permission_keys) map[std::string(key)] = default_grants(role, key);
  return map;
}

// A missing row gives an empty result, while text that is not JSON throws. Callers rely on the
// difference: a missing user record falls back to defaults, but a damaged one must not grant them.
std::optional<OperationalRecord> read_operational_record(sqlite::Connection& db, std::string_view store,
                                                         std::string_view kind, std::string_view id) {
  struct Row {
    std::int64_t revision;
    std::string text;
  };
  auto row = sqlite::errors_as_failure([&]() -> std::optional<Row> {
    auto statement =
        db.prepare("SELECT revision,document FROM operational_records WHERE establishment_id=?1 AND kind=?2 AND id=?3");
    statement.bind(1, store).bind(2, kind).bind(3, id);
    if (!statement.step()) return std::nullopt;
    return Row{statement.column_int64(0), statement.column_text(1)};
  });
  if (!row) return std::nullopt;
  auto document = nlohmann::json::parse(row->text, nullptr, false);
  if (document.is_discarded()) throw Failure("Cadastro operacional inválido");
  return OperationalRecord{row->revision, std::move(document)};
}

bool has_permission(sqlite::Connection& db, const LocalSession& session, std::string_view key) {
  auto record = read_user_record(db, session);
  if (!record) return default_grants(session.admin ? "admin" : "operator", key);
  const auto& document = record->document;
  // From here the record decides alone: its role is not consulted, and an admin whose permissions
  // lack the key is refused. An inactive user has no permission at all.
  if (!is_permission_key(key) || !document.is_object() || !is_true(document, "active")) return false;
  auto permissions = document.find("permissions");
  if (permissions == document.end() || !permissions->is_object()) return false;
  auto granted = permissions->find(std::string(key));
  return granted != permissions->end() && granted->is_boolean() && granted->get<bool>();
}

void require_permission(sqlite::Connection& db, const LocalSession& session, std::string_view key) {
  if (!has_permission(db, session, key)) throw Failure("Sem permissão: " + std::string(key));
}

// Narrower than the session's admin flag, which an offline sign-in also sets for managers and some
// operators: with a record present, only the role "admin" counts.
bool operator_is_admin(sqlite::Connection& db, const LocalSession& session) {
  auto record = read_user_record(db, session);
  if (!record) return session.admin;
  const auto& document = record->document;
  if (!document.is_object()) return false;
  auto role = document.find("role");
  return role != document.end() && role->is_string() && role->get<std::string>() == "admin";
}

nlohmann::json current_operator_user_record(sqlite::Connection& db, const LocalSession& session) {
  auto record = read_user_record(db, session);
  nlohmann::json answer = {{"kind", "user"}, {"id", session.operator_id}};
  if (record) {
    answer["revision"] = record->revision;
    answer["document"] = std::move(record->document);
    return answer;
  }
  const char* role = session.admin ? "admin" : "operator";
  answer["revision"] = 0;
  answer["document"] = {{"name", "Usuário atual"}, {"login", ""},    {"role", role},
                        {"active", true},          {"legacy", true}, {"permissions", default_permissions(role)}};
  return answer;
}

// Passes without a time check when there is no user record or the record is marked legacy.
// Otherwise the user must be active and the last policy check must be at most 24 hours old.
void check_operator_standing(sqlite::Connection& db, const LocalSession& session, std::int64_t now) {
  auto record = read_user_record(db, session);
  if (!record) return;
  const auto& document = record->document;
  if (!document.is_object() || !is_true(document, "active")) {
    throw Failure("Usuário inativo; entre com uma conta autorizada");
  }
  if (is_true(document, "legacy")) return;
  // Stays 0 when no policy row exists, which the test below refuses. With now=200000, a stamp of
  // 113600 is exactly 86400 seconds old and passes, 113599 is too old, and 200001 is refused as
  // lying in the future.
  std::int64_t checked_at = 0;
  sqlite::errors_as_failure([&] {
    auto statement =
        db.prepare("SELECT checked_at FROM operational_policy_state WHERE establishment_id=?1 AND operator_id=?2");
    statement.bind(1, session.store_id).bind(2, session.operator_id);
    if (statement.step()) checked_at = statement.column_int64(0);
  });
  // Written this way so that a stamp far in the past cannot overflow the subtraction.
  if (checked_at < 1 || checked_at > now || now - checked_at > standing_window_seconds) {
    throw Failure("Permissões offline expiradas (24h); conecte para revalidar");
  }
}

void validate_sale_seller(sqlite::Connection& db, std::string_view store, document::Document& document,
                          const document::Document* previous) {
  // A sale without a seller must not keep a name or rate left over from an earlier choice.
  if (!document.seller_id) {
    document.seller_name.clear();
    document.seller_commission_bps = 0;
    return;
  }
  const std::string& seller = *document.seller_id;
  if (!uuid::is_uuid(seller)) throw Failure("Identificador inválido");
  // An edit keeps the name and rate of the sale's first commit, whatever the record says now.
  if (previous != nullptr && previous->seller_id && *previous->seller_id == seller) {
    document.seller_name = previous->seller_name;
    document.seller_commission_bps = previous->seller_commission_bps;
    return;
  }
  // Reached for a new sale or a changed seller. The document is written after the last check, so a
  // refused seller leaves its fields untouched.
  const auto record = read_operational_record(db, store, "seller", seller);
  if (!record) throw Failure("Vendedor não cadastrado nesta loja");
  const auto& stored = record->document;
  if (!stored.is_object() || !is_true(stored, "active")) throw Failure("Selecione um vendedor ativo");
  const auto name = stored.find("name");
  if (name == stored.end() || !name->is_string()) throw Failure("Vendedor inválido");
  // Only a whole number within the rate range counts: a record from the cloud is not trusted to
  // carry a rate the seller save would refuse.
  const auto rate = stored.find("commission_bps");
  if (rate == stored.end() || !(rate->is_number_integer() || rate->is_number_unsigned())) {
    throw Failure("Comissão inválida");
  }
  // Unsigned values are compared as unsigned, because one above the signed 64-bit range could turn
  // negative when converted and slip under the upper limit.
  if (rate->is_number_unsigned() ? rate->get<std::uint64_t>() > static_cast<std::uint64_t>(max_commission_bps)
                                 : (rate->get<std::int64_t>() < 0 || rate->get<std::int64_t>() > max_commission_bps)) {
    throw Failure("Comissão inválida");
  }
  document.seller_name = name->get<std::string>();
  document.seller_commission_bps = rate->get<std::int64_t>();
}

std::int64_t sale_commission_cents(const document::Document& document) {
  if (document.status != "completed") return 0;
  // The product of two 64-bit values can pass 64 bits, so it is computed in 128 and checked before
  // it is narrowed.
  const __int128 product = static_cast<__int128>(document.total_cents) * document.seller_commission_bps;
  // The rate is in hundredths of a percent, and adding 5000 rounds a positive half cent up. A
  // total of 10060 at 250 gives 2515000, or 251.5 cents, and returns 252; a total of 10050 gives
  // 251.25 and returns 251.
  const __int128 commission = (product + 5000) / 10000;
  if (commission > INT64_MAX || commission < INT64_MIN) throw Failure("Comissão fora do limite");
  return static_cast<std::int64_t>(commission);
}

}  // namespace vexul::operational
