/*
 * Runs three paged reads that share one shape: time slice, session check, request without the
 * gate, then a write under it. Snapshot and audit keep their cursor in a local variable starting
 * at the nil id, so nothing about their position survives a run. The numbers pull hands its paging
 * to another module and only supplies the callbacks. A page shorter than the limit ends a stream,
 * and a refused page ends the whole pull by exception.
 */
#include "sync/document_pulls.h"

#include "pdv_store/commercial_numbers.h"
#include "pdv_store/pdv_heads.h"
#include "storage/catalog_tables.h"
#include "support/failure.h"
#include "support/uuid.h"
#include "sync/priority_heads.h"

#include <array>
#include <string>

namespace vexul::document_pulls {

namespace {

using nlohmann::json;
using sync_steps::under_gate;

constexpr priority_heads::PageRefusals snapshot_refusals{"Snapshot de PDV inválido", "Snapshot de PDV inválido",
                                                         "Snapshot de PDV inválido"};

void check_session(const PullContext& pull) { local_session::ensure_session_unchanged(pull.sessions, pull.snapshot); }

// Read for every request, as the terminal a page is asked for.
std::string terminal_id(const PullContext& pull) {
  return under_gate(pull.gate, [&] { return catalog::read_installation_id(pull.db); });
}

// The slice runs first because it may take time; checking the session afterwards catches a change
// made during it, before the request goes out.
void before_page(const PullContext& pull) {
  if (pull.between_pages) pull.between_pages();
  check_session(pull);
}

void report(const PullContext& pull, std::string_view phase) {
  if (pull.progress) pull.progress(phase);
}

// Returns null for a row that is not an object, a missing key or a value that is not a string. The
// pointer refers into the row, so it must not outlive the page.
const std::string* text_member(const json& row, std::string_view key) {
  if (!row.is_object()) return nullptr;
  const auto it = row.find(key);
  return it != row.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// A member's compact JSON text, keys in byte order; "null" when the member is missing.
std::string document_text(const json& row, std::string_view key) {
  // The row must already be known to be an object; the audit writer makes sure of it by reading
  // the text members first. Both branches of the choice below yield a json value, whose lifetime
  // the reference extends. Invalid UTF-8 is replaced in the dump instead of throwing.
  const auto it = row.find(key);
  const json& value = it == row.end() ? json(nullptr) : *it;
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// One audit page in one transaction; returns the cursor after it.
std::string write_audit_page(const PullContext& pull, const json& page, std::string cursor) {
  // Rows are validated as they are inserted, so a bad row can follow good ones. Its exception
  // leaves before the commit, and the page is not stored in part.
  sqlite::Transaction transaction(pull.db);
  auto insert = pull.db.prepare("INSERT OR IGNORE INTO pdv_remote_audit VALUES(?1,?2,?3,?4,?5,?6,?7,?8)");
  for (const json& row : page) {
    const std::string* operation = text_member(row, "operation");
    if (!operation || !uuid::is_uuid(*operation)) throw Failure("Auditoria inválida");
    // The cursor moves with each row, so this orders rows within the page as well as against the
    // previous page. Ids A, B, B fail at the third row; a repeated page fails at its first.
    if (!sync_steps::strictly_after(*operation, cursor)) throw Failure("Cursor de auditoria inválido");
    std::array<const std::string*, 4> texts{};
    // The order of these keys is the order of the bound columns: they fill parameters 3 to 6,
    // after the store and the operation.
    const std::array<std::string_view, 4> keys = {"entity", "operator", "at", "action"};
    for (std::size_t i = 0; i < keys.size(); ++i) {
      texts[i] = text_member(row, keys[i]);
      if (!texts[i]) throw Failure("Auditoria inválida");
    }
    insert.bind_all(pull.store, *operation, *texts[0], *texts[1], *texts[2], *texts[3], document_text(row, "before"),
                    document_text(row, "after"));
    insert.run();
    insert.reset();
    cursor = *operation;
  }
  transaction.commit();
  return cursor;
}

}  // namespace

// Each kind starts again from the nil id, and the next begins only after the previous one's last
// page.
void pull_pdv_snapshot(const PullContext& pull) {
  for (const std::string_view kind : std::array<std::string_view, 3>{"sale", "order", "quote"}) {
    std::string cursor(uuid::nil);
    for (;;) {
      before_page(pull);
      const std::string terminal = terminal_id(pull);
      const auto heads = priority_heads::check_head_page(
          priority_heads::fetch_pdv_page(pull.cloud, pull.store, terminal, kind, cursor), kind, cursor,
          snapshot_refusals);
      if (heads.empty()) break;
      // The page was checked before the gate was taken, so only the session check and the write
      // happen while it is held.
      under_gate(pull.gate, [&] {
        check_session(pull);
        pdv_operations::upsert_remote_pdv_head(pull.db, pull.store, heads);
      });
      report(pull, "snapshot");
      // Tested after the report so that a short last page is reported too. A full page of 200
      // makes the id of its last head the next cursor.
      if (heads.size() < static_cast<std::size_t>(page_size)) break;
      cursor = heads.back().entity_id;
    }
  }
}

// The lambdas capture the context by reference and are used during this call, so the context needs
// to live only that long.
void pull_document_numbers(const PullContext& pull) {
  commercial_numbers::pull_commercial_numbers({
      .db = pull.db,
      .gate = pull.gate,
      .sessions = pull.sessions,
      .snapshot = pull.snapshot,
      .store = pull.store,
      .call_cloud = [&](std::string_view procedure,
                        json parameters) { return cloud_rpc::call_cloud_rpc_json(pull.cloud, procedure, parameters); },
      .between_pages = pull.between_pages,
      .page_stored = [&] { report(pull, "numbers"); },
  });
}

void pull_remote_audit(const PullContext& pull) {
  std::string cursor(uuid::nil);
  for (;;) {
    before_page(pull);
    const std::string terminal = terminal_id(pull);
    const json page = cloud_rpc::call_cloud_rpc_json(
        pull.cloud, "pdv_audit_page_v3",
        {{"_store", std::string(pull.store)}, {"_terminal", terminal}, {"_after", cursor}, {"_limit", page_size}});
    if (!page.is_array()) throw Failure("Auditoria inválida");
    if (page.empty()) return;
    // The writer gets its own copy of the cursor, and the loop's cursor changes only when the page
    // has been committed.
    cursor = under_gate(pull.gate, [&] {
      check_session(pull);
      return write_audit_page(pull, page, cursor);
    });
    if (page.size() < static_cast<std::size_t>(page_size)) return;
  }
}

}  // namespace vexul::document_pulls
