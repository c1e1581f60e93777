#include "pdv/pdv_commit.h"

#include "access/operational.h"
#include "cash/cash_overview.h"
#include "cash/sale_compensation.h"
#include "catalog/catalog_tables.h"
#include "customers/customer_data.h"
#include "engine/outbox.h"
#include "pdv/local_sale_document.h"
#include "pdv/offline_sales.h"
#include "pdv/pdv_heads.h"
#include "pdv/pdv_log.h"
#include "pdv/pdv_statements.h"
#include "pdv/pdv_validation.h"
#include "support/failure.h"
#include "support/json_numbers.h"
#include "support/json_read.h"
#include "support/text.h"
#include "support/uuid.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace vexul::pdv_operations {

namespace {

using document::Document;
using local_session::LocalSession;
using nlohmann::json;
using pdv_command::Command;
namespace q = pdv_statements;

const outbox::Refusals replay_refusals{"UUID reutilizado com conteúdo diferente", "Auditoria inválida"};

// The command as received, compared as a JSON value when its operation id comes again.
json intent_of(const Command& command) {
  json intent = {{"action", command.action},      {"document", document::document_to_value(command.document)},
                 {"entity", command.entity},      {"expected_revision", command.expected_revision},
                 {"operator", command.operator_}, {"reason", command.reason}};
  if (command.advance_confirmation) intent["advance_confirmation"] = *command.advance_confirmation;
  if (command.refund) intent["refund"] = pdv_command::sale_refund_to_json(*command.refund);
  return intent;
}

// True when the operation was committed with this same intent; the refusals of a reused id.
bool is_replay(sqlite::Connection& db, std::string_view store, std::string_view operation, const json& intent) {
  const outbox::Row compared = {{"before_document", json_read::compact_text(json{{"intent", intent}})}};
  return outbox::find_replay(db, outbox::pdv_operations, store, operation, compared, replay_refusals).has_value();
}

// The head an edit or a cancellation is checked against, as its previous document.
Document previous_document(sqlite::Connection& db, std::string_view store, const Command& command) {
  const Head head = read_pdv_head(db, store, "sale", command.entity);
  // An excluded local sale never syncs, so a change made on it could never follow it up.
  if (head.sync_status == "conflict" || head.sync_status == "error" || head.sync_status == "excluded") {
    throw Failure("Operação de origem em conflito; revise antes de editar");
  }
  if (head.revision != command.expected_revision) throw Failure("Registro alterado; atualize antes de salvar");
  const auto& status = head.document.status;
  if (status == "converted_order" || status == "converted_sale" || status == "cancelled" || status == "converted") {
    throw Failure("Registro já encerrado");
  }
  return head.document;
}

// A new sale: validated, recorded as a local sale and stamped with that sale's time and operator.
void record_sale(sqlite::Connection& db, const LocalSession& session, const Command& command, Document& working,
                 bool allow_discount, std::int64_t now) {
  const std::string& store = session.store_id;
  if (command.entity != command.operation || command.expected_revision != 0) {
    throw Failure("Identidade de venda inválida");
  }
  validate_pdv_document(db, store, working, allow_discount, /*require_payments=*/true, nullptr);
  // A sale already recorded by the catalogue window under this id would collide with its cash
  // movement; it is refused before anything is written.
  if (sqlite::read_single_row(db, q::query_local_sale_exists, store, command.entity)) {
    throw Failure("Identificador já usado em outra venda");
  }
  working.status = document::default_document_status();
  std::vector<pdv_command::SaleLineInput> lines;
  for (const auto& item : working.items) {
    lines.push_back(
        {item.product_id, item.quantity_milliunits, item.unit_price_cents, item.discount_cents, item.notes});
  }
  std::vector<pdv_command::SalePaymentInput> payments;
  for (const auto& payment : working.payments) {
    payments.push_back({payment.method, payment.amount_cents, payment.tendered_cents});
  }
  offline_sales::record_offline_sale(db, store, session.operator_id, allow_discount, now, command.entity, lines,
                                     payments, working.notes, /*operation_prices=*/true, working.total_discount_cents);
  const Document recorded = read_local_sale_document(db, store, command.entity);
  working.occurred_at = recorded.occurred_at;
  working.sale_operator_id = recorded.sale_operator_id;
}

void shape_edit(sqlite::Connection& db, std::string_view store, Document& working, const Document& previous,
                bool allow_discount) {
  validate_pdv_document(db, store, working, allow_discount, /*require_payments=*/true, &previous);
  working.status = "completed";
  working.cancellation_reason.clear();
  working.occurred_at = previous.occurred_at;
  working.sale_operator_id = previous.sale_operator_id;
}

void shape_cancel(Document& working, const Document& previous, const std::string& reason) {
  const std::string trimmed = text::trim_white_space(reason);
  if (text::count_characters(trimmed) < 3 || text::count_characters(reason) > 500) {
    throw Failure("Informe o motivo obrigatório (3 a 500 caracteres)");
  }
  working = previous;
  working.status = "cancelled";
  working.cancellation_reason = trimmed;
}

}  // namespace

std::string_view kind_of_action(std::string_view action) {
  if (action == "sale" || action == "edit" || action == "cancel") return "sale";
  if (action == "order" || action == "convert" || action == "cancel_order") return "order";
  if (action == "quote" || action == "quote_sale" || action == "quote_order" || action == "cancel_quote") {
    return "quote";
  }
  return {};
}

cloud_rows::Head commit_pdv_command(sqlite::Connection& db, const LocalSession& session, const Command& command,
                                    std::int64_t now) {
  return sqlite::errors_as_failure([&] {
    const std::string& store = session.store_id;
    const std::string& action = command.action;
    if (!uuid::is_uuid(command.operation) || !uuid::is_uuid(command.entity)) throw Failure("Identificador inválido");
    if (command.operator_ != session.operator_id) throw Failure("Operador alterado; reabra o PDV");
    const std::string kind(kind_of_action(action));
    if (kind.empty()) throw Failure("Ação inválida");
    // Orders and quotes come with their own actions; until then they write nothing.
    if (kind != "sale") throw Failure("Função ainda não disponível nesta versão: " + action);
    if (action != "sale" && !session.admin) throw Failure("Somente administrador pode corrigir ou cancelar venda");
    const bool allow_discount = operational::has_permission(db, session, "sales.edit");

    sqlite::Savepoint transaction(db, "pdv_commit");
    if (sqlite::read_single_row(db, q::query_operation_used_elsewhere, store, command.operation)) {
      throw Failure("UUID já utilizado por uma edição de produto");
    }
    const std::string terminal = catalog::read_installation_id(db);
    const json intent = intent_of(command);
    if (is_replay(db, store, command.operation, intent)) {
      Head current = read_pdv_head(db, store, kind, command.entity);
      transaction.rollback();
      return current;
    }
    if (action == "sale") cash::require_open_cash_session(db, store);
    if (sqlite::read_single_row(db, q::query_entity_has_failed_operation, store, kind, command.entity)) {
      throw Failure("Operação em conflito; revise o histórico antes de nova correção");
    }

    Document working = command.document;
    working.stock_commitment_version = 0;
    std::optional<Document> previous;
    if (action == "sale") {
      customer_data::link_sale_customer(db, session, working, now);
      operational::validate_sale_seller(db, store, working, nullptr);
      record_sale(db, session, command, working, allow_discount, now);
    } else {
      previous = previous_document(db, store, command);
      working.original_quote_id = previous->original_quote_id;
      operational::validate_sale_seller(db, store, working, &*previous);
      if (action == "edit") {
        shape_edit(db, store, working, *previous, allow_discount);
      } else {
        shape_cancel(working, *previous, command.reason);
      }
    }

    const std::string sale_id = working.converted_sale_id.value_or(command.entity);
    std::optional<pdv_command::SaleRefund> refund;
    if (action == "edit") {
      cash::record_sale_change_refund(db, session, sale_id, *previous, working, command.refund);
      refund = command.refund;
    } else if (command.refund) {
      throw Failure("Devolução disponível apenas ao editar uma venda concluída");
    }
    const Document* before = previous ? &*previous : nullptr;
    cash::record_sale_edit_compensation(db, session, command.operation, action, sale_id, before, working, now, refund);

    write_log_row(
        db,
        LogRow{.store = store,
               .operation = command.operation,
               .terminal = terminal,
               .operator_id = session.operator_id,
               .kind = kind,
               .entity = command.entity,
               .expected_revision = command.expected_revision,
               .action = action,
               .before_document = json_read::compact_text(json{
                   {"document", before ? document::document_to_value(*before) : json(nullptr)}, {"intent", intent}}),
               .after_document = document::document_to_json_text(working),
               .sale_payload = std::nullopt,
               .created_at = sqlite::read_single_row(db, q::query_iso_time_millis_from_unix, now)});
    // The sale's own stock travels with its local sale; a correction moves the difference.
    if (action == "edit") write_stock_rows(db, store, command.operation, before, &working);
    if (action == "cancel") write_stock_rows(db, store, command.operation, before, nullptr);

    const auto revision = json_numbers::checked_add(command.expected_revision, 1);
    if (!revision) throw Failure("Registro local inválido");
    write_head(db, store, kind, command.entity, *revision, working);

    Head committed = read_pdv_head(db, store, kind, command.entity);
    transaction.release();
    return committed;
  });
}

}  // namespace vexul::pdv_operations
