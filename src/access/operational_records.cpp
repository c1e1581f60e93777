/*
 * Decides whether a locally edited record may be saved, throwing a Failure at the first broken
 * rule. validate_operational_record checks the kind and the member names, then passes the document
 * to that kind's validator, which starts with a permission check and goes on to fields and stored
 * state. The validators lean on that order: once a field check has proved a member's type, later
 * lines read it without testing again. Releases and payments are linked through the sale: a
 * release is stored under the sale's id, and a payment finds it through `sale_id`. Stored records,
 * two sync queues and the sale reader supply the state they compare against.
 */
#include "access/operational_records.h"

#include "access/operational.h"
#include "support/failure.h"
#include "support/json_equal.h"
#include "support/single_row.h"
#include "support/text.h"

#include <algorithm>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>

namespace vexul::operational_records {

using nlohmann::json;

constexpr std::int64_t max_amount = 9007199254740991;  // 2^53 − 1: exact in every JSON reader

// The id being saved is excluded, so the count covers the others. json_extract gives 1 for JSON
// true, hence the comparisons with 1. The permission key is quoted in the path because it contains
// a dot; unquoted, SQLite would look for `manage` inside a member `users`.
inline constexpr sqlite::RowQuery<2, sqlite::Count> count_other_active_administrators{
    "SELECT count(*) FROM operational_records WHERE establishment_id=?1 AND kind='user' AND id<>?2 AND "
    "json_extract(document,'$.role')='admin' AND json_extract(document,'$.active')=1 AND "
    "json_extract(document,'$.permissions.\"users.manage\"')=1"};
// Leaving out the seller's own id lets it be saved again with an unchanged code. Inactive sellers
// still hold their codes. SQLite's built-in lower() folds ASCII letters only, so "ab1" clashes
// with "AB1", but "é" does not clash with "É".
inline constexpr sqlite::RowQuery<3, sqlite::Flag> query_seller_code_taken{
    "SELECT EXISTS(SELECT 1 FROM operational_records WHERE establishment_id=?1 AND kind='seller' AND id<>?2 AND "
    "lower(json_extract(document,'$.code'))=lower(?3))"};
// The sale's id serves as the operation id here. No row at all counts as nothing unsynced, so the
// sale head's own sync state is checked beside it.
inline constexpr sqlite::RowQuery<2, sqlite::Flag> query_sale_operations_unsynced{
    "SELECT EXISTS(SELECT 1 FROM local_sale_sync_control WHERE establishment_id=?1 AND operation_id=?2 AND "
    "display_state<>'synced')"};
// The queue entity of a release is the sale's id. A release with no queue row gives false and does
// not hold back payment.
inline constexpr sqlite::RowQuery<2, sqlite::Flag> query_release_unsynced{
    "SELECT EXISTS(SELECT 1 FROM operational_outbox WHERE establishment_id=?1 AND kind='release' AND entity=?2 AND "
    "state<>'synced')"};
// Adds up the stored payments of the sale whatever their sync state, so payments saved offline
// already reduce the balance. sum() over no rows is NULL, which coalesce turns into 0 for the
// first payment.
inline constexpr sqlite::RowQuery<2, sqlite::Integer> query_paid_so_far{
    "SELECT coalesce(sum(json_extract(document,'$.amount_cents')),0) FROM operational_records WHERE "
    "establishment_id=?1 AND kind='payment' AND json_extract(document,'$.sale_id')=?2"};
// Even a shift of zero days goes through SQLite's day arithmetic, which turns 2024-02-30 into
// 2024-03-01. The result may be NULL, so it is read as text or null.
inline constexpr sqlite::RowQuery<1, sqlite::TextOrNull> query_date_round_trip{"SELECT date(?1,'+0 days')"};

// These lists say which members may appear, not which must. Presence and type are up to the
// validators; `created_at`, for example, is permitted but no rule here reads it.
constexpr std::string_view user_members[] = {
    "name", "login", "role", "active", "legacy", "permissions", "creation_operation", "created_at", "updated_at"};
constexpr std::string_view seller_members[] = {"code",           "name",   "phone",      "email",
                                               "commission_bps", "active", "created_at", "updated_at"};
constexpr std::string_view goal_members[] = {"seller_id", "from", "to", "target_cents", "created_at", "updated_at"};
// There is no `sale_id` member: the record's own id names the sale.
constexpr std::string_view release_members[] = {"seller_id", "amount_cents", "created_at", "updated_at"};
constexpr std::string_view payment_members[] = {"seller_id", "sale_id", "amount_cents", "date",
                                                "method",    "notes",   "created_at",   "updated_at"};

// The member, or null when missing (or when the value is not an object): the rules compare a
// missing member as null.
json member_or_null(const json& document, std::string_view name) {
  if (!document.is_object()) return nullptr;
  const auto it = document.find(name);
  return it == document.end() ? json(nullptr) : *it;
}

// The pointer refers into `document` and lasts only as long as that value stays unchanged. Null
// means the member is missing; a member holding JSON null gives a pointer to that null value,
// which the type tests below then reject.
const json* member(const json& document, std::string_view name) {
  if (!document.is_object()) return nullptr;
  const auto it = document.find(name);
  return it == document.end() ? nullptr : &*it;
}

// Takes the result of member() directly, so a missing member and one of the wrong type fail alike.
bool is_text(const json* value) { return value != nullptr && value->is_string(); }
bool is_boolean(const json* value) { return value != nullptr && value->is_boolean(); }
// Strict: the number 1 and the text "true" do not count as true.
bool is_true_member(const json& document, std::string_view name) {
  const json* value = member(document, name);
  return is_boolean(value) && value->get<bool>();
}

// A JSON integer (never a number written with a fraction or exponent) that fits 64 signed bits.
std::optional<std::int64_t> integer_of(const json* value) {
  if (value == nullptr) return std::nullopt;
  // Unsigned comes first because is_number_integer() also holds for unsigned values. Without this
  // branch 9223372036854775808 would be converted to a negative number instead of being refused.
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

bool text_equals(const json& document, std::string_view name, std::string_view expected) {
  const json* value = member(document, name);
  return is_text(value) && value->get_ref<const std::string&>() == expected;
}

// Looks at names, not values, so a misspelt or extra member stops the save. The caller has already
// made sure that `document` is an object.
void require_allowed_members(const json& document, std::span<const std::string_view> allowed) {
  for (const auto& [key, value] : document.items()) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
      throw Failure("Campo não autorizado no cadastro");
    }
  }
}

// Any kind not matched above the last line gets the payment list, so the kind must have passed
// is_record_kind first. The spans point to constant arrays and never dangle.
std::span<const std::string_view> allowed_members(std::string_view kind) {
  if (kind == "user") return user_members;
  if (kind == "seller") return seller_members;
  if (kind == "goal") return goal_members;
  if (kind == "release") return release_members;
  return payment_members;
}

template <class Query, class... Args>
auto read_row(sqlite::Connection& db, const Query& query, const Args&... args) {
  return sqlite::errors_as_failure([&] { return sqlite::read_single_row(db, query, args...); });
}

// Holding users.manage is not enough: the operator must also have the admin role. A stored record
// is required as well, so this path edits accounts and never creates one.
void validate_user(sqlite::Connection& db, const local_session::LocalSession& session, std::string_view id,
                   const json& document, const json* previous) {
  operational::require_permission(db, session, "users.manage");
  if (!operational::operator_is_admin(db, session)) {
    throw Failure("Somente administrador configura usuários e privilégios");
  }
  if (previous == nullptr) throw Failure("Crie a conta online pelo login existente antes de editar");
  operational::validate_text_field(document, "name", 180, true);
  // The flag is read from the stored record, so clearing `legacy` in the same save does not unlock
  // the name.
  if (is_true_member(*previous, "legacy") &&
      !json_equal::same_json(member_or_null(document, "name"), member_or_null(*previous, "name"))) {
    throw Failure("Nome do administrador original protegido");
  }
  // Missing and null compare as equal, so a stored record without `legacy` accepts a document that
  // also leaves it out.
  if (!json_equal::same_json(member_or_null(document, "login"), member_or_null(*previous, "login")) ||
      !json_equal::same_json(member_or_null(document, "legacy"), member_or_null(*previous, "legacy"))) {
    throw Failure("Identidade de login não pode ser alterada offline");
  }
  const json* role = member(document, "role");
  // Passing this test proves that `role` points to a text, which the get_ref below depends on.
  if (!(text_equals(document, "role", "operator") || text_equals(document, "role", "manager") ||
        text_equals(document, "role", "admin"))) {
    throw Failure("Perfil inválido");
  }
  if (!is_boolean(member(document, "active"))) throw Failure("Perfil inválido");
  const json* permissions = member(document, "permissions");
  // The size test and the loop work together: thirteen members, with each of the thirteen known
  // keys present, leave no room for an unknown key.
  if (permissions == nullptr || !permissions->is_object() ||
      permissions->size() != operational::permission_keys.size()) {
    throw Failure("Permissões inválidas");
  }
  for (auto key : operational::permission_keys) {
    if (!is_boolean(member(*permissions, key))) throw Failure("Permissão inválida");
  }
  const bool admin = role->get_ref<const std::string&>() == "admin";
  if (!admin && (is_true_member(*permissions, "users.manage") || is_true_member(*permissions, "settings.manage"))) {
    throw Failure("Privilégio administrativo exige administrador");
  }
  // The store keeps at least one active administrator who can manage users.
  const bool was_active_admin = text_equals(*previous, "role", "admin") && is_true_member(*previous, "active");
  // Losing the admin role, the active flag or users.manage each counts as leaving the group of
  // administrators who can manage users.
  const bool stays_active_admin =
      admin && is_true_member(document, "active") && is_true_member(*permissions, "users.manage");
  // The database is asked only when this save takes an active administrator out of that group. The
  // count omits the record itself, so 0 means nobody else would remain.
  if (was_active_admin && !stays_active_admin &&
      read_row(db, count_other_active_administrators, session.store_id, id) == 0) {
    throw Failure("Não é permitido desativar o último administrador ativo");
  }
}

void validate_seller(sqlite::Connection& db, const local_session::LocalSession& session, std::string_view id,
                     const json& document) {
  operational::require_permission(db, session, "sellers.manage");
  operational::validate_text_field(document, "name", 180, true);
  operational::validate_text_field(document, "code", 40, true);
  operational::validate_text_field(document, "phone", 40, false);
  operational::validate_text_field(document, "email", 180, false);
  const auto rate = integer_of(member(document, "commission_bps"));
  // 250 stands for 2.5 % and passes; 10001 is out of range, and 2.5 is refused because integer_of
  // accepts no fractions.
  if (!rate || *rate < 0 || *rate > operational::max_commission_bps) throw Failure("Percentual inválido");
  if (!is_boolean(member(document, "active"))) throw Failure("Situação inválida");
  // Reading the text directly is valid because validate_text_field has already proved that `code`
  // is a string.
  const auto& code = member(document, "code")->get_ref<const std::string&>();
  if (read_row(db, query_seller_code_taken, session.store_id, id, code)) {
    throw Failure("Código de vendedor já cadastrado");
  }
}

// The seller has to exist in this establishment, but its `active` flag is not looked at.
void validate_goal(sqlite::Connection& db, const local_session::LocalSession& session, const json& document) {
  operational::require_permission(db, session, "sellers.manage");
  const json* seller = member(document, "seller_id");
  if (!is_text(seller)) throw Failure("Vendedor obrigatório");
  if (!operational::read_operational_record(db, session.store_id, "seller", seller->get_ref<const std::string&>())) {
    throw Failure("Vendedor inválido");
  }
  operational::validate_date_field(document, "from");
  operational::validate_date_field(document, "to");
  // Both dates have the fixed form YYYY-MM-DD by now, so comparing them as text gives calendar
  // order. Equal dates pass, making a one-day period valid.
  if (member(document, "from")->get_ref<const std::string&>() > member(document, "to")->get_ref<const std::string&>()) {
    throw Failure("Período inválido");
  }
  operational::validate_amount_field(document, "target_cents");
}

cloud_rows::Head read_sale(sqlite::Connection& db, const operational::SaleHeadReader& sales, std::string_view store,
                           std::string_view sale_id) {
  // A missing reader is a wiring error in the program, not a refusal for the operator, so it is
  // raised as logic_error rather than Failure.
  if (!sales) throw std::logic_error("the release and payment rules need the sale reader");
  return sales(db, store, sale_id);
}

// `id` is the sale's id, which allows one release for each sale. A stored release is refused here,
// so its amount cannot be edited later.
void validate_release(sqlite::Connection& db, const local_session::LocalSession& session, std::string_view id,
                      const json& document, const json* previous, const operational::SaleHeadReader& sales) {
  operational::require_permission(db, session, "sellers.manage");
  if (previous != nullptr) throw Failure("Liberação é imutável");
  const auto sale = read_sale(db, sales, session.store_id, id);
  const bool operations_unsynced = read_row(db, query_sale_operations_unsynced, session.store_id, id);
  constexpr const char* not_current = "Somente comissão atual de venda sincronizada pode ser liberada";
  const json* seller = member(document, "seller_id");
  // The order matters: `seller_id` and `seller` are tested for presence before the last comparison
  // dereferences them.
  if (sale.sync_status != "synced" || operations_unsynced || !sale.document.seller_id || !is_text(seller) ||
      seller->get_ref<const std::string&>() != *sale.document.seller_id) {
    throw Failure(not_current);
  }
  const auto amount = operational::validate_amount_field(document, "amount_cents");
  // The amount must equal the commission as computed now. A sale of 12345 cents at 250 basis
  // points gives (3086250 + 5000) / 10000 = 309, so 308 and 310 are both refused. A commission of
  // 0 cannot be released, because the amount rule starts at 1.
  if (amount != operational::sale_commission_cents(sale.document)) throw Failure(not_current);
}

// Payments build on a release: it must exist, name the same seller and have no unsynced queue row.
// The sale must be synced too. After that the amount is held against what is still unpaid.
void validate_payment(sqlite::Connection& db, const local_session::LocalSession& session, const json& document,
                      const json* previous, const operational::SaleHeadReader& sales) {
  operational::require_permission(db, session, "sellers.manage");
  if (previous != nullptr) throw Failure("Pagamento é imutável; mantenha o histórico");
  const json* sale_member = member(document, "sale_id");
  if (!is_text(sale_member)) throw Failure("Comissão obrigatória");
  const auto& sale_id = sale_member->get_ref<const std::string&>();
  const auto release = operational::read_operational_record(db, session.store_id, "release", sale_id);
  if (!release) throw Failure("Libere a comissão antes de pagar");
  if (!json_equal::same_json(member_or_null(document, "seller_id"), member_or_null(release->document, "seller_id"))) {
    throw Failure("Vendedor divergente");
  }
  if (read_row(db, query_release_unsynced, session.store_id, sale_id)) {
    throw Failure("Sincronize a liberação antes de registrar pagamento");
  }
  const auto sale = read_sale(db, sales, session.store_id, sale_id);
  if (sale.sync_status != "synced") throw Failure("Sincronize a venda antes de pagar comissão");
  const std::int64_t commission = operational::sale_commission_cents(sale.document);
  const std::int64_t paid = read_row(db, query_paid_so_far, session.store_id, sale_id);
  // The stored release may have come from the cloud without passing the local rules, so its amount
  // is checked again before use.
  const auto released_amount = integer_of(member(release->document, "amount_cents"));
  if (!released_amount) throw Failure("Comissão inválida");
  // A commission that dropped since its release can be paid only up to the new commission.
  const std::int64_t released = std::min(*released_amount, commission);
  const std::int64_t amount = operational::validate_amount_field(document, "amount_cents");
  std::int64_t balance = 0;
  // With 309 released and 200 paid the balance is 109, so 110 is refused. If the subtraction
  // overflows, the balance is set to the limit on the side of the true result: the maximum for a
  // negative `paid`, otherwise the minimum, which no valid amount can pass.
  if (__builtin_sub_overflow(released, paid, &balance)) {
    balance = paid < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  if (amount > balance) throw Failure("Pagamento supera o saldo liberado");
  operational::validate_date_field(document, "date");
  operational::validate_text_field(document, "notes", 500, false);
  static constexpr std::array<std::string_view, 5> methods = {"pix", "cash", "debit", "credit", "transfer"};
  const json* method = member(document, "method");
  if (!is_text(method) ||
      std::find(methods.begin(), methods.end(), method->get_ref<const std::string&>()) == methods.end()) {
    throw Failure("Forma inválida");
  }
}

}  // namespace vexul::operational_records

namespace vexul::operational {

using nlohmann::json;
namespace rules = operational_records;

bool is_record_kind(std::string_view kind) {
  return std::find(record_kinds.begin(), record_kinds.end(), kind) != record_kinds.end();
}

void validate_text_field(const json& document, std::string_view member, std::size_t max_characters, bool required) {
  const json* value = rules::member(document, member);
  // An optional field may be empty but not absent: a seller without a phone has to carry "" there.
  if (!rules::is_text(value)) throw Failure("Texto inválido");
  const auto& text = value->get_ref<const std::string&>();
  if (text::count_characters(text) > max_characters || text.find('\0') != std::string::npos ||
      (required && text::trim_white_space(text).empty())) {
    throw Failure("Campo inválido: " + std::string(member));
  }
}

// Returns the checked value so that callers can compute with it directly. 1.0 is refused because
// it is not a JSON integer.
std::int64_t validate_amount_field(const json& document, std::string_view member) {
  const auto amount = rules::integer_of(rules::member(document, member));
  if (!amount || *amount < 1 || *amount > rules::max_amount) throw Failure("Valor inválido: " + std::string(member));
  return *amount;
}

void validate_date_field(const json& document, std::string_view member) {
  const json* value = rules::member(document, member);
  if (!rules::is_text(value)) throw Failure("Data inválida");
  const auto& date = value->get_ref<const std::string&>();
  // Fixes the exact shape before SQLite sees the text, since date() also understands other forms
  // such as "now". The loop stops at the first character that does not fit. Comparisons of dates
  // as text rely on this fixed width.
  bool shaped = date.size() == 10;
  for (std::size_t i = 0; shaped && i < date.size(); ++i) {
    shaped = (i == 4 || i == 7) ? date[i] == '-' : (date[i] >= '0' && date[i] <= '9');
  }
  if (!shaped) throw Failure("Data inválida");
  // SQLite carries a day past the month's end into the next month and gives NULL for a month 13:
  // only a date it hands back unchanged exists.
  const auto round_trip = sqlite::errors_as_failure([&] {
    auto scratch = sqlite::Connection::open(":memory:");
    return sqlite::read_single_row(scratch, rules::query_date_round_trip, date);
  });
  // A NULL result differs from any text, so month 13 is refused here along with a day that moved,
  // such as 2024-02-30.
  if (round_trip != date) throw Failure("Data inválida");
}

void validate_operational_record(sqlite::Connection& db, const local_session::LocalSession& session,
                                 std::string_view kind, std::string_view id, const json& document, const json* previous,
                                 const SaleHeadReader& sales) {
  if (!is_record_kind(kind)) throw Failure("Cadastro inválido");
  // Has to precede the name check, which walks the members of an object.
  if (!document.is_object()) throw Failure("Campo não autorizado no cadastro");
  rules::require_allowed_members(document, rules::allowed_members(kind));
  // Sellers and goals are not given `previous`, so they can be edited freely; the release and
  // payment rules receive it in order to refuse edits. Payment is the one kind left for the last
  // line.
  if (kind == "user") return rules::validate_user(db, session, id, document, previous);
  if (kind == "seller") return rules::validate_seller(db, session, id, document);
  if (kind == "goal") return rules::validate_goal(db, session, document);
  if (kind == "release") return rules::validate_release(db, session, id, document, previous, sales);
  rules::validate_payment(db, session, document, previous, sales);
}

}  // namespace vexul::operational
