/*
 * Saves operational records, pays commissions and gathers the data of the operational screen and
 * the seller list. Saves and reads each run inside a single engine frame. A payment instead holds
 * the sync coordinator from start to end and enters the store connections in separate steps, so
 * its network calls run between them. Its order matters: the local record and its event come
 * before the push, and the answer is applied locally before a refusal is reported. A repeat after
 * a failure can then find the attempt already recorded.
 */
#include "desktop_engine/operational_bodies.h"

#include "access/operational.h"
#include "access/operational_store.h"
#include "access/session_guard.h"
#include "cloud/cloud_rpc.h"
#include "cloud/operator_status.h"
#include "desktop_engine/sale_read_model.h"
#include "engine/engine_frame.h"
#include "pdv_store/pdv_heads.h"
#include "storage/binding_queries.h"
#include "storage/catalog_tables.h"
#include "storage/engine_queries.h"
#include "support/failure.h"

namespace vexul::operational_bodies_file {

using nlohmann::json;

// Serves both as the text handed to the coordinator and as the message thrown here, so the two
// ways of failing read the same to the operator.
constexpr std::string_view payment_busy = "Sincronização em andamento; aguarde e repita a mesma tentativa";

// The answer's member, null when missing or when the answer is no object.
json member_or_null(const json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(name);
  // Returns a copy, so the result stays valid after the source is moved from or destroyed;
  // operational_read relies on this when it moves a record after reading its kind.
  return it == value.end() ? json(nullptr) : *it;
}

// The sync coordinator, tried once: busy or poisoned alike, the operator repeats the same attempt.
desktop_state::SyncCoordinator::Hold take_coordinator(const desktop_state::DesktopState& state) {
  try {
    // An empty result and a Failure both fall through to the throw below. Other exception types
    // pass through unchanged.
    if (auto hold = state.sync_coordinator->try_hold(payment_busy)) return std::move(*hold);
  } catch (const Failure&) {
  }
  throw Failure(std::string(payment_busy));
}

// The session of the store and its operator's right to pay commissions, under the gate.
local_session::LocalSession paying_operator(const desktop_state::DesktopState& state, std::string_view store) {
  // The session is returned by value and outlives the gate. The payment keeps it as a snapshot to
  // compare with the live session after its network calls.
  return engine_frame::with_store_connections(state, [&](const local_session::StoreConnection& connection) {
    // The returned session is not used; the call matters for its refusal, which comes before the
    // store's connection is requested.
    state.session_state->with_lock(local_session::session_unavailable,
                                   [&](local_session::SessionState& s) { local_session::session_for_store(s, store); });
    auto& db = connection(std::string(store));
    auto session = session_guard::require_operating_session(db, *state.session_state, store, {});
    operational::require_permission(db, session, "sellers.manage");
    return session;
  });
}

}  // namespace vexul::operational_bodies_file

namespace vexul::operational_bodies {

using nlohmann::json;
namespace file = operational_bodies_file;

const operational::SaleHeadReader& sale_heads() {
  // Built on the first call and kept for the life of the program, so the returned reference can be
  // held freely. It fixes the kind to "sale" and turns database errors into Failure.
  static const operational::SaleHeadReader reader = [](sqlite::Connection& db, std::string_view store,
                                                       std::string_view sale_id) {
    return sqlite::errors_as_failure([&] { return pdv_operations::read_pdv_head(db, store, "sale", sale_id); });
  };
  return reader;
}

void operational_save(const DesktopState& state, const RecordChange& change) {
  // Two terminals must never pay one commission twice: a payment is recorded only online.
  if (change.kind == "payment") {
    throw Failure("Pagamento exige registro online validado para impedir duplicidade entre terminais");
  }
  engine_frame::in_store(state, change.store, {}, [&](engine_frame::Frame& frame) {
    operational::save_operational_record(frame.db(), frame.session(), change.operation, change.kind, change.id,
                                         change.expected, change.document, sale_heads());
  });
}

void operational_payment(const DesktopState& state, const CommissionPayment& payment,
                         const cloud_settings::CloudSettings& settings) {
  const std::string& store = payment.store;
  // Declared outside the try block so that the last handler can still poison it. The hold lasts
  // until the function returns or throws, across both network calls.
  const auto coordinator = file::take_coordinator(state);
  try {
    const auto snapshot = file::paying_operator(state, store);
    const auto cloud = cloud_rpc::open_cloud_connection(settings, payment.token);
    const auto status = operator_status::fetch_operator_status(cloud, store);
    // After this check the online and local operator ids are equal, so the event, built with the
    // online id, and the local record, saved under the snapshot, name the same operator.
    if (status.operator_id != snapshot.operator_id) throw Failure("Entre online com o mesmo usuário da sessão local");
    const std::string terminal = [&] {
      // Outside the gate, whose holder alone reaches the connections it keeps: a file opened for
      // this one read.
      auto db = local_session::open_session_database(state.database_path, *state.session_state);
      return sqlite::errors_as_failure([&] { return catalog::read_installation_id(db); });
    }();
    // The id, the 0 and the document must match those given to the local save below; otherwise the
    // pushed event and the recorded attempt would describe different changes.
    json event = operational::operational_event(status.operator_id, "payment", payment.id, 0, payment.document);
    event["operation"] = payment.operation;
    event["terminal"] = terminal;
    engine_frame::with_store_connections(state, [&](const local_session::StoreConnection& connection) {
      // The gate was free during the network calls, so the operator may have logged out or changed
      // meanwhile. Checking in the same gated step as the save stops a payment from being recorded
      // under a stale session.
      local_session::ensure_session_unchanged(*state.session_state, snapshot);
      auto& db = connection(std::string(store));
      operational::save_operational_record(db, snapshot, payment.operation, "payment", payment.id, 0, payment.document,
                                           sale_heads());
    });
    // From here on the attempt is recorded: a failure leaves it pending for the sync run or a repeat.
    const json answer =
        cloud_rpc::call_cloud_rpc_json(cloud, "sync_operational_v26", {{"_store", store}, {"_event", event}});
    // A missing status or an answer that is no object gives null, which differs from "accepted".
    // An answer of [] is therefore handled as a refusal, not as a success.
    const bool accepted = file::member_or_null(answer, "status") == json("accepted");
    engine_frame::with_store_connections(state, [&](const local_session::StoreConnection& connection) {
      auto& db = connection(std::string(store));
      // The acknowledgement and the returned record share one transaction, so an accepted payment
      // is not marked as answered without its record being applied. The acknowledgement is applied
      // for refusals too, the record only on acceptance.
      sqlite::errors_as_failure([&] {
        sqlite::Transaction transaction(db);
        operational::apply_operational_ack(db, store, event, answer);
        if (accepted) operational::apply_remote_operational_records(db, store, file::member_or_null(answer, "record"));
        transaction.commit();
      });
    });
    // Thrown only after the commit above, so reporting the refusal does not undo the stored
    // acknowledgement.
    if (!accepted) {
      const json code = file::member_or_null(answer, "code");
      // The replace handler keeps invalid UTF-8 in the code from raising a json exception, which
      // would reach the last handler and poison the coordinator. A text code is shown with its
      // quotes, and a missing one as null.
      throw Failure("Pagamento não confirmado: " + code.dump(-1, ' ', false, json::error_handler_t::replace) +
                    ". A tentativa permanece registrada para revisão.");
    }
  } catch (const Failure&) {
    // A Failure is an ordinary refusal and leaves the coordinator usable for the next attempt.
    throw;
  } catch (...) {
    // An unexpected exception leaves the sync state in doubt, so later holders are turned away
    // until the poisoning is dealt with.
    coordinator.poison();
    throw;
  }
}

json operational_read(const DesktopState& state, std::string_view store) {
  return engine_frame::in_store(state, store, {.transaction = false}, [&](engine_frame::Frame& frame) {
    auto& db = frame.db();
    const auto& session = frame.session();
    const bool manages_users = operational::has_permission(db, session, "users.manage");
    const bool manages_sellers = operational::has_permission(db, session, "sellers.manage");
    json records = json::array();
    for (auto& record : operational::list_operational_records(db, frame.store())) {
      const json kind = file::member_or_null(record, "kind");
      // An operator without "users.manage" still gets the user record whose id is their own. Every
      // other kind, a missing one included, depends on "sellers.manage".
      const bool visible = kind == json("user")
                               ? manages_users || file::member_or_null(record, "id") == json(session.operator_id)
                               : manages_sellers;
      if (visible) records.push_back(std::move(record));
    }
    // No row and a NULL column alike: never completed.
    const auto last_sync =
        sqlite::read_optional_row(db, catalog::queries::catalog_last_completed, frame.store()).value_or(std::nullopt);
    const std::string terminal = catalog::read_installation_id(db);
    // Without the permission the member is an empty array rather than absent, so the answer keeps
    // one shape for all operators.
    json sales = manages_sellers ? sale_read_model::list_sale_views(db, frame.store()) : json::array();
    json access = operational::current_operator_user_record(db, session);
    const auto pending = sqlite::read_single_row(db, engine_queries::count_pending_operational_records, frame.store());
    const auto conflicts =
        sqlite::read_single_row(db, engine_queries::count_blocked_operational_records, frame.store());
    // Lists made only of pairs become objects in nlohmann::json, so "cash" is built as
    // {"sessions": []} and not as an array.
    return json{{"store", frame.store()},
                {"company", session.store_name},
                {"scope", "local_replica"},
                {"terminal", terminal},
                {"last_sync", last_sync ? json(*last_sync) : json(nullptr)},
                {"records", std::move(records)},
                {"access", std::move(access)},
                {"sales", std::move(sales)},
                {"pending", pending},
                {"conflicts", conflicts},
                {"products", json::array()},
                {"customers", json::array()},
                {"movements", json::array()},
                {"stock_movements", json::array()},
                {"audit", json::array()},
                {"cash", {{"sessions", json::array()}}}};
  });
}

json seller_list(const DesktopState& state, std::string_view store) {
  // "sales.read" is enough here, while operational_read shows the same seller records only with
  // "sellers.manage".
  return engine_frame::in_store(state, store, {.permission = "sales.read"}, [&](engine_frame::Frame& frame) {
    json sellers = json::array();
    for (auto& record : operational::list_operational_records(frame.db(), frame.store())) {
      if (file::member_or_null(record, "kind") == json("seller")) sellers.push_back(std::move(record));
    }
    return sellers;
  });
}

}  // namespace vexul::operational_bodies
