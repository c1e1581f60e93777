/*
 * Builds the text of a sale, order, quote or test page and sends it to the printer under a claimed
 * job. document_print first works inside the store: it checks permission, loads the settings,
 * builds the lines and claims the job with a fingerprint of both. Outside that callback it prints
 * the copied lines, then opens connections again to record the outcome. The claim has to be
 * written before printing starts, since it is what turns away a second request.
 */
#include "printing/printed_documents.h"

#include "advances/order_advance_state.h"
#include "engine/engine_frame.h"
#include "pdv_store/pdv_heads.h"
#include "printing/customer_block.h"
#include "printing/print_helpers.h"
#include "printing/print_jobs.h"
#include "printing/printer_settings.h"
#include "printing/receipt_frame.h"
#include "printing/receipt_printing.h"
#include "printing/receipt_text.h"
#include "profile/scope_documents.h"
#include "storage/engine_helpers.h"
#include "storage/engine_queries.h"
#include "support/failure.h"
#include "support/text.h"
#include "support/uuid.h"

namespace vexul::printed_documents {

using nlohmann::json;

namespace {

// Gives nothing for a non-object, an absent key, text or a fraction such as 12.0, so callers treat
// malformed data as no amount.
std::optional<std::int64_t> whole_number(const json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto value = object.find(key);
  if (value == object.end() || !value->is_number_integer()) return std::nullopt;
  // The parser keeps non-negative integers as unsigned, so a value above INT64_MAX must be refused
  // here or the conversion would turn it negative.
  if (value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::nullopt;
  }
  return value->get<std::int64_t>();
}

std::int64_t not_below_zero(std::int64_t total, std::int64_t credit) {
  // The subtraction is made in 128 bits because a large total less a negative credit could
  // overflow 64. With total 10000 and credit 4000 the rest is 6000; with credit 12000 it is 0.
  const __int128 rest = static_cast<__int128>(total) - credit;
  return rest > 0 ? static_cast<std::int64_t>(rest) : 0;
}

// The credit already paid towards a sale: its settlement row, else the advances of the order that
// became this sale.
std::optional<std::int64_t> earlier_sale_credit(sqlite::Connection& db, std::string_view store, std::string_view sale) {
  if (const auto settlement =
          sqlite::read_optional_row(db, engine_queries::query_order_advance_settlements_for_sale, store, sale)) {
    json document;
    try {
      document = json::parse(std::get<1>(*settlement));
    } catch (const json::exception&) {
      throw Failure("Abatimento inválido");
    }
    // Once a settlement row exists it decides alone: without a usable amount_cents the answer is
    // no credit, and the order's advances are not consulted.
    return whole_number(document, "amount_cents");
  }
  const auto order = sqlite::read_optional_row(db, engine_queries::query_order_converted_to_sale, store, sale);
  if (!order) return std::nullopt;
  const json advance = order_advances::order_advance_state(db, store, *order);
  const auto count = whole_number(advance, "count");
  const auto available = whole_number(advance, "available_cents");
  // A zero balance still counts when at least one advance exists, so the sale then shows a credit
  // of 0.
  if (count && *count >= 1 && available) return available;
  return std::nullopt;
}

}  // namespace

std::vector<std::string> test_page_lines(std::string_view store_name, const PrinterSettings& settings) {
  return {std::string(store_name),
          "TESTE DE IMPRESSÃO",
          "SEM VALOR DUZIVUZED",
          "Bobina: " + std::to_string(settings.width_mm) + " mm",
          "1234567890 1234567890 1234567890",
          "Nenhuma operação financeira realizada"};
}

void insert_address_lines(std::vector<std::string>& body, const std::vector<std::string>& address) {
  std::size_t at = body.size();
  if (const auto customer = print_helpers::find_customer_line(body)) {
    at = *customer + 1;
  } else if (body.size() >= 3) {
    at = 3;
  }
  body.insert(body.begin() + static_cast<std::ptrdiff_t>(at), address.begin(), address.end());
}

std::vector<std::string> document_lines(sqlite::Connection& db, const local_session::LocalSession& session,
                                        std::string_view kind, std::string_view entity,
                                        const PrinterSettings& settings) {
  if (!uuid::is_uuid(entity)) throw Failure("Documento inválido");
  const std::string& store = session.store_id;
  const auto head = pdv_operations::read_pdv_head(db, store, kind, entity);
  const auto& document = head.document;
  if (kind == "sale" && document.status != "completed" && document.status != "cancelled") {
    throw Failure("Venda ainda não concluída; dados preservados");
  }
  const std::string number =
      head.commercial_number ? engine_helpers::integer_text(*head.commercial_number) : std::string(entity);
  const std::size_t columns = printer_settings::receipt_columns(settings);
  auto lines = receipt_printing::document_receipt_lines(session.store_name, number, kind, document, columns);
  // Goes in before the totals are added: with no customer line and fewer than three lines the
  // address is put at the end, which must still be the end of the body.
  insert_address_lines(lines, receipt_printing::customer_address_lines(db, store, document.customer_id));

  using receipt_printing::amount_text;
  if (kind == "order") {
    const json advance = order_advances::order_advance_state(db, store, entity);
    // An order of 10000 cents with 4000 available shows 4000 as received and 6000 as still due; a
    // zero or absent balance adds neither line.
    if (const auto available = whole_number(advance, "available_cents"); available && *available > 0) {
      lines.push_back("TOTAL RECEBIDO: R$ " + amount_text(*available));
      lines.push_back("SALDO A PAGAR: R$ " + amount_text(not_below_zero(document.total_cents, *available)));
    }
  } else if (kind == "sale") {
    if (const auto credit = earlier_sale_credit(db, store, entity)) {
      const auto sale = pdv_operations::read_pdv_head(db, store, "sale", entity);
      lines.push_back("Sinais / creditos anteriores: R$ " + amount_text(*credit));
      lines.push_back("Recebido na finalizacao: R$ " + amount_text(not_below_zero(sale.document.total_cents, *credit)));
    }
  }

  const json scope = patch30::read_scope_documents(db, session, "profile");
  const json profile = scope["rows"].empty() ? json(nullptr) : scope["rows"][0].value("document", json(nullptr));
  const std::string time = sqlite::read_single_row(db, engine_queries::query_local_time_text);
  return receipt_printing::apply_store_header(std::move(lines), profile, time, columns);
}

std::string print_fingerprint(const std::vector<std::string>& lines, const PrinterSettings& settings) {
  // The settings are part of the hash, so the same text for another paper width or printer gives
  // another fingerprint. The replace handler keeps dump from throwing on bytes that are not valid
  // UTF-8.
  const json payload = {{"lines", lines}, {"settings", printer_settings::printer_settings_to_json_value(settings)}};
  return text::sha256_hex_text(payload.dump(-1, ' ', false, json::error_handler_t::replace));
}

json document_print(const desktop_state::DesktopState& state, std::string_view store, std::string_view kind,
                    std::string_view entity, std::string_view job) {
  if (kind != "sale" && kind != "test" && kind != "order" && kind != "quote") {
    throw Failure("Tipo de impressão inválido");
  }
  // Carries the lines and settings out of the store callback by value, so printing needs no
  // connection.
  struct Claimed {
    std::vector<std::string> lines;
    PrinterSettings settings;
    bool claimed = false;
  };
  // The claims run in autocommit, one statement at a time, under the gate.
  const Claimed request = engine_frame::in_store(state, store, {.transaction = false}, [&](engine_frame::Frame& frame) {
    frame.require_permission(kind == "test" ? "settings.manage" : "sales.read");
    Claimed out;
    out.settings = printer_settings::load_printer_settings(frame.db(), store);
    if (!out.settings.direct) throw Failure("Impressão direta desabilitada neste terminal. Use a prévia ou A4");
    out.lines = kind == "test" ? test_page_lines(frame.session().store_name, out.settings)
                               : document_lines(frame.db(), frame.session(), kind, entity, out.settings);
    // Comes after the lines are built, so a document refused on the way leaves no job row behind.
    out.claimed = print_jobs::claim_document_print_job(frame.db(), store, job, kind, entity,
                                                       print_fingerprint(out.lines, out.settings));
    return out;
  });
  if (!request.claimed) {
    throw Failure("Esta solicitação de impressão já foi registrada. Confira a fila; para outra via use Reimprimir");
  }

  std::optional<std::string> failure;
  try {
    receipt_printing::print_receipt_lines(request.settings, request.lines);
  } catch (const Failure& refused) {
    // The refusal is held back so that the job can be marked 'failed' before the caller hears of
    // it.
    failure = refused.what();
  }

  try {
    engine_frame::with_store_connections(state, [&](const local_session::StoreConnection& connection) {
      auto& db = connection(std::string(store));
      print_jobs::finish_document_print_job(db, store, job, failure);
    });
  } catch (...) {
    // If printing had already failed, a failure to record it is swallowed here and the printer's
    // own message is thrown below. The row may then stay 'claimed' and hold the document back for
    // up to 60 seconds from the claim.
    if (!failure) throw Failure(std::string(unconfirmed_record));
  }
  if (failure) throw Failure(*failure);
  return json{{"physical_output_confirmed", false}, {"state", "spooled"}};
}

}  // namespace vexul::printed_documents
