// The per-sale card settlements: what the acquirer paid for one card payment, with its fee, and
// the card-fee screen's reading of the candidates and the recorded settlements.

#include "access/operational.h"
#include "access/terminal_queries.h"
#include "cash/card_settlements.h"
#include "finance/card_fees.h"
#include "support/failure.h"
#include "support/json_equal.h"
#include "support/json_text.h"
#include "support/single_row.h"
#include "support/text.h"
#include "support/uuid.h"

#include <map>
#include <set>
#include <string>
#include <utility>

namespace vexul::card_fees {

namespace {

using Json = nlohmann::json;

// The '+0 days' modifier makes SQLite recompute the calendar day, so an impossible date comes back
// changed: '2026-02-30' yields '2026-03-02'. Text it can't read as a date yields NULL, which is
// why the column is nullable.
inline constexpr sqlite::RowQuery<1, sqlite::TextOrNull> query_normalized_date{"SELECT date(?1,'+0 days')"};
inline constexpr sqlite::RowQuery<1, sqlite::Text> query_iso_time_from_unix{
    "SELECT strftime('%Y-%m-%dT%H:%M:%SZ',?1,'unixepoch')"};
// Looked up by operation alone, with the store as a result column, so that an id already queued
// for another store is found and refused instead of passing as unused.
inline constexpr sqlite::RowQuery<1, sqlite::Text, sqlite::Text> query_card_settlement_outbox_intent{
    "SELECT establishment_id,intent FROM card_settlement_outbox WHERE operation=?1"};
// Every queue of the file but this one, whatever their store: one operation id lives in one
// queue only.
inline constexpr sqlite::RowQuery<1, sqlite::Flag> query_operation_id_in_use{
    "SELECT EXISTS(SELECT 1 FROM finance_outbox WHERE operation=?1) OR EXISTS(SELECT 1 FROM cash_operations WHERE "
    "operation_id=?1) OR EXISTS(SELECT 1 FROM pdv_operations WHERE operation_id=?1) OR EXISTS(SELECT 1 FROM "
    "local_sales WHERE id=?1) OR EXISTS(SELECT 1 FROM operational_outbox WHERE operation=?1) OR EXISTS(SELECT 1 "
    "FROM patch30_outbox WHERE operation=?1) OR EXISTS(SELECT 1 FROM ux_outbox WHERE operation=?1) OR "
    "EXISTS(SELECT 1 FROM product_admin_outbox WHERE operation=?1)"};

// Inclusive upper bound for the gross. Net is held between 1 and gross, so the fee subtraction
// stays far inside 64 bits.
constexpr std::int64_t gross_limit_cents = 9'000'000'000'000;
constexpr std::size_t batch_limit = 200;

// One line, with non-ASCII characters kept as they are. Invalid UTF-8 is written as the
// replacement character; the library's default handler would throw in the middle of the writes.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// True means the text is refused. Trimming serves only the blank test: the length is counted on
// the untrimmed text, 180 characters pass and 181 do not, and callers store the text as it was
// given.
bool blank_long_or_nul_text(std::string_view value) {
  return text::trim_white_space(value).empty() || text::count_characters(value) > 180 ||
         value.find('\0') != std::string_view::npos;
}

// The intent is both the queued payload and the measure of a repeat: a retry counts as the same
// only if the command, operator, store and terminal all match. Adding, renaming or dropping a key
// here would make repeats of operations already stored compare as different content.
Json settlement_intent(const SettlementCommand& command, const local_session::LocalSession& session,
                       const std::string& terminal) {
  Json fields = {{"deduction_confirmed", command.deduction_confirmed},
                 {"gross_cents", command.gross_cents},
                 {"method", command.method},
                 {"net_cents", command.net_cents},
                 {"operation", command.operation},
                 {"received", command.received},
                 {"received_on", command.received_on},
                 {"reference", command.reference},
                 {"sale", command.sale}};
  // The key is left out, not set to null, when there is no provider.
  if (command.provider) fields["provider"] = *command.provider;
  return Json{{"command", std::move(fields)},
              {"operator", session.operator_id},
              {"protocol", "card_settlement_patch32"},
              {"store", session.store_id},
              {"terminal", terminal}};
}

// The first candidate of that sale and method (byte comparison), in the list's order.
const Json* find_payment_entry_by_sale_and_method(const Json& candidates, std::string_view sale,
                                                  std::string_view method) {
  // The result points into `candidates`, so the caller must keep that list alive and unchanged
  // while using it.
  for (const Json& candidate : candidates) {
    const auto s = candidate.find("sale");
    const auto m = candidate.find("method");
    if (s != candidate.end() && s->is_string() && s->get_ref<const std::string&>() == sale && m != candidate.end() &&
        m->is_string() && m->get_ref<const std::string&>() == method)
      return &candidate;
  }
  return nullptr;
}

// A member that is absent or not a string is stored as SQL NULL, not refused.
void bind_text_member(sqlite::Statement& statement, int index, const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it != object.end() && it->is_string()) statement.bind(index, it->get_ref<const std::string&>());
  else statement.bind(index, nullptr);
}

// A batch's candidate list, read once: a command of the batch settles one sale and method, which
// then leaves every later list (whatever its session or terminal), so forgetting that pair here
// gives each command what a fresh read would give, without reading the terminal's movements 200
// times. Each pair is found by its first entry in the list's order.
struct BatchCandidates {
  // Tells a list not read yet from one that was read and came back empty, so an empty list isn't
  // read again for each command.
  bool loaded = false;
  Json list;
  // Positions in `list`, valid because the list is not altered after loading.
  std::map<std::pair<std::string, std::string>, std::size_t> first;

  void load(Json candidates) {
    loaded = true;
    list = std::move(candidates);
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Json& candidate = list[i];
      const auto sale = candidate.find("sale");
      const auto method = candidate.find("method");
      if (sale == candidate.end() || !sale->is_string() || method == candidate.end() || !method->is_string()) continue;
      // try_emplace keeps the earlier index: if entries 0 and 3 share a sale and method, the pair
      // stays at 0, the same entry the linear search would return.
      first.try_emplace({sale->get<std::string>(), method->get<std::string>()}, i);
    }
  }
  const Json* find(const std::string& sale, const std::string& method) const {
    const auto it = first.find({sale, method});
    return it == first.end() ? nullptr : &list[it->second];
  }
  // Only the index entry goes; `list` keeps its elements, so the other positions and pointers
  // already handed out stay valid.
  void settled(const std::string& sale, const std::string& method) { first.erase({sale, method}); }
};

// The common path of single and batch commits. Each refusal comes before the first INSERT, but a
// database failure between the INSERTs can leave some rows written, so the caller must hold a
// transaction. An empty `captured_at_or_empty` means the time is taken from `now`; a null `batch`
// means the candidates are read for this command alone.
Json commit_card_settlement_with(sqlite::Connection& db, const local_session::LocalSession& session,
                                 const SettlementCommand& command, const std::string& captured_at_or_empty,
                                 std::int64_t now, BatchCandidates* batch = nullptr) {
  if (!operational::has_permission(db, session, "cash.manage")) throw Failure("Sem permissão: cash.manage");
  if (!operational::operator_is_admin(db, session)) throw Failure("Conciliação de cartões exige administrador");
  if (!uuid::is_uuid(command.operation) || !uuid::is_uuid(command.sale)) throw Failure("UUID inválido");
  // With gross 10000, a net of 9700 or 10000 passes, while 0 and 10001 are refused.
  if ((command.method != "credit" && command.method != "debit") || command.gross_cents < 1 ||
      command.gross_cents > gross_limit_cents || command.net_cents < 1 || command.net_cents > command.gross_cents)
    throw Failure("Valores ou modalidade inválidos");
  if (!command.received) throw Failure("Recebimento no banco não confirmado; não registrar taxa");
  // Equal net and gross leave no fee, so no confirmation is asked for.
  if (command.net_cents < command.gross_cents && !command.deduction_confirmed)
    throw Failure("Confira a dedução no extrato da adquirente; diferença não comprovada não é taxa");
  if (blank_long_or_nul_text(command.reference)) throw Failure("Informe referência real do extrato da adquirente");
  if (command.provider && blank_long_or_nul_text(*command.provider)) throw Failure("Operadora inválida");
  // The date must equal its own normalized form, which refuses impossible days, other layouts and
  // words such as "now".
  const auto normalized = sqlite::read_single_row(db, query_normalized_date, command.received_on);
  if (command.received_on.size() != 10 || !normalized || *normalized != command.received_on)
    throw Failure("Data de recebimento inválida");

  const std::string& store = session.store_id;
  const std::string terminal = terminal_queries::read_installation_id(db);
  const Json intent = settlement_intent(command, session, terminal);
  // This must come before the candidate search: once settled, the payment has left the list, and
  // an honest retry would be refused as already reconciled instead of being answered as a
  // duplicate.
  if (const auto stored = sqlite::read_optional_row(db, query_card_settlement_outbox_intent, command.operation)) {
    const auto& [stored_store, stored_intent] = *stored;
    if (stored_store != store) throw Failure("UUID reutilizado com conteúdo diferente");
    Json parsed;
    try {
      parsed = json_text::parse(stored_intent);
    } catch (const Failure&) {
      throw Failure("Auditoria inválida");
    }
    if (!json_equal::same_json(parsed, intent)) throw Failure("UUID reutilizado com conteúdo diferente");
    return Json{{"duplicate", true}, {"id", command.operation}, {"state", "pending"}};
  }
  if (sqlite::read_single_row(db, query_operation_id_in_use, command.operation))
    throw Failure("Identificador já utilizado por outra operação");

  // Fresh for each command: within a batch, a payment settled by an earlier command is gone.
  if (batch && !batch->loaded) batch->load(list_card_payment_candidates(db, store, std::nullopt));
  // A named local, because `payment` may point into it until the last bind.
  const Json fresh = batch ? Json() : list_card_payment_candidates(db, store, std::nullopt);
  const Json* payment = batch ? batch->find(command.sale, command.method)
                              : find_payment_entry_by_sale_and_method(fresh, command.sale, command.method);
  if (!payment) throw Failure("Recebimento já conciliado, venda cancelada ou inexistente nesta loja");
  const auto gross = payment->find("gross_cents");
  // The library also counts unsigned values as integers, and one above INT64_MAX would turn
  // negative in the signed conversion, so it is ruled out before the comparison.
  if (gross == payment->end() || !gross->is_number_integer() ||
      (gross->is_number_unsigned() && gross->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) ||
      gross->get<std::int64_t>() != command.gross_cents)
    throw Failure("Bruto não corresponde ao pagamento original");

  const std::string captured_at =
      captured_at_or_empty.empty() ? sqlite::read_single_row(db, query_iso_time_from_unix, now) : captured_at_or_empty;
  // Gross 10000 and net 9700 give 300; the checks above keep the result from 0 to gross - 1.
  const std::int64_t fee = command.gross_cents - command.net_cents;
  // No column list, so the fourteen values depend on the table's column order. Session and
  // terminal at 4 and 5 come from the candidate, while 14 is this installation's own terminal.
  auto insert = db.prepare("INSERT INTO card_settlements VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)");
  insert.bind(1, store).bind(2, command.operation).bind(3, command.sale);
  bind_text_member(insert, 4, *payment, "session");
  bind_text_member(insert, 5, *payment, "terminal");
  insert.bind(6, command.method).bind(7, command.gross_cents).bind(8, command.net_cents).bind(9, fee);
  insert.bind(10, command.received_on).bind(11, command.reference).bind(12, captured_at);
  insert.bind(13, session.operator_id).bind(14, terminal);
  insert.run();
  // A zero fee writes no expense row.
  if (fee > 0) {
    db.prepare("INSERT INTO card_fee_expenses VALUES(?1,?2,?3,'Taxas de Maquininha')")
        .bind_all(store, command.operation, fee)
        .run();
  }
  // This row is what a later repeat is matched against, so it must be committed together with the
  // settlement.
  db.prepare("INSERT INTO card_settlement_outbox(operation,establishment_id,intent,captured_at) VALUES(?1,?2,?3,?4)")
      .bind_all(command.operation, store, compact(intent), captured_at)
      .run();
  // Without this, a later command with the same pair would still find the payment in the list.
  if (batch) batch->settled(command.sale, command.method);
  return Json{{"fee_cents", fee}, {"id", command.operation}, {"state", "pending"}, {"transport", "not_enabled"}};
}

}  // namespace

Json commit_card_settlement(sqlite::Connection& db, const local_session::LocalSession& session,
                            const SettlementCommand& command, std::int64_t now) {
  return commit_card_settlement_with(db, session, command, {}, now);
}

Json commit_card_settlement_transaction(sqlite::Connection& db, const local_session::LocalSession& session,
                                        const SettlementCommand& command, std::int64_t now) {
  sqlite::Transaction transaction(db, sqlite::Transaction::Mode::Deferred);
  Json result = commit_card_settlement(db, session, command, now);
  transaction.commit();
  return result;
}

Json commit_card_settlement_batch(sqlite::Connection& db, const local_session::LocalSession& session,
                                  const std::vector<SettlementCommand>& commands, std::int64_t now) {
  if (commands.empty() || commands.size() > batch_limit) throw Failure("Selecione de 1 a 200 pagamentos");
  std::set<std::string> operations;
  std::set<std::pair<std::string, std::string>> payments;
  // Checked before anything is written. A repeated id would otherwise be answered as a duplicate
  // of its twin within the batch. Credit and debit of the same sale are different payments and may
  // go together.
  for (const SettlementCommand& command : commands) {
    if (!operations.insert(command.operation).second || !payments.emplace(command.sale, command.method).second)
      throw Failure("Pagamento ou UUID repetido no lote");
  }
  sqlite::Transaction transaction(db, sqlite::Transaction::Mode::Deferred);
  // One clock reading, one capture time for every settlement of the batch.
  const std::string captured_at = sqlite::read_single_row(db, query_iso_time_from_unix, now);
  Json results = Json::array();
  BatchCandidates candidates;
  for (const SettlementCommand& command : commands) {
    // Results keep the order of the commands. One recorded before this batch yields its duplicate
    // answer and doesn't stop the rest, while a refusal throws past the commit and undoes them
    // all.
    results.push_back(commit_card_settlement_with(db, session, command, captured_at, now, &candidates));
  }
  transaction.commit();
  return Json{{"operations", std::move(results)}, {"state", "pending"}, {"transport", "not_enabled"}};
}

Json read_card_fees(sqlite::Connection& db, const local_session::LocalSession& session) {
  if (!operational::has_permission(db, session, "reports.read")) throw Failure("Sem permissão: reports.read");
  if (!operational::operator_is_admin(db, session)) throw Failure("Conciliação de cartões exige administrador");
  // The settlements are read for the whole store, the candidates only for this terminal, so the
  // two lists needn't cover the same payments.
  Json rows = card_settlements::list_card_settlements(db, session.store_id);
  Json candidates = list_card_payment_candidates(db, session.store_id, std::nullopt);
  return Json{{"candidates", std::move(candidates)},
              {"rows", std::move(rows)},
              {"scope", "local_actual_receipts"},
              {"transport", "not_enabled"}};
}

}  // namespace vexul::card_fees
