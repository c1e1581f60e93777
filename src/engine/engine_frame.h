#pragma once

// The engine frame: the one way a command body reaches an establishment's database. A body never
// takes the database gate, opens a store or emits an event itself; it runs inside the frame:
//
//   database gate -> the store's connection, checked as a fresh open checks it -> session guard
//   -> permission -> BEGIN IMMEDIATE -> body (domain modules; queue rows through storage/outbox)
//   -> COMMIT -> gate released -> the command's events -> the answer
//
// The connection is the one the gate keeps for the store's file between commands
// (storage/store_connections): every check of a per-command open runs on it each time, and it is
// opened anew whenever a fresh open could see another file or schema; what it saves is the open,
// the schema load and the compiling of the statements. A body sees no difference.
//
// How to add a command
//   1. Its row is in the command table (src/config/command_table.cpp): name, sync or async,
//      arguments by key and kind. Arguments reach the body already read and typed.
//   2. Beside the command function, one registration (src/commands/command_registration.h) with its
//      window rule, its events after success and, for an async command, its interrupted-job text;
//      its line leaves the list of commands still to come (src/commands/pending_commands.cpp).
//      The dispatcher applies the origin check, the window rule and the events from it.
//   3. The command function runs the body in the frame and answers compact JSON:
//
//        std::string seller_list(CommandContext& call) {
//          return compact(engine_frame::in_store(call.desktop(), call.args.text("store"),
//                                                {.permission = "sales.read"},
//                                                [](engine_frame::Frame& frame) {
//                                                  return operational_bodies::sellers(frame.db(), frame.store());
//                                                }));
//        }
//
//   A Failure thrown anywhere inside rolls the transaction back and becomes the command's answer;
//   any other exception rolls back, poisons the gate ("Banco indisponível" from then on) and is
//   answered as an interrupted command. Database errors inside a body are answered with SQLite's
//   own text unless the body catches them to give its own message.
//
// Long work (a sync page, an import chunk) calls in_store or with_gate once per unit, so a command
// waiting for the gate gets it between two units: the gate serves waiters in arrival order.

#include "access/local_session.h"
#include "engine/desktop_state.h"
#include "storage/database_gate.h"
#include "support/failure.h"
#include "support/sqlite.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vexul::engine_frame {

using desktop_state::DesktopState;
using local_session::LocalSession;

// What the frame checks before the body runs.
struct Access {
  // Run the session guard. Off only for the bodies that are themselves a sign-in.
  bool guard = true;
  // The command's `secret`, for the commands that carry one: the guard then verifies it as the
  // terminal local code and may sign its operator in. Empty: the unlocked session is required.
  std::string_view local_code = {};
  // The permission key the frame tests ("Sem permissão: {key}"); empty: the body decides.
  std::string_view permission = {};
  // Run the body inside BEGIN IMMEDIATE ... COMMIT. Off for bodies whose domain step commits its
  // own transaction (an attempt counter that must survive a refusal).
  bool transaction = true;
};

// The frame of one body: its connection, its session snapshot, its clock reading.
class Frame {
 public:
  Frame(const DesktopState& state, std::string store, const Access& access, database_gate::DatabaseGate::Hold& gate);
  ~Frame();
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  sqlite::Connection& db() { return *db_; }
  const DesktopState& state() const { return state_; }
  // The establishment as the command named it.
  const std::string& store() const { return store_; }
  // The guard's snapshot; a body whose access runs no guard has none (logic error).
  const LocalSession& session() const;

  // Whole seconds since 1970, read once for the whole body ("Relógio inválido" before 1970).
  std::int64_t now();

  bool has_permission(std::string_view key);
  // "Sem permissão: {key}" when the operator lacks it.
  void require_permission(std::string_view key);

  // Commits what the body did so far and begins a new transaction: for a record that must stay
  // even when a later step of the body refuses.
  void commit_so_far();

  // Work that waits on a device or the network, run without the gate: commits what the body did,
  // lets the connection go, releases the gate, runs `work`, takes the gate again ("Banco
  // indisponível" when it was poisoned meanwhile), opens the store again, checks that the session
  // is still the one the body began with ("Sessão encerrada ou operador alterado") and begins a new
  // transaction. Returns what `work` returned. A fault of `work` itself leaves the gate unpoisoned:
  // nothing of the database was open while it ran.
  template <class F>
  auto outside_gate(F&& work) -> std::invoke_result_t<F> {
    suspend();
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      std::forward<F>(work)();
      resume();
    } else {
      auto result = std::forward<F>(work)();
      resume();
      return result;
    }
  }

  // Called by in_store: runs the guard, the permission test and BEGIN.
  void enter();
  // Called by in_store after the body: COMMIT.
  void finish();

 private:
  void open();
  void begin();
  void suspend();
  void resume();

  const DesktopState& state_;
  std::string store_;
  Access access_;
  database_gate::DatabaseGate::Hold& gate_;
  sqlite::Connection* db_ = nullptr;  // kept by the gate
  std::optional<sqlite::Transaction> transaction_;
  std::optional<LocalSession> session_;
  std::optional<std::int64_t> now_;
};

namespace detail {

// Runs fn with the gate held. A database error becomes the refusal carrying SQLite's text; any
// other exception but Failure is a fault and poisons the gate before it leaves, when the gate is
// still held. A fault of work run outside the gate (Frame::outside_gate) left the database
// committed and closed, so it passes on unpoisoned: the dispatcher logs it and answers the
// command as interrupted.
template <class F>
auto holding_gate(const DesktopState& state, F&& fn) {
  auto gate = state.database_gate->hold(database_gate::database_unavailable);
  try {
    return std::forward<F>(fn)(gate);
  } catch (const Failure&) {
    throw;
  } catch (const sqlite::Error& error) {
    // The next command opens its file afresh, as it would have without kept connections.
    if (gate.held()) gate.value().close_all();
    throw Failure(sqlite::database_error_text(error));
  } catch (...) {
    if (gate.held()) gate.poison();
    throw;
  }
}

}  // namespace detail

// The whole frame around `body(Frame&)` for the store named by the command. Returns what the body
// returns, after the commit; the gate is released before it returns.
// Refusals in order: "Banco indisponível", the store opening's texts, the guard's texts, "Sem
// permissão: {key}", then the body's own.
template <class F>
auto in_store(const DesktopState& state, std::string_view store, const Access& access, F&& body)
    -> std::invoke_result_t<F, Frame&> {
  return detail::holding_gate(state, [&](database_gate::DatabaseGate::Hold& gate) {
    Frame frame(state, std::string(store), access, gate);
    frame.enter();
    if constexpr (std::is_void_v<std::invoke_result_t<F, Frame&>>) {
      std::forward<F>(body)(frame);
      frame.finish();
    } else {
      auto result = std::forward<F>(body)(frame);
      frame.finish();
      return result;
    }
  });
}

// The gate with the connections it keeps, for a body that finds its store on its own (`local_session`,
// whose store is the session's): `body(store_connection)`, where store_connection(store) is the
// store's kept connection, checked as in_store checks it. "Banco indisponível" when poisoned.
template <class F>
auto with_store_connections(const DesktopState& state, F&& body)
    -> std::invoke_result_t<F, const local_session::StoreConnection&> {
  return detail::holding_gate(state, [&](database_gate::DatabaseGate::Hold& gate) {
    const local_session::StoreConnection store_connection = [&](const std::string& store) -> sqlite::Connection& {
      return gate.value().establishment(state.database_path, store);
    };
    return std::forward<F>(body)(store_connection);
  });
}

// The gate alone, for the bodies that open their database themselves or none (`local_session`,
// `close_local_session`) and for one unit of long work. "Banco indisponível" when poisoned.
template <class F>
auto with_gate(const DesktopState& state, F&& body) -> std::invoke_result_t<F> {
  return detail::holding_gate(state, [&](database_gate::DatabaseGate::Hold&) { return std::forward<F>(body)(); });
}

}  // namespace vexul::engine_frame
