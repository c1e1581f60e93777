#include "cash/cash_overview.h"

#include "cash/card_settlements.h"
#include "cash/cash_records.h"
#include "cash/drawer_summary.h"
#include "cash/financial_components.h"
#include "support/failure.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace vexul::cash {

namespace {

// Whether the stored terminals already list this terminal by its id.
bool lists_terminal(const Json& terminals, const std::string& terminal) {
  for (const Json& entry : terminals) {
    if (!entry.is_object()) continue;
    const auto id = entry.find("id");
    if (id != entry.end() && id->is_string() && id->get_ref<const std::string&>() == terminal) return true;
  }
  return false;
}

Json known_terminals(sqlite::Connection& db, std::string_view store, const std::string& terminal) {
  Json terminals = Json::array();
  {
    auto read = db.prepare("SELECT terminals FROM cash_sync_metadata WHERE establishment_id=?1");
    read.bind(1, store);
    if (read.step()) {
      auto stored = parse_json_text(read.column_text(0));
      if (!stored || !stored->is_array()) throw Failure("Terminais inválidos");
      terminals = std::move(*stored);
    }
  }
  if (!lists_terminal(terminals, terminal)) {
    auto binding = db.prepare("SELECT name FROM terminal_bindings WHERE establishment_id=?1 AND terminal_id=?2");
    binding.bind(1, store).bind(2, terminal);
    if (binding.step()) terminals.push_back(Json{{"id", terminal}, {"name", binding.column_text(0)}});
  }
  return terminals;
}

Json cash_issues(sqlite::Connection& db, std::string_view store) {
  Json issues = Json::array();
  auto rows = db.prepare(
      "SELECT event,state,last_error FROM cash_operations WHERE establishment_id=?1 AND state<>'synced' AND "
      "operation_id NOT IN(SELECT operation_id FROM order_advance_superseded_proposals WHERE establishment_id=?1) "
      "UNION ALL SELECT json_object('operation',operation_id,'action','Venda herdada ZIP21'),display_state,"
      "last_error FROM local_sale_sync_control WHERE establishment_id=?1 AND display_state IN('error','conflict') "
      "AND last_error='cash_legacy_review' UNION ALL SELECT json_object('operation',operation_id,'action',action),"
      "state,last_error FROM pdv_operations WHERE establishment_id=?1 AND state IN('error','conflict') AND "
      "last_error='cash_legacy_review'");
  rows.bind(1, store);
  while (rows.step()) {
    const auto event = parse_json_text(rows.column_text(0));
    const auto error = rows.column_optional_text(2);
    issues.push_back(Json{{"event", event ? *event : Json(nullptr)},
                          {"state", rows.column_text(1)},
                          {"error", error ? Json(*error) : Json(nullptr)}});
  }
  return issues;
}

Json latest_closing(sqlite::Connection& db, std::string_view store) {
  auto read = db.prepare(
      "SELECT c.response FROM cash_closing_snapshots c JOIN cash_sessions s ON s.establishment_id=c.establishment_id "
      "AND s.id=c.session_id WHERE c.establishment_id=?1 ORDER BY (s.status='open') DESC,"
      "json_extract(s.document,'$.opened_at') DESC LIMIT 1");
  read.bind(1, store);
  if (!read.step()) return nullptr;
  auto response = parse_json_text(read.column_text(0));
  if (!response) throw Failure("Conferência local inválida");
  return std::move(*response);
}

// A local sale's and a PDV operation's part is one test per value of `excluded` (0 and 1, every
// value the column allows) and of the state, each a range of the sync or the queue index: the
// store's synced sales are not all read, and no IN list costs a temporary table per run.
#define VEXUL_LEGACY_SALE_REVIEW(excluded, state)                                                     \
  " OR EXISTS(SELECT 1 FROM local_sale_sync_control WHERE establishment_id=?1 AND excluded=" excluded \
  " AND display_state='" state "' AND last_error='cash_legacy_review')"
#define VEXUL_LEGACY_OPERATION_REVIEW(state)                                            \
  " OR EXISTS(SELECT 1 FROM pdv_operations WHERE establishment_id=?1 AND state='" state \
  "' AND last_error='cash_legacy_review')"
bool cash_held_in_review(sqlite::Connection& db, std::string_view store) {
  // clang-format off
  auto test = db.prepare(
      "SELECT EXISTS(SELECT 1 FROM cash_operations WHERE establishment_id=?1 AND state IN('error','conflict') AND "
      "operation_id NOT IN(SELECT operation_id FROM order_advance_superseded_proposals WHERE establishment_id=?1)) "
      "OR EXISTS(SELECT 1 FROM cash_sessions WHERE establishment_id=?1 AND status='review')"
      VEXUL_LEGACY_SALE_REVIEW("0", "error") VEXUL_LEGACY_SALE_REVIEW("0", "conflict")
      VEXUL_LEGACY_SALE_REVIEW("1", "error") VEXUL_LEGACY_SALE_REVIEW("1", "conflict")
      VEXUL_LEGACY_OPERATION_REVIEW("error") VEXUL_LEGACY_OPERATION_REVIEW("conflict"));
  // clang-format on
  test.bind(1, store);
  test.step();
  return test.column_int64(0) != 0;
}
#undef VEXUL_LEGACY_SALE_REVIEW
#undef VEXUL_LEGACY_OPERATION_REVIEW

std::optional<std::string> open_session_id(sqlite::Connection& db, std::string_view store) {
  auto open = db.prepare("SELECT id FROM cash_sessions WHERE establishment_id=?1 AND status='open'");
  open.bind(1, store);
  if (!open.step()) return std::nullopt;
  return open.column_text(0);
}

// The session's view; without `bank_summary` when `bank_figures` is false, which then only checks
// that the bank summary would not refuse. `with_bank` (when given) chooses `bank_figures` from the
// stored document with status and review_reason.
Json session_view(sqlite::Connection& db, std::string_view store, std::string_view session, bool bank_figures,
                  const SessionListed* with_bank = nullptr) {
  std::string document_text;
  std::string status;
  std::string review_reason;
  try {
    auto read =
        db.prepare("SELECT document,status,review_reason FROM cash_sessions WHERE establishment_id=?1 AND id=?2");
    read.bind(1, store).bind(2, session);
    if (!read.step()) throw Failure("Sessão de caixa indisponível");
    document_text = read.column_text(0);
    status = read.column_text(1);
    review_reason = read.column_text(2);
  } catch (const sqlite::Error&) {
    throw Failure("Sessão de caixa indisponível");
  }
  auto parsed = parse_json_text(document_text);
  // JSON null reads as an empty session; any other value but an object cannot take the view's
  // keys and is refused like text that is not JSON.
  if (!parsed || !(parsed->is_object() || parsed->is_null())) throw Failure("Sessão inválida");
  Json view = parsed->is_null() ? Json::object() : std::move(*parsed);

  view["status"] = status;
  view["review_reason"] = review_reason;
  if (with_bank) bank_figures = (*with_bank)(view);
  const auto expected = view.find("expected");
  std::optional<std::int64_t> magnitude;
  if (status == "closed" && review_reason.empty() && expected != view.end() && expected->is_object()) {
    Json stored = *expected;
    view["summary"] = std::move(stored);
  } else {
    view["summary"] = compute_drawer_summary(db, store, session, magnitude);
  }
  if (bank_figures) {
    view["bank_summary"] = cash_financial_components(db, store, session);
  } else if (!magnitude) {
    // Each sum the bank summary makes adds each of the session's components once at most, so while
    // their absolute values together stay in range none of its sums can leave it; and the drawer
    // summary has read every component already. Past that bound, or where the drawer summary was
    // stored, the bank components are checked.
    check_financial_components(db, store, session);
  }
  view["card_summary"] = card_settlements::card_settlement_totals(db, store, session);

  auto check = db.prepare("SELECT document FROM cash_bank_checks WHERE establishment_id=?1 AND session_id=?2");
  check.bind(1, store).bind(2, session);
  if (check.step()) {
    auto document = parse_json_text(check.column_text(0));
    if (!document) throw Failure("Conferência bancária inválida");
    view["bank_check"] = std::move(*document);
  } else {
    view["bank_check"] = nullptr;
  }
  return view;
}

Json open_session_view(sqlite::Connection& db, std::string_view store, bool bank_figures) {
  if (cash_held_in_review(db, store)) throw Failure(std::string(cash_in_review));
  const auto session = open_session_id(db, store);
  if (!session) throw Failure(std::string(cash_closed));
  return session_view(db, store, *session, bank_figures);
}

}  // namespace

Json cash_session_summary(sqlite::Connection& db, std::string_view store, std::string_view session) {
  return session_view(db, store, session, true);
}

Json require_open_cash_session(sqlite::Connection& db, std::string_view store) {
  return open_session_view(db, store, true);
}

Json require_open_cash_session_to_receive(sqlite::Connection& db, std::string_view store) {
  return open_session_view(db, store, false);
}

Json cash_overview(sqlite::Connection& db, std::string_view store) { return cash_overview(db, store, nullptr); }

Json cash_overview(sqlite::Connection& db, std::string_view store, const SessionListed& listed) {
  const std::string terminal = read_terminal_id(db);
  Json terminals = known_terminals(db, store, terminal);

  std::vector<std::string> ids;
  {
    auto rows = db.prepare(
        "SELECT id FROM cash_sessions WHERE establishment_id=?1 ORDER BY json_extract(document,'$.opened_at') DESC,"
        "id DESC");
    rows.bind(1, store);
    while (rows.step()) ids.push_back(rows.column_text(0));
  }
  Json sessions = Json::array();
  std::vector<std::string> shown;  // the ids of `sessions`
  for (const auto& id : ids) {
    bool kept = true;
    const SessionListed choose = [&](const Json& session) { return kept = listed(session); };
    Json view = session_view(db, store, id, true, listed ? &choose : nullptr);
    if (!kept) continue;
    sessions.push_back(std::move(view));
    shown.push_back(id);
  }

  Json active = nullptr;
  try {
    // The open session's summary was just read with the others: the active view is a copy of it
    // (each summary reads every movement of its session).
    if (cash_held_in_review(db, store)) throw Failure(std::string(cash_in_review));
    const auto open = open_session_id(db, store);
    if (!open) throw Failure(std::string(cash_closed));
    const auto at = std::find(shown.begin(), shown.end(), *open);
    active = at != shown.end() ? sessions[static_cast<std::size_t>(at - shown.begin())]
                               : cash_session_summary(db, store, *open);
  } catch (const Failure&) {
    // Any refusal of the active read (review, closed, a bad session) only leaves `active` null.
  } catch (const sqlite::Error&) {
  }

  Json issues = cash_issues(db, store);
  Json closing = latest_closing(db, store);
  auto configuration = read_cash_configuration(db, store);
  if (!configuration) configuration = Json{{"model", "shared"}, {"revision", 0}, {"terminal_id", terminal}};

  return Json{{"active", std::move(active)},
              {"closing", std::move(closing)},
              {"configuration", std::move(*configuration)},
              {"issues", std::move(issues)},
              {"sessions", std::move(sessions)},
              {"terminal", terminal},
              {"terminals", std::move(terminals)}};
}

Json cash_state(sqlite::Connection& db, std::string_view store) {
  // One session at most is open per store (a unique index), so the overview's first open session
  // is this one.
  const auto open = open_session_id(db, store);
  const bool active = open && !cash_held_in_review(db, store);
  auto review = db.prepare("SELECT EXISTS(SELECT 1 FROM cash_sessions WHERE establishment_id=?1 AND status='review')");
  review.bind(1, store);
  review.step();
  return Json{{"active", active},
              {"review", review.column_int64(0) != 0},
              {"session", open ? cash_session_summary(db, store, *open) : Json(nullptr)}};
}

Json list_session_movements(sqlite::Connection& db, std::string_view store, std::string_view session) {
  Json view = cash_session_summary(db, store, session);
  Json movements = Json::array();
  auto rows = db.prepare(
      "SELECT id,operation_id,terminal_id,operator_id,kind,occurred_at,description,components,sale_id,mixed FROM "
      "cash_movements WHERE establishment_id=?1 AND session_id=?2 ORDER BY occurred_at DESC,id DESC");
  rows.bind(1, store).bind(2, session);
  while (rows.step()) {
    auto components = parse_json_text(rows.column_text(7));
    const auto sale = rows.column_optional_text(8);
    movements.push_back(Json{{"id", rows.column_text(0)},
                             {"operation_id", rows.column_text(1)},
                             {"terminal_id", rows.column_text(2)},
                             {"operator_id", rows.column_text(3)},
                             {"kind", rows.column_text(4)},
                             {"occurred_at", rows.column_text(5)},
                             {"description", rows.column_text(6)},
                             {"components", components ? std::move(*components) : Json(nullptr)},
                             {"sale_id", sale ? Json(*sale) : Json(nullptr)},
                             {"mixed", rows.column_int64(9) != 0}});
  }
  view["movements"] = std::move(movements);
  return view;
}

}  // namespace vexul::cash
