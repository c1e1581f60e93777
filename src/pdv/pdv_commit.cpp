/*
 * Takes one PDV command through a single savepoint, from its identity checks to the new head. The
 * command's document is copied into a working document, which the action then shapes; the log
 * text, stock rows, cash effect and head are derived from that shaped copy and from the previous
 * document. Replay detection comes before the revision and status checks, and shaping comes before
 * anything that needs the id or time of a recorded sale. Nothing is kept until the final release,
 * so a refusal at any step undoes the earlier writes.
 */
#include "pdv/pdv_commit.h"

#include "access/operational.h"
#include "cash/cash_overview.h"
#include "cash/sale_compensation.h"
#include "customers/customer_data.h"
#include "pdv/local_sale_event.h"
#include "pdv/pdv_log.h"
#include "pdv/pdv_order_actions.h"
#include "pdv/pdv_validation.h"
#include "pdv_store/pdv_heads.h"
#include "pdv_store/pdv_statements.h"
#include "storage/catalog_tables.h"
#include "storage/outbox.h"
#include "support/failure.h"
#include "support/json_numbers.h"
#include "support/json_read.h"
#include "support/json_writer.h"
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

// The texts handed to the outbox lookup for a repeated operation id: the first is for an id that
// returns with other content, the second for a stored audit text that is not valid.
const outbox::Refusals replay_refusals{"UUID reutilizado com conteúdo diferente", "Auditoria inválida"};

// The command as received, compared as a JSON value when its operation id comes again: the compact
// text of the value {action, advance_confirmation?, document, entity, expected_revision, operator,
// reason, refund?}, keys in byte order, written member by member.
void write_intent(json_writer::Writer& out, const Command& command) {
  out.begin_object();
  out.key("action");
  out.string(command.action);
  // An absent confirmation leaves its key out instead of writing null, so a command without one
  // and a command with one are different intents. The refund below follows the same rule.
  if (command.advance_confirmation) {
    out.key("advance_confirmation");
    out.value(*command.advance_confirmation);
  }
  out.key("document");
  json_read::write_sorted_text(command.document, out);
  out.key("entity");
  out.string(command.entity);
  out.key("expected_revision");
  // The expected revision is part of the intent: resending an operation id with revision 4 after
  // it was committed with revision 3 is a different command, even if the document is identical.
  out.integer(command.expected_revision);
  out.key("operator");
  out.string(command.operator_);
  out.key("reason");
  out.string(command.reason);
  if (command.refund) {
    out.key("refund");
    json_read::write_sorted_text(*command.refund, out);
  }
  out.end_object();
}

// The log row's before_document: {"document": the previous document or null, "intent": ...}.
std::string before_document_text(const Document* before, const Command& command) {
  std::string text;
  json_writer::Writer out(text);
  out.begin_object();
  out.key("document");
  // There is no previous document for a new sale, or for an order, quote or conversion that
  // creates its entity at expected revision 0.
  if (before) {
    json_read::write_sorted_text(*before, out);
  } else {
    out.null();
  }
  out.key("intent");
  write_intent(out, command);
  out.end_object();
  return text;
}

// True when the operation was committed with this same intent; the refusals of a reused id.
// The intent's text is written only when the id is found queued: a new operation never is.
bool is_replay(sqlite::Connection& db, std::string_view store, std::string_view operation, const Command& command) {
  // The row to compare holds the intent without the previous document, because the replay check
  // runs before the commit reads any head. Both this text and the logged one get their intent from
  // write_intent, so a change to its keys would also affect how operations already in the log
  // compare.
  const auto compared = [&] {
    std::string text;
    json_writer::Writer out(text);
    out.begin_object();
    out.key("intent");
    write_intent(out, command);
    out.end_object();
    return outbox::Row{{"before_document", std::move(text)}};
  };
  return outbox::find_replay(db, outbox::pdv_operations, store, operation, compared, replay_refusals).has_value();
}

// The head a command on an existing entity is checked against, as its previous document.
Document previous_document(sqlite::Connection& db, std::string_view store, std::string_view kind,
                           const Command& command) {
  const Head head = read_pdv_head(db, store, kind, command.entity);
  // An excluded local sale never syncs, so a change made on it could never follow it up.
  if (head.sync_status == "conflict" || head.sync_status == "error" || head.sync_status == "excluded") {
    throw Failure("Operação de origem em conflito; revise antes de editar");
  }
  // Guards against overwriting someone else's change: with the head at revision 4, a command
  // prepared on revision 3 is refused, while one expecting 4 passes and leaves the head at 5.
  if (head.revision != command.expected_revision) throw Failure("Registro alterado; atualize antes de salvar");
  const auto& status = head.document.status;
  // These statuses are final. A "completed" sale is not among them, so it can be edited more than
  // once, and neither are "open" orders and "pending" quotes.
  if (status == "converted_order" || status == "converted_sale" || status == "cancelled" || status == "converted") {
    throw Failure("Registro já encerrado");
  }
  return head.document;
}

// A new sale: validated, recorded as a local sale and stamped with that sale's time and operator.
void record_sale(sqlite::Connection& db, const LocalSession& session, const Command& command, Document& working,
                 bool allow_discount, std::int64_t now) {
  // A direct sale uses its operation id as its entity id and starts from revision 0, so its head
  // is written at revision 1. No existing head is looked up on this path.
  if (command.entity != command.operation || command.expected_revision != 0) {
    throw Failure("Identidade de venda inválida");
  }
  validate_pdv_document(db, session.store_id, working, allow_discount, /*require_payments=*/true, nullptr);
  record_command_sale(db, session, working, allow_discount, now, command.entity);
}

// The actions that may create their entity: with expected revision 0 there must be no head yet.
bool creates_entity(const Command& command) {
  const auto& action = command.action;
  // A "convert" at revision 0 sells an order that was never saved; at revision 3, say, it must
  // find the stored order instead. Converting or cancelling a quote needs an existing head
  // whatever revision is sent.
  return command.expected_revision == 0 && (action == "order" || action == "quote" || action == "convert");
}

// The stock rows of the command (old quantities minus new, per product); none for the actions
// whose stock travels elsewhere or that hold none.
void write_command_stock_rows(sqlite::Connection& db, std::string_view store, const Command& command,
                              const Document* previous, const Document& working) {
  const auto& action = command.action;
  const auto& operation = command.operation;
  const bool committing = working.stock_commitment_version == 1;
  // A previous document without commitment version 1 took no stock when it was saved, so its
  // quantities must not be given back. Going from 2000 to 5000 milliunits writes -3000 when the
  // old 2000 was held, and -5000 when it was not.
  const Document* held = previous && previous->stock_commitment_version == 1 ? previous : nullptr;
  // Corrections to a sale compare both documents whatever their commitment version, since a
  // completed sale has taken its stock: 3000 changed to 1000 gives back +2000.
  if (action == "edit") write_stock_rows(db, store, operation, previous, &working);
  if (action == "cancel") write_stock_rows(db, store, operation, previous, nullptr);
  if ((action == "order" && committing) || action == "quote_order")
    write_stock_rows(db, store, operation, held, &working);
  // The converted sale takes its stock through its local sale, so the order's hold is released.
  if ((action == "convert" || action == "cancel_order") && committing) {
    write_stock_rows(db, store, operation, previous, nullptr);
  }
}

// Turns the corrected document into the sale's new state. Time and operator come from the previous
// document, so a correction made days later does not move the sale to another day or another
// operator.
void shape_edit(sqlite::Connection& db, std::string_view store, Document& working, const Document& previous,
                bool allow_discount) {
  validate_pdv_document(db, store, working, allow_discount, /*require_payments=*/true, &previous);
  working.status = "completed";
  working.cancellation_reason.clear();
  working.occurred_at = previous.occurred_at;
  working.sale_operator_id = previous.sale_operator_id;
}

// The minimum is counted on the trimmed reason and the maximum on the text as sent: "  ab  " has
// six characters but is refused, because only two remain after trimming.
void shape_cancel(Document& working, const Document& previous, const std::string& reason) {
  const std::string trimmed = text::trim_white_space(reason);
  if (text::count_characters(trimmed) < 3 || text::count_characters(reason) > 500) {
    throw Failure("Informe o motivo obrigatório (3 a 500 caracteres)");
  }
  // The command's own document is discarded here, so a cancellation cannot alter lines or totals.
  // The copy has to come before the two assignments below, which it would otherwise overwrite.
  working = previous;
  working.status = "cancelled";
  working.cancellation_reason = trimmed;
}

}  // namespace

// The kind is that of the head the command acts on, not of what it produces: "convert" makes a
// sale but revises an order. The commit turns the empty answer into "Ação inválida".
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
  return commit_pdv_command(db, session, command, now, real_order_advances());
}

cloud_rows::Head commit_pdv_command(sqlite::Connection& db, const LocalSession& session, const Command& command,
                                    std::int64_t now, const OrderAdvances& advances) {
  // The wrapper surrounds the savepoint too, so a database error raised while opening, writing or
  // releasing it also reaches the caller as a Failure.
  return sqlite::errors_as_failure([&] {
    const std::string& store = session.store_id;
    const std::string& action = command.action;
    if (!uuid::is_uuid(command.operation) || !uuid::is_uuid(command.entity)) throw Failure("Identificador inválido");
    if (command.operator_ != session.operator_id) throw Failure("Operador alterado; reabra o PDV");
    const std::string kind(kind_of_action(action));
    if (kind.empty()) throw Failure("Ação inválida");
    if ((action == "edit" || action == "cancel") && !session.admin) {
      throw Failure("Somente administrador pode corrigir ou cancelar venda");
    }
    const bool allow_discount = operational::has_permission(db, session, "sales.edit");

    sqlite::Savepoint transaction(db, "pdv_commit");
    // Product edits and PDV commands share one space of operation ids, so an id already spent on a
    // product edit is refused here before the PDV log is searched.
    if (sqlite::read_single_row(db, q::query_operation_used_elsewhere, store, command.operation)) {
      throw Failure("UUID já utilizado por uma edição de produto");
    }
    const std::string terminal = catalog::read_installation_id(db);
    // This has to come before the revision check: the first commit already raised the head from 4
    // to 5, so an honest resend that still expects 4 would be refused as outdated. It also lets a
    // resend succeed after the cash session has been closed.
    if (is_replay(db, store, command.operation, command)) {
      Head current = read_pdv_head(db, store, kind, command.entity);
      transaction.rollback();
      return current;
    }
    const bool makes_sale = action == "sale" || action == "convert" || action == "quote_sale";
    // Read once (here, or by an edit's refund check): the compensation below takes the same view.
    std::optional<json> open_cash;
    if (makes_sale) open_cash = cash::require_open_cash_session_to_receive(db, store);
    if (sqlite::read_single_row(db, q::query_entity_has_failed_operation, store, kind, command.entity)) {
      throw Failure("Operação em conflito; revise o histórico antes de nova correção");
    }

    Document working = command.document;
    // The version sent with the command is dropped; from here on the shaping of the action decides
    // whether the document holds stock.
    working.stock_commitment_version = 0;
    if (makes_sale || action == "order" || action == "quote_order") {
      // Runs before validation and recording, so that whatever it sets on the working document is
      // part of what is logged and stored.
      customer_data::link_sale_customer(db, session, working, now);
    }
    std::optional<Document> previous;
    if (action == "sale") {
      operational::validate_sale_seller(db, store, working, nullptr);
      record_sale(db, session, command, working, allow_discount, now);
    } else {
      if (creates_entity(command)) {
        // Without this check the later head write, which replaces on conflict, would silently
        // overwrite an existing entity and set it back to revision 1.
        if (sqlite::read_single_row(db, q::query_pdv_head_exists, store, command.entity, kind)) {
          throw Failure("Pedido já existe; atualize antes de salvar");
        }
      } else {
        previous = previous_document(db, store, kind, command);
        // The link to the originating quote is taken from the stored head, so a command cannot
        // add, change or drop it.
        working.original_quote_id = previous->original_quote_id;
      }
      operational::validate_sale_seller(db, store, working, previous ? &*previous : nullptr);
      if (action == "edit") {
        shape_edit(db, store, working, *previous, allow_discount);
      } else if (action == "cancel") {
        shape_cancel(working, *previous, command.reason);
      } else {
        const ActionInput input{db, session, command, terminal, allow_discount, now, advances};
        shape_order_action(input, working, previous ? &*previous : nullptr);
      }
    }
    const Document* before = previous ? &*previous : nullptr;

    // A conversion's sale travels with its operation, as the event its local sale would send.
    std::optional<std::string> sale_payload;
    // Both actions have recorded their local sale during shaping, and shaping refuses a missing
    // sale id, so the id can be dereferenced here and the sale can be read back.
    if (action == "convert" || action == "quote_sale") {
      sale_payload = offline_sales::local_sale_event_text(
          offline_sales::build_local_sale_event(db, store, *working.converted_sale_id));
    }

    // Cash effects of a conversion belong to the sale it made; where the document names no
    // converted sale, the entity is the sale.
    const std::string sale_id = working.converted_sale_id.value_or(command.entity);
    order_advances::AdvanceComponents settled;
    if (action == "convert") {
      settled = advances.settle_into_sale(db, session, command.entity, sale_id, command.operation, working.total_cents,
                                          command.advance_confirmation);
    }
    std::optional<pdv_command::SaleRefund> refund;
    if (action == "edit") {
      open_cash = cash::record_sale_change_refund(db, session, sale_id, *previous, working, command.refund);
      refund = command.refund;
    } else if (command.refund) {
      throw Failure("Devolução disponível apenas ao editar uma venda concluída");
    }
    // The view read above, unless settling the advances has written to the cash since.
    const json* open_view = open_cash && action != "convert" ? &*open_cash : nullptr;
    cash::record_sale_edit_compensation(db, session, command.operation, action, sale_id, before, working, now, refund,
                                        open_view);
    // The advances were counted in cash when they were received.
    if (!settled.empty()) reduce_receipt_by_advances(db, store, command.operation, settled);

    // Serialized once, because the log row and, except for quote conversions, the head must carry
    // the same text.
    std::string after_document = document::document_to_json_text(working);
    // This row is what is_replay finds when the operation id comes again, so it must be written in
    // the same savepoint as the effects it stands for.
    write_log_row(db, LogRow{.store = store,
                             .operation = command.operation,
                             .terminal = terminal,
                             .operator_id = session.operator_id,
                             .kind = kind,
                             .entity = command.entity,
                             .expected_revision = command.expected_revision,
                             .action = action,
                             .before_document = before_document_text(before, command),
                             .after_document = after_document,
                             .sale_payload = sale_payload,
                             .created_at = sqlite::read_single_row(db, q::query_iso_time_millis_from_unix, now)});
    write_command_stock_rows(db, store, command, before, working);

    // On an existing entity the expected revision was found equal to the stored one, so adding 1
    // gives the next in sequence; a creation goes from 0 to 1. The addition is checked and refuses
    // instead of wrapping around.
    const auto revision = json_numbers::checked_add(command.expected_revision, 1);
    if (!revision) throw Failure("Registro local inválido");
    const bool quote_conversion = action == "quote_sale" || action == "quote_order";
    std::optional<Document> quote_head;
    if (quote_conversion) quote_head = converted_quote_head(*previous, working);
    const std::string head_text = quote_head ? document::document_to_json_text(*quote_head) : after_document;
    write_head(db, store, kind, command.entity, *revision, head_text);
    // A later save of the same order makes no link, so the order stays with the session of its
    // first save, or stays unlinked if the cash was closed then.
    if (action == "order" && command.expected_revision == 0) {
      link_order_to_cash_session(db, store, command.entity, command.operation);
    }
    if (action == "quote_order") link_order_to_cash_session(db, store, *working.converted_order_id, command.operation);

    const WrittenHead written{head_text, quote_head ? *quote_head : working};
    // The head is read back before the release, so a failure while reading still undoes the whole
    // command instead of reporting an error for something already saved.
    Head committed = read_pdv_head(db, store, kind, command.entity, &written);
    transaction.release();
    return committed;
  });
}

}  // namespace vexul::pdv_operations
