#include "engine/engine_frame.h"

#include "access/operational.h"
#include "access/session_guard.h"
#include "platform/clock.h"

#include <stdexcept>

namespace vexul::engine_frame {

Frame::Frame(const DesktopState& state, std::string store, const Access& access,
             database_gate::DatabaseGate::Hold& gate)
    : state_(state), store_(std::move(store)), access_(access), gate_(gate) {}

// The transaction is rolled back (when still open); the gate, and the connection it keeps, are the
// caller's and outlive it.
Frame::~Frame() = default;

const LocalSession& Frame::session() const {
  if (!session_) throw std::logic_error("the body of store " + store_ + " ran without the session guard");
  return *session_;
}

std::int64_t Frame::now() {
  if (!now_) now_ = clock::unix_seconds_now();
  return *now_;
}

bool Frame::has_permission(std::string_view key) { return operational::has_permission(db(), session(), key); }

void Frame::require_permission(std::string_view key) { operational::require_permission(db(), session(), key); }

void Frame::open() { db_ = &gate_.value().establishment(state_.database_path, store_); }

void Frame::begin() {
  if (access_.transaction) {
    transaction_.emplace(db(), sqlite::Transaction::Mode::Immediate);
  }
}

void Frame::enter() {
  open();
  // The guard's local-code branch commits its attempt counter on its own, so it runs before the
  // body's transaction is begun.
  if (access_.guard) {
    session_ = session_guard::require_operating_session(db(), *state_.session_state, store_, access_.local_code);
  }
  if (!access_.permission.empty()) require_permission(access_.permission);
  sqlite::errors_as_failure([&] { begin(); });
}

void Frame::finish() {
  if (transaction_) {
    sqlite::errors_as_failure([&] { transaction_->commit(); });
    transaction_.reset();
  }
}

void Frame::commit_so_far() {
  finish();
  sqlite::errors_as_failure([&] { begin(); });
}

void Frame::suspend() {
  finish();
  db_ = nullptr;
  gate_.release();
}

void Frame::resume() {
  gate_ = state_.database_gate->hold(database_gate::database_unavailable);
  open();
  if (session_) local_session::ensure_session_unchanged(*state_.session_state, *session_);
  sqlite::errors_as_failure([&] { begin(); });
}

}  // namespace vexul::engine_frame
