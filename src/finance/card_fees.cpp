/*
 * Lists the card payments still to be settled and closes a session's cards against the counted
 * bank total. Movements are netted per sale, session, terminal and method; positive groups without
 * a recorded settlement become candidates. The closing takes the same list for the selected
 * methods, reconciles it with the session's components, derives the fee, and writes the
 * settlement, its sources and an outbox row. It begins no transaction, so its caller must hold one
 * for these writes to stand or fall together.
 */
#include "finance/card_fees.h"

#include "access/terminal_queries.h"
#include "cash/card_settlements.h"
#include "cash/cash_records.h"
#include "cash/financial_components.h"
#include "storage/shared_queries.h"
#include "support/failure.h"
#include "support/json_numbers.h"
#include "support/rfc3339.h"
#include "support/single_row.h"
#include "support/uuid.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace vexul::card_fees {

namespace {

using Json = nlohmann::json;

// A JSON integer that fits in signed 64 bits; a number with a fraction or an exponent is none.
std::optional<std::int64_t> strict_integer(const Json& object, std::string_view key) {
  return cash::whole_member(object, key);
}

// For amounts whose absence can count as zero. Where a missing amount must refuse the operation,
// the code calls strict_integer and tests the result.
std::int64_t lenient_integer(const Json& object, std::string_view key) {
  return strict_integer(object, key).value_or(0);
}

std::int64_t add_total(std::int64_t a, std::int64_t b) {
  const auto sum = json_numbers::checked_add(a, b);
  if (!sum) throw Failure("Total acima do limite");
  return *sum;
}

// Card methods in the order a movement's components are read.
constexpr std::array<const char*, 2> card_methods = {"debit", "credit"};
// Edit movements whose description begins with this text are left out by both movement queries; a
// different text here would let them into the totals.
constexpr std::string_view edit_refund_prefix = "Devolução na edição #";
// In cents, so 90 billion whole currency units. It bounds the counted value in both directions and
// the gross of one closing.
constexpr std::int64_t bank_limit_cents = 9'000'000'000'000;
// The settlement insert repeats this text as a literal; the row and the JSON agree only while both
// are the same.
constexpr std::string_view closing_category = "Taxas de Maquininha";
// An input of the name-based operation id: another value would give an already recorded closing a
// different id.
constexpr std::string_view oid_namespace = "6ba7b812-9dad-11d1-80b4-00c04fd430c8";

// A sale's method counts as settled through a single settlement or through a closing. The session
// is not part of the test.
inline constexpr sqlite::RowQuery<3, sqlite::Flag> query_sale_method_settled{
    "SELECT EXISTS(SELECT 1 FROM card_settlements WHERE establishment_id=?1 AND source_sale=?2 AND method=?3) OR "
    "EXISTS(SELECT 1 FROM card_closing_sources WHERE establishment_id=?1 AND source_sale=?2 AND method=?3)"};

// The fields follow the column order of both movement queries, because each row is filled by
// position.
struct MovementRow {
  std::string sale;
  std::string session;
  std::string terminal;
  std::string components;
  std::string occurred_at;
  std::string kind;
};

// (sale, session, terminal, method): texts in byte order, as std::string compares them.
using GroupKey = std::tuple<std::string, std::string, std::string, std::string>;
// The total is a running net and may pass through zero or below while movements are added; it is
// judged after the last one.
struct Group {
  std::int64_t total = 0;
  std::string occurred_at;
};

// With a session, every movement of it. Without one, every movement of the sales and sessions
// this terminal took part in, whoever recorded it: an edit or a cancellation made on another
// terminal of a shared session changes what this terminal's sale still holds.
std::vector<MovementRow> read_card_movements(sqlite::Connection& db, std::string_view store, std::string_view terminal,
                                             std::optional<std::string_view> session) {
  using K = sqlite::ColumnKind;
  static constexpr std::array columns = {K::text, K::text, K::text, K::text, K::text, K::text};
  auto rows = db.prepare(
      session ? "SELECT sale_id,session_id,terminal_id,components,occurred_at,kind FROM cash_movements WHERE "
                "establishment_id=?1 AND session_id=?2 AND kind IN('sale','edit','cancel','order_advance',"
                "'order_refund') AND sale_id IS NOT NULL AND NOT (kind='edit' AND instr(description,?3)=1) ORDER BY "
                "occurred_at,id"
              : "SELECT sale_id,session_id,terminal_id,components,occurred_at,kind FROM cash_movements WHERE "
                "establishment_id=?1 AND session_id IN (SELECT session_id FROM cash_movements WHERE "
                "establishment_id=?1 AND terminal_id=?2 AND sale_id IS NOT NULL) AND kind IN('sale','edit','cancel',"
                "'order_advance','order_refund') AND sale_id IS NOT NULL AND NOT (kind='edit' AND "
                "instr(description,?3)=1) ORDER BY occurred_at,id");
  // The second parameter changes meaning with the query: the session when one is given, else this
  // terminal.
  rows.bind(1, store).bind(2, session ? *session : terminal).bind(3, edit_refund_prefix);
  std::vector<MovementRow> movements;
  while (rows.step()) {
    auto row = sqlite::read_current_row(rows, columns);
    const auto take = [&](std::size_t i) { return std::get<std::string>(std::move(row[i])); };
    movements.push_back(MovementRow{take(0), take(1), take(2), take(3), take(4), take(5)});
  }
  if (session) return movements;
  // The query without a session narrows by session alone, so sales are narrowed here. If this
  // terminal made sale 1 and another cancelled it, both rows stay; a sale in the same session that
  // only the other terminal touched is dropped.
  std::set<std::pair<std::string, std::string>> taken_part;
  for (const MovementRow& row : movements) {
    if (row.terminal == terminal) taken_part.emplace(row.sale, row.session);
  }
  std::erase_if(movements, [&](const MovementRow& row) { return !taken_part.contains({row.sale, row.session}); });
  return movements;
}

// Leniently read: the integer when the member is one, else 0.
std::int64_t member_cents(const Json& object, std::string_view key) { return lenient_integer(object, key); }

// The result points into the object, or to a static null when the member is absent or the value is
// no object. The object must therefore outlive the reference.
const Json& member_or_null(const Json& object, std::string_view key) {
  static const Json null;
  if (!object.is_object()) return null;
  const auto it = object.find(std::string(key));
  return it == object.end() ? null : *it;
}

std::int64_t checked(std::optional<std::int64_t> value, const char* refusal) {
  if (!value) throw Failure(refusal);
  return *value;
}

Json keep_payments_with_listed_methods(const Json& candidates, const std::set<std::string>& methods) {
  Json kept = Json::array();
  for (const Json& candidate : candidates) {
    const Json& method = member_or_null(candidate, "method");
    if (method.is_string() && methods.contains(method.get<std::string>())) kept.push_back(candidate);
  }
  return kept;
}

// An entry of the method without an integer gross refuses the whole sum, since skipping it would
// understate the total.
std::int64_t sum_gross_for_method(const Json& entries, std::string_view method) {
  std::int64_t sum = 0;
  for (const Json& entry : entries) {
    const Json& entry_method = member_or_null(entry, "method");
    if (!entry_method.is_string() || entry_method.get_ref<const std::string&>() != method) continue;
    const auto gross = strict_integer(entry, "gross_cents");
    if (!gross) throw Failure("Origem inválida");
    sum = add_total(sum, *gross);
  }
  return sum;
}

std::set<std::string> collect_entry_methods(const Json& entries) {
  std::set<std::string> methods;
  for (const Json& entry : entries) {
    const Json& method = member_or_null(entry, "method");
    if (method.is_string()) methods.insert(method.get<std::string>());
  }
  return methods;
}

// The timestamp as the whole-second UTC text SQLite writes: any RFC 3339 time (a fraction, an
// offset) as the central may send it. The closing id must be a UUID, since both name the rows and
// the reference the closing records.
std::string closing_timestamp(std::string_view timestamp, std::string_view closing_id) {
  auto normalized = rfc3339::utc_whole_seconds(timestamp);
  if (!normalized || !uuid::is_uuid(closing_id)) throw Failure("Data inválida");
  return std::move(*normalized);
}

// A text member bound as text, anything else as NULL (which the table refuses).
void bind_text_or_null(sqlite::Statement& statement, int index, const Json& entry, std::string_view key) {
  const Json& value = member_or_null(entry, key);
  if (value.is_string()) statement.bind(index, value.get_ref<const std::string&>());
  else statement.bind(index, nullptr);
}

}  // namespace

// With a session the list covers the payments of every terminal in it; without one, those of this
// installation. Amounts are netted: a 10000 credit sale followed by an edit of -10000 credit and
// 10000 debit offers the debit alone.
Json list_card_payment_candidates(sqlite::Connection& db, std::string_view store,
                                  std::optional<std::string_view> session) {
  const std::string terminal = terminal_queries::read_installation_id(db);
  const std::vector<MovementRow> movements = read_card_movements(db, store, terminal, session);

  // A payment edited or cancelled by another terminal of a shared session still belongs to the
  // terminal where the sale was made. Two such terminals for one sale: with a session the list is
  // refused; without one that sale is left out, never offered to settle on a guess.
  std::map<std::pair<std::string, std::string>, std::string> origin;
  std::set<std::pair<std::string, std::string>> divergent;
  // This pass must finish before the grouping: a sale row can sort after an edit of the same sale,
  // and a second origin may show up only at the end.
  for (const MovementRow& row : movements) {
    if (row.kind != "sale") continue;
    const auto [it, added] = origin.emplace(std::pair{row.sale, row.session}, row.terminal);
    if (!added && it->second != row.terminal) {
      if (session) throw Failure("Origem da venda divergente; confira os movimentos preservados");
      divergent.insert(it->first);
    }
  }

  std::map<GroupKey, Group> groups;
  for (const MovementRow& row : movements) {
    if (divergent.contains({row.sale, row.session})) continue;
    const auto found = origin.find(std::pair{row.sale, row.session});
    // Movements with no sale row in the list, such as an order advance, fall back to the terminal
    // that recorded them.
    const std::string& payment_terminal = found != origin.end() ? found->second : row.terminal;
    // Without a session the list is this terminal's payments alone.
    if (!session && payment_terminal != terminal) continue;
    const auto components = cash::read_components(row.components);
    if (!components) throw Failure("Pagamento de origem inválido");
    for (const char* method : card_methods) {
      const auto amount = components->find(method);
      // The group is created even when this movement lacks the method, so occurred_at is that of
      // the first movement. A cash sale at 10:00 changed to debit at 11:00 is listed at 10:00;
      // groups left at zero are dropped below.
      auto [group, created] = groups.try_emplace(GroupKey{row.sale, row.session, payment_terminal, method});
      if (created) group->second.occurred_at = row.occurred_at;
      if (amount == components->end()) continue;
      const auto sum = json_numbers::checked_add(group->second.total, amount->second);
      if (!sum) throw Failure("Total de cartão acima do limite");
      group->second.total = *sum;
    }
  }

  sqlite::PreparedRow settled(db, query_sale_method_settled);
  std::vector<Json> candidates;
  for (const auto& [key, group] : groups) {
    // A cancelled payment, or one moved to another method by an edit, leaves nothing to settle.
    if (group.total <= 0) continue;
    const auto& [sale, group_session, group_terminal, method] = key;
    if (settled.single(store, sale, method)) continue;
    candidates.push_back(Json{{"sale", sale},
                              {"session", group_session},
                              {"terminal", group_terminal},
                              {"method", method},
                              {"gross_cents", group.total},
                              {"occurred_at", group.occurred_at}});
  }
  // Newest first, then by sale. The stable sort keeps the map's key order for the rest, so within
  // one sale, session and terminal credit comes before debit.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Json& a, const Json& b) {
    const auto& at_a = a["occurred_at"].get_ref<const std::string&>();
    const auto& at_b = b["occurred_at"].get_ref<const std::string&>();
    if (at_a != at_b) return at_a > at_b;
    return a["sale"].get_ref<const std::string&>() < b["sale"].get_ref<const std::string&>();
  });
  Json list = Json::array();
  for (Json& candidate : candidates) list.push_back(std::move(candidate));
  return list;
}

// Each refusal comes before the first insert. Example in cents: PIX p = 5000, earlier net n0 = 0,
// selected gross g = 10000, card refunds r = 2000, so e = 13000 is expected. Counting c = 12700
// gives net 9700 and fee 300.
Json commit_card_bank_closing(sqlite::Connection& db, const local_session::LocalSession& session,
                              std::string_view session_id, std::string_view closing_id, const Json& bank_check,
                              std::string_view given_timestamp) {
  const std::string& store = session.store_id;
  const Json summary = cash::cash_financial_components(db, store, session_id);
  const Json totals = card_settlements::card_settlement_totals(db, store, session_id);

  const Json& listed = member_or_null(bank_check, "card_received_methods");
  // An empty list passes: no method is selected, g stays 0 and the function returns before it
  // writes.
  if (!listed.is_array()) throw Failure("Informe as modalidades recebidas deste caixa");
  std::set<std::string> selected;
  for (const Json& element : listed) {
    if (!element.is_string()) throw Failure("Modalidade inválida");
    const std::string& method = element.get_ref<const std::string&>();
    // The set's insert reports a repeated method, which would otherwise be counted twice in g.
    if ((method != "debit" && method != "credit") || !selected.insert(method).second)
      throw Failure("Modalidade inválida ou repetida");
  }

  const auto counted = strict_integer(bank_check, "bank_counted_cents");
  if (!counted || *counted < -bank_limit_cents || *counted > bank_limit_cents) throw Failure("Valor bancário inválido");
  const std::int64_t c = *counted;
  const Json& local = member_or_null(summary, "local_receipts");
  const Json& refunds = member_or_null(summary, "refund_receipts");
  // Money can leave the bank side only as a refund recorded in this session.
  if (c < 0 && !cash::first_positive_integer_value(refunds))
    throw Failure("Valor bancário negativo exige devolução registrada neste caixa");

  const std::int64_t p = member_cents(local, "pix");
  // Refunds of both card methods are deducted, whether or not the method was selected.
  const std::int64_t r = add_total(member_cents(refunds, "debit"), member_cents(refunds, "credit"));
  const auto settled_net = strict_integer(totals, "net_cents");
  if (!settled_net) throw Failure("Líquido anterior inválido");
  const std::int64_t n0 = *settled_net;

  if (!sqlite::read_single_row(db, shared_queries::query_cash_session_open_or_fenced, store, session_id))
    throw Failure("Fechamento bancário exige a sessão aberta deste estabelecimento");

  // Built from the movements again, not taken from the caller, so the sources reflect what the
  // database holds now.
  const Json sources = keep_payments_with_listed_methods(list_card_payment_candidates(db, store, session_id), selected);

  const Json& settled_methods = member_or_null(totals, "methods");
  std::int64_t g = 0;
  for (const std::string& method : selected) {
    const std::int64_t g_m = sum_gross_for_method(sources, method);
    const auto received = json_numbers::checked_add(member_cents(local, method), member_cents(refunds, method));
    // Local receipts plus refunds, less the gross already settled, must equal the candidates'
    // gross. With 8000 local, 2000 refunded and nothing settled, the candidates must add up to
    // 10000.
    const auto x_m = received ? json_numbers::checked_sub(
                                    *received, member_cents(member_or_null(settled_methods, method), "gross_cents"))
                              : std::nullopt;
    if (!x_m || *x_m != g_m || *x_m < 0)
      throw Failure("Cartões com alterações/estornos não comparáveis. Preserve-os pendentes e confira os recebimentos");
    g = add_total(g, g_m);
  }

  const auto pix_refund = strict_integer(refunds, "pix");
  // A negative PIX total is accepted only when the session has a nonzero PIX refund to explain it.
  if ((p < 0 && !(pix_refund && *pix_refund != 0)) || n0 < 0 || g > bank_limit_cents)
    throw Failure("Recebimentos não comparáveis");
  const std::int64_t e = checked(
      [&]() -> std::optional<std::int64_t> {
        auto sum = json_numbers::checked_add(p, n0);
        if (sum) sum = json_numbers::checked_add(*sum, g);
        if (sum) sum = json_numbers::checked_sub(*sum, r);
        return sum;
      }(),
      "Total acima do limite");
  // The caller sends the expected total it worked with; a missing or different value refuses the
  // closing. The optional compares unequal when it is empty.
  if (strict_integer(bank_check, "bank_expected_cents") != e)
    throw Failure("Recebimentos alterados; atualize a conferência");
  const std::int64_t d = checked(json_numbers::checked_sub(c, e), "Diferença inválida");
  // Without card gross there is no fee to derive, so the difference is reported and nothing is
  // written: 4800 counted against 5000 expected gives -200.
  if (g == 0) return Json{{"expected_cents", e}, {"fee_cents", 0}, {"difference_cents", d}, {"settlement", nullptr}};

  const Json& confirmed = member_or_null(bank_check, "card_same_receipts_confirmed");
  // Absent, null or a text such as "true" does not count as confirmation; it must be the JSON
  // boolean.
  if (!(confirmed.is_boolean() && confirmed.get<bool>()))
    throw Failure(
        "Confirme que o banco corresponde ao PIX e aos cartões selecionados deste caixa; recebimentos parciais "
        "permanecem pendentes");
  // Solves the expected-total formula for the card part: 12700 - 5000 - 0 + 2000 = 9700.
  const std::int64_t net = checked(
      [&]() -> std::optional<std::int64_t> {
        auto value = json_numbers::checked_sub(c, p);
        if (value) value = json_numbers::checked_sub(*value, n0);
        if (value) value = json_numbers::checked_add(*value, r);
        return value;
      }(),
      "Líquido inválido");
  // Keeps the fee between 0 and g. A count above the expected total is refused here: 13100 would
  // give net 10100 against a gross of 10000.
  if (net < 0 || net > g)
    throw Failure(
        "Valor bancário maior que o bruto ou incompatível com PIX/recebimentos anteriores; nenhuma taxa registrada");
  const std::int64_t fee = g - net;

  // The installation doing the closing, which may differ from the terminals where the sales were
  // made.
  const std::string terminal = terminal_queries::read_installation_id(db);
  const auto methods = collect_entry_methods(sources);
  // Judged by the sources, not the selection: with both methods selected but only debit payments
  // pending, the method is "debit".
  const std::string method = methods.size() == 1 ? *methods.begin() : std::string("consolidated");
  const std::string reference = "Fechamento " + std::string(closing_id);
  const std::string timestamp = closing_timestamp(given_timestamp, closing_id);
  // The closing date: the timestamp's date part.
  const std::string received_on = timestamp.substr(0, 10);
  const Json settlement = {{"captured_at", timestamp},
                           {"captured_terminal", terminal},
                           {"category", closing_category},
                           {"fee_cents", fee},
                           {"gross_cents", g},
                           {"id", closing_id},
                           {"method", method},
                           {"net_cents", net},
                           {"occurred_at", timestamp},
                           {"operator", session.operator_id},
                           {"provider", ""},
                           {"received_on", received_on},
                           {"reference", reference},
                           {"sale", ""},
                           {"scope", card_settlements::closing_scope},
                           {"session", session_id},
                           {"terminal", terminal}};

  // The insert names no columns, so the order of the values must match the table's.
  db.prepare(
        "INSERT INTO card_closing_settlements VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,'Taxas de Maquininha')")
      .bind_all(store, closing_id, session_id, terminal, method, g, net, fee, received_on, reference, timestamp,
                session.operator_id)
      .run();
  // These rows take each sale and method out of later candidate lists, through
  // query_sale_method_settled.
  auto insert_source = db.prepare("INSERT INTO card_closing_sources VALUES(?1,?2,?3,?4,?5)");
  for (const Json& source : sources) {
    // The statement is reused for each source and must be reset before it can be bound again.
    insert_source.reset();
    insert_source.bind(1, store).bind(2, closing_id);
    bind_text_or_null(insert_source, 3, source, "sale");
    bind_text_or_null(insert_source, 4, source, "method");
    if (const auto gross = strict_integer(source, "gross_cents")) insert_source.bind(5, *gross);
    else insert_source.bind(5, nullptr);
    insert_source.run();
  }

  // The same closing gets the same operation id on every computer.
  const std::string operation = uuid::new_v5(oid_namespace, "card-closing:" + store + ":" + std::string(closing_id));
  // Holds the settlement together with its sources, so the outbox row describes the closing
  // without the other tables.
  const Json intent = {{"closing", closing_id},
                       {"operator", session.operator_id},
                       {"protocol", "card_closing_patch32c"},
                       {"settlement", settlement},
                       {"sources", sources},
                       {"store", store},
                       {"terminal", terminal}};
  db.prepare("INSERT INTO card_settlement_outbox(operation,establishment_id,intent,captured_at) VALUES(?1,?2,?3,?4)")
      .bind_all(operation, store, intent.dump(), timestamp)
      .run();
  // The shortfall is now booked as the fee, so the counted value is reported as the expected one:
  // 12700 expected, fee 300, difference 0.
  return Json{{"expected_cents", c}, {"fee_cents", fee}, {"difference_cents", 0}, {"settlement", settlement}};
}

// The function object is built on the first call and lives until the program ends, so callers may
// keep the reference.
const card_bank_conference::CardBankClosing& card_bank_closing() {
  static const card_bank_conference::CardBankClosing closing = &commit_card_bank_closing;
  return closing;
}

}  // namespace vexul::card_fees
