/*
 * Records offline sales together with their cash movement, and runs the two cloud operations on
 * them: sending, and taking out of sending. Recording works inside a frame its caller supplies and
 * turns a failure of its transaction into an outcome, while the cloud operations let failures out
 * as exceptions. Those two hold the sync coordinator first and take the database gate after it, in
 * separate stretches, so the gate is free while the cloud is asked who is signed in.
 */
#include "desktop_engine/offline_sale_bodies.h"

#include "access/operational.h"
#include "access/session_guard.h"
#include "cash/cash_journal.h"
#include "cash/sale_compensation.h"
#include "catalog/product_admin_queries.h"
#include "cloud/cloud_rpc.h"
#include "cloud/operator_status.h"
#include "documents/document.h"
#include "engine/sync_coordinator.h"
#include "pdv/offline_sales.h"
#include "storage/establishment_storage.h"
#include "support/failure.h"
#include "support/json_numbers.h"
#include "support/single_row.h"
#include "sync/offline_sale_push.h"
#include "sync/push_phase.h"
#include "sync/sync_steps.h"

namespace vexul::offline_sale_bodies {

namespace {

using pdv_command::SalePaymentInput;

// EXISTS yields one row, 0 or 1, even when the sale is absent, so the single-row read has a row in
// both cases.
inline constexpr sqlite::RowQuery<2, sqlite::Flag> query_local_sale_exists{
    "SELECT EXISTS(SELECT 1 FROM local_sales WHERE establishment_id=?1 AND id=?2)"};

// Counts ids as given, repeats included: 100 pass, 101 are refused.
constexpr std::size_t max_selection = 100;

// Turns an empty result of the checked arithmetic into the refusal, so no step of the total can
// wrap around.
std::int64_t checked(std::optional<std::int64_t> value) {
  if (!value) throw Failure("Total inválido");
  return *value;
}

// Runs a body that holds the sync coordinator: a fault inside it (not a refusal) tells every later
// sync-like try to restart, as the sync run does.
template <class F>
auto holding_coordinator(const DesktopState& state, F&& body) {
  // Taken outside the try, so a failure to get the coordinator never reaches the poisoning below.
  // The local keeps it until the body has returned or thrown.
  const auto coordinator = sync_coordinator::try_sync_coordinator(*state.sync_coordinator);
  try {
    return std::forward<F>(body)();
  } catch (const Failure&) {
    throw;
  } catch (...) {
    // An sqlite::Error that reaches this point counts as a fault as well; only a Failure passes
    // without poisoning.
    coordinator.poison();
    throw;
  }
}

}  // namespace

std::vector<SalePaymentInput> sale_payments(const OfflineSale& sale) {
  // Given payments win even when the list is empty; the method is then ignored and no total is
  // computed.
  if (sale.payments) return *sale.payments;
  std::int64_t total = 0;
  for (const auto& line : sale.lines) {
    const std::int64_t product = checked(json_numbers::checked_mul(line.quantity_milliunits, line.unit_price_cents));
    // Milliunits times cents is a thousandth of a cent, and the 500 rounds half up: 1500
    // milliunits at 333 cents give 499500, plus 500 is 500000, so 500 cents. The discount comes
    // off after the rounding.
    const std::int64_t value = checked(json_numbers::checked_add(product, 500)) / 1000;
    total = checked(json_numbers::checked_add(total, checked(json_numbers::checked_sub(value, line.discount_cents))));
  }
  if (!sale.method) throw Failure("Pagamento ausente");
  // Tendered equals the amount, so this payment carries no change.
  return {SalePaymentInput{*sale.method, total, total}};
}

OfflineSaleOutcome create_offline_sale(engine_frame::Frame& frame, const OfflineSale& sale) {
  const auto& session = frame.session();
  // Thrown before the try, so this refusal leaves as an exception and not as an outcome. A sale
  // that names no operator is taken as the session's.
  if (sale.operator_id && *sale.operator_id != session.operator_id) {
    throw Failure("Operador alterado; retome a venda na sessão correta");
  }
  const std::vector<SalePaymentInput> payments = sale_payments(sale);
  auto& db = frame.db();
  const std::string& store = frame.store();
  const auto recorded = [&] { return sqlite::read_single_row(db, query_local_sale_exists, store, sale.operation); };

  std::string error;
  try {
    sqlite::Transaction transaction(db);
    // Must be read before the sale is recorded; afterwards the row is there for a first recording
    // too, and the cash movement would be skipped.
    const bool existed = recorded();
    // One time value serves both the sale and its cash movement.
    const std::int64_t now = frame.now();
    const bool allow_discount = frame.has_permission("sales.edit");
    std::string operation = offline_sales::record_offline_sale(
        db, store, session.operator_id, allow_discount, now, sale.operation, sale.lines, payments,
        sale.notes.value_or(""), /*operation_prices=*/false, /*total_discount_cents=*/0);
    // A repeat of a recorded sale brings the cash register no second movement.
    if (!existed) {
      document::Document paid;
      for (const auto& payment : payments)
        paid.payments.push_back({payment.method, payment.amount_cents, payment.tendered_cents});
      cash::record_sale_edit_compensation(db, session, sale.operation, "sale", sale.operation, nullptr, paid, now,
                                          std::nullopt);
    }
    // Commits the sale and its cash movement together. A throw before this line leaves the block
    // with neither, and the handlers below turn it into the outcome.
    transaction.commit();
    // The flag is true for a first recording as well: it says that the sale is stored now, not
    // that it was there before.
    return {.committed = true, .operation = std::move(operation), .error = std::nullopt, .existing = true};
  } catch (const Failure& failure) {
    error = failure.what();
  } catch (const sqlite::Error& failure) {
    error = sqlite::database_error_text(failure);
  }
  // The transaction is rolled back by now; a failure of this read is the plain answer.
  return {.committed = false, .operation = std::nullopt, .error = std::move(error), .existing = recorded()};
}

std::vector<LocalSaleStatus> exclude_offline_sales(const DesktopState& state, std::string_view store,
                                                   std::string_view secret, std::string token,
                                                   const std::vector<std::string>& operations, std::string_view reason,
                                                   const cloud_settings::CloudSettings& settings) {
  // Refused here before any lock; the file is opened again, checked, under the gate.
  establishment_storage::resolve_establishment_database(state.database_path, store);
  return holding_coordinator(state, [&] {
    const auto cloud = cloud_rpc::open_cloud_connection(settings, std::move(token));
    // Asked before the frame is entered, so a slow network does not keep the gate from other
    // commands.
    const auto online = operator_status::fetch_operator_status(cloud, store);
    if (!online.admin) throw Failure("Somente administrador pode excluir envio");
    return engine_frame::in_store(
        state, store, {.local_code = secret, .transaction = false}, [&](engine_frame::Frame& frame) {
          // The cloud confirmed the administrator, the local code only the session; this ties both
          // to one operator before that id is passed to the exclusion.
          if (online.operator_id != frame.session().operator_id) {
            throw Failure("Entre com o mesmo operador da sessão local");
          }
          // Tested here because the access above names no permission, so a different operator is
          // refused first.
          frame.require_permission("sales.cancel");
          offline_sales::exclude_local_sales(frame.db(), store, operations, online.operator_id, reason);
          return offline_sales::list_terminal_local_sales(frame.db(), store);
        });
  });
}

std::vector<LocalSaleStatus> sync_offline_sales(const DesktopState& state, std::string_view store,
                                                std::string_view secret, std::string token,
                                                const std::vector<std::string>& operations,
                                                const cloud_settings::CloudSettings& settings) {
  if (operations.empty() || operations.size() > max_selection) throw Failure("Seleção inválida");
  establishment_storage::resolve_establishment_database(state.database_path, store);
  return holding_coordinator(state, [&] {
    auto& gate = *state.database_gate;
    auto& sessions = *state.session_state;
    // A connection of its own, as the sync run's: it is used again after the gate was let go
    // between the sales sent, where the gate's kept connections may not be reached.
    sqlite::Connection db;
    // Opens the connection and guards the session in one stretch under the gate. The guarded
    // session is returned by value and serves the later steps after the gate is let go.
    const auto snapshot = sync_steps::under_gate(gate, [&] {
      db = establishment_storage::open_establishment_database(state.database_path, store);
      auto guarded = session_guard::require_operating_session(db, sessions, store, secret);
      operational::require_permission(db, guarded, "sales.write");
      operational::require_permission(db, guarded, "sales.read");
      return guarded;
    });
    const auto cloud = cloud_rpc::open_cloud_connection(settings, std::move(token));
    const auto online = operator_status::fetch_operator_status(cloud, store);
    if (online.operator_id != snapshot.operator_id) {
      throw Failure("Entre online com o mesmo operador da sessão local para sincronizar");
    }
    // The cash work the sales depend on goes first, by the push phase's own step.
    push_phase::real_push_steps().sync_cash_and_order_advances(db, gate, sessions, snapshot, cloud);
    // A throw ends the loop and no list is returned: if the second of three ids fails, the third
    // is not tried.
    for (const auto& sale : operations) {
      // Read anew for each sale, after the cash step above, so that cash work synced there already
      // counts.
      const bool ready = sync_steps::under_gate(gate, [&] {
        return !sqlite::read_single_row(db, catalog::product_admin_queries::sale_has_unsynced_price_override,
                                        snapshot.store_id, sale) &&
               cash::cash_dependencies_synced(db, snapshot.store_id, sale);
      });
      // Called after the check has let the gate go, since the push is handed the gate itself.
      if (ready) offline_sale_push::push_offline_sale(db, gate, sessions, snapshot, cloud, sale);
    }
    // Asked by store alone, so the answer is not limited to the ids selected.
    return sync_steps::under_gate(gate, [&] { return offline_sales::list_terminal_local_sales(db, store); });
  });
}

}  // namespace vexul::offline_sale_bodies
