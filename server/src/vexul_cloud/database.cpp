/*
 * Runs PostgreSQL statements through libpq, singly or as a pipeline, and lends out connections
 * under a limit. `send` queues a statement and `finish` reads everything owed, so statements sent
 * ahead must pass through `finish` before the connection serves another use. A transaction only
 * queues its `begin`, which then travels with the first statement of the work. A Lease holds one
 * of the pool's places and gives it back when destroyed, with the connection only if that is idle.
 */
#include "vexul_cloud/database.h"

#include <poll.h>

#include <cstdlib>
#include <string_view>

namespace vexul::cloud_server {

namespace {

std::optional<std::string> field(const PGresult* result, int code) {
  const char* value = PQresultErrorField(result, code);
  // A field the error lacks is null. The text belongs to the result, so it is copied before the
  // result is cleared.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

DatabaseError error_of(const PGresult* result) {
  // An error libpq makes itself may carry no SQLSTATE; it then counts as a lost connection.
  return DatabaseError(field(result, PG_DIAG_SQLSTATE).value_or("08006"),
                       field(result, PG_DIAG_MESSAGE_PRIMARY).value_or(PQresultErrorMessage(result)),
                       field(result, PG_DIAG_MESSAGE_DETAIL), field(result, PG_DIAG_MESSAGE_HINT));
}

[[noreturn]] void throw_lost(PGconn* conn) {
  std::string message = conn != nullptr ? PQerrorMessage(conn) : "no connection";
  while (!message.empty() && message.back() == '\n') message.pop_back();
  throw DatabaseError("08006", message, std::nullopt, std::nullopt);
}

}  // namespace

long Rows::affected() const {
  const char* count = PQcmdTuples(result_.get());
  // The count is an empty text for commands that touch no rows, which gives 0.
  return count != nullptr && *count != '\0' ? std::strtol(count, nullptr, 10) : 0;
}

std::string with_user(const std::string& conninfo, const std::string& user) {
  char* error = nullptr;
  std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(PQconninfoParse(conninfo.c_str(), &error),
                                                                       PQconninfoFree);
  if (!options) {
    std::string message = error != nullptr ? error : "out of memory";
    PQfreemem(error);
    throw DatabaseError("08006", "invalid connection string: " + message, std::nullopt, std::nullopt);
  }
  // Quoting keeps spaces and empty values intact; a'b is written as 'a\'b'.
  auto quoted = [](const std::string& value) {
    std::string out = "'";
    for (char c : value) {
      if (c == '\\' || c == '\'') out += '\\';
      out += c;
    }
    return out + "'";
  };
  std::string text = "user=" + quoted(user);
  for (const PQconninfoOption* o = options.get(); o->keyword != nullptr; ++o) {
    // Options without a value are left out, so libpq's defaults still apply when connecting.
    if (o->val == nullptr || std::string_view(o->keyword) == "user") continue;
    text += " " + std::string(o->keyword) + "=" + quoted(o->val);
  }
  return text;
}

Connection::Connection(const std::string& conninfo) {
  conn_ = PQconnectdb(conninfo.c_str());
  if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
    std::string message = conn_ != nullptr ? PQerrorMessage(conn_) : "out of memory";
    while (!message.empty() && message.back() == '\n') message.pop_back();
    // A failed attempt still returns an object to be freed, and the destructor does not run when a
    // constructor throws. The message is copied first.
    PQfinish(conn_);
    conn_ = nullptr;
    throw DatabaseError("08006", message, std::nullopt, std::nullopt);
  }
  // Notices (a replaced function, a skipped "if not exists") are not the server's log.
  PQsetNoticeProcessor(
      conn_, [](void*, const char*) {}, nullptr);
  // These fix the text form of results, whatever defaults the server or role has.
  exec("set client_encoding = 'UTF8'");
  exec("set datestyle = 'ISO'");
  exec("set timezone = 'UTC'");
}

Connection::~Connection() { PQfinish(conn_); }

bool Connection::healthy() const { return conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK; }

bool Connection::idle() const {
  if (!healthy() || PQtransactionStatus(conn_) != PQTRANS_IDLE || PQpipelineStatus(conn_) != PQ_PIPELINE_OFF) {
    return false;
  }
  // The server owes an idle connection nothing: anything readable is its end (a database that
  // restarted, a backend terminated), which libpq would only tell at the next statement.
  pollfd socket{PQsocket(conn_), POLLIN, 0};
  // With a timeout of 0 this returns at once; data, a hang-up and an error of poll itself all
  // count as not idle.
  return ::poll(&socket, 1, 0) == 0;
}

Rows Connection::exec(const std::string& sql, const std::vector<Param>& params) {
  if (ahead_ > 0) {
    // The statements sent ahead travel with this one.
    send(sql, params);
    // Statements count from 0: after two sent ahead, this one is number 2. The count is passed by
    // value before `finish` resets it.
    return *finish(ahead_);
  }
  std::vector<const char*> values;
  values.reserve(params.size());
  // The pointers lead into `params`; nullopt becomes SQL NULL.
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  PGresult* result =
      PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
  if (result == nullptr) throw_lost(conn_);
  const auto status = PQresultStatus(result);
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return Rows(result);
  DatabaseError error = error_of(result);
  PQclear(result);
  throw error;
}

void Connection::send_ahead(const std::string& sql, const std::vector<Param>& params) {
  send(sql, params);
  ++ahead_;
}

Rows Connection::exec_and_commit(const std::string& sql, const std::vector<Param>& params) {
  // Taken before sending, this is the statement's own number; the commit comes right after it. If
  // the statement fails, the server skips the commit too.
  const int wanted = ahead_;
  send(sql, params);
  send("commit", {});
  return *finish(wanted);
}

void Connection::send(const std::string& sql, const std::vector<Param>& params) {
  // Enough for every procedure's call forms; a text beyond them is sent unnamed.
  constexpr std::size_t kMostPrepared = 512;
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  if (PQpipelineStatus(conn_) == PQ_PIPELINE_OFF && PQenterPipelineMode(conn_) != 1) throw_lost(conn_);
  const int count = static_cast<int>(values.size());
  bool queued = false;
  auto known = prepared_.find(sql);
  if (known != prepared_.end()) {
    queued = PQsendQueryPrepared(conn_, known->second.c_str(), count, values.data(), nullptr, nullptr, 0) == 1;
  } else if (prepared_.size() < kMostPrepared) {
    // A number is not used twice, even after a failed preparation. A new text sent twice in one
    // pipeline is prepared twice, and the two must not share a name.
    std::string name = "vexul_" + std::to_string(++names_given_);
    if (PQsendPrepare(conn_, name.c_str(), sql.c_str(), count, nullptr) == 1) {
      // The text joins `prepared_` only when `finish` has seen the preparation succeed.
      sent_.push_back({sql, name});
      queued = PQsendQueryPrepared(conn_, name.c_str(), count, values.data(), nullptr, nullptr, 0) == 1;
    }
  } else {
    queued = PQsendQueryParams(conn_, sql.c_str(), count, nullptr, values.data(), nullptr, nullptr, 0) == 1;
  }
  if (!queued) {
    ahead_ = 0;
    sent_.clear();
    throw_lost(conn_);
  }
  // An empty entry marks an execution, so `finish` can tell it from a preparation.
  sent_.push_back({});
}

std::optional<Rows> Connection::finish(int wanted) {
  // Cleared before anything is read, so a throw below leaves no statements counted as pending.
  ahead_ = 0;
  const std::vector<Sent> sent = std::move(sent_);
  sent_.clear();
  const bool synced_sent = PQpipelineSync(conn_) == 1;
  std::optional<Rows> rows;
  std::optional<DatabaseError> failure;
  bool synced = false;
  // Each command's results and a null, in the order sent (those after an error answer
  // "aborted"), then the sync. A preparation is a command of its own, not counted as a statement.
  std::size_t command = 0;
  // `begin` and a select, both new to the connection, make four commands: preparation, statement,
  // preparation, statement. `wanted` 1 is then command 3.
  for (int statement = 0; synced_sent;) {
    const bool preparation = command < sent.size() && !sent[command].prepared_sql.empty();
    PGresult* result = PQgetResult(conn_);
    if (result == nullptr) {
      // A null normally ends one command's results, but a lost connection gives nulls without end;
      // this check stops the loop.
      if (PQstatus(conn_) == CONNECTION_BAD) break;
      if (!preparation) ++statement;
      ++command;
      continue;
    }
    const auto status = PQresultStatus(result);
    if (status == PGRES_PIPELINE_SYNC) {
      PQclear(result);
      synced = true;
      break;
    }
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
      if (preparation) {
        prepared_[sent[command].prepared_sql] = sent[command].name;
      } else if (statement == wanted) {
        // `rows` now owns the result, so the PQclear below must be skipped.
        rows.emplace(result);
        continue;
      }
    } else if (status != PGRES_PIPELINE_ABORTED && !failure) {
      // Only the first error is kept; it is the cause of the aborted ones after it.
      failure = error_of(result);
    }
    PQclear(result);
  }
  // A pipeline not brought to its end leaves the connection unfit for another request.
  if (!synced || PQexitPipelineMode(conn_) != 1) {
    // The database's own error says more than the loss of the connection, so it goes first.
    if (failure) throw *failure;
    throw_lost(conn_);
  }
  if (failure) throw *failure;
  if (wanted >= 0 && !rows) throw_lost(conn_);
  return rows;
}

void Connection::commit_unless_ended() {
  // libpq does not know of a `begin` still queued, hence the look at `ahead_`. After
  // exec_and_commit both tests are false and nothing is sent.
  if (ahead_ > 0 || PQtransactionStatus(conn_) != PQTRANS_IDLE) exec("commit");
}

void Connection::exec_script(const std::string& sql) {
  // PQexec is not allowed in a pipeline. Errors of the statements sent ahead surface here, before
  // the script runs.
  if (ahead_ > 0) finish(-1);
  PGresult* result = PQexec(conn_, sql.c_str());
  if (result == nullptr) throw_lost(conn_);
  const auto status = PQresultStatus(result);
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY) {
    PQclear(result);
    return;
  }
  DatabaseError error = error_of(result);
  PQclear(result);
  throw error;
}

// Called while another exception is being handled, which must reach the caller; database errors in
// here are therefore swallowed.
void Connection::rollback_quietly() {
  if (!healthy()) return;
  if (ahead_ > 0 || PQpipelineStatus(conn_) != PQ_PIPELINE_OFF) {
    try {
      finish(-1);
    } catch (const DatabaseError&) {
      // The rollback below ends whatever the statements sent ahead began.
    }
  }
  // A connection that could not leave its pipeline is left as it is; idle() then keeps it out of
  // the pool.
  if (!healthy() || PQpipelineStatus(conn_) != PQ_PIPELINE_OFF) return;
  PGresult* result = PQexec(conn_, "rollback");
  PQclear(result);
}

ConnectionPool::Lease::~Lease() {
  // A lease that was moved from has no place to give back.
  if (pool_ == nullptr) return;
  // A connection left inside a transaction (a failed commit) is not reused.
  const bool reusable = connection_ && connection_->idle();
  // The place is given back even when the connection is dropped.
  pool_->release(reusable ? std::move(connection_) : nullptr);
}

void ConnectionPool::release(std::unique_ptr<Connection> kept) {
  std::lock_guard lock(mutex_);
  if (kept) idle_.push_back(std::move(kept));
  if (queue_.empty()) {
    // The count falls only when nobody waits. Otherwise the place changes hands and `leased_`
    // stays: with a limit of 2 and one waiting, it remains 2.
    --leased_;
    return;
  }
  // The place goes to the first waiting, not to whichever request takes the lock next.
  Waiter* next = queue_.front();
  queue_.pop_front();
  next->place = true;
  // Notified under the lock, because the Waiter lives on the waiting thread's stack and may be
  // gone once that thread can run on.
  next->handed.notify_one();
}

ConnectionPool::Lease ConnectionPool::acquire() {
  std::unique_ptr<Connection> found;
  {
    std::unique_lock lock(mutex_);
    // A newcomer also queues behind those already waiting.
    if (leased_ < limit_ && queue_.empty()) {
      ++leased_;
    } else {
      Waiter me;
      queue_.push_back(&me);
      // `place` guards against spurious wake-ups. The place handed over is already counted in
      // `leased_`.
      me.handed.wait(lock, [&me] { return me.place; });
    }
    while (!idle_.empty() && !found) {
      auto connection = std::move(idle_.back());
      idle_.pop_back();
      // A kept connection may have died since its return; such a one is destroyed here and the
      // next is tried.
      if (connection->idle()) found = std::move(connection);
    }
  }
  if (!found) {
    try {
      // Connecting can take long, so it happens outside the lock, with the place already held.
      found = std::make_unique<Connection>(conninfo_);
    } catch (...) {
      // Without this the place would stay counted for good, and a waiting request might never be
      // served.
      release(nullptr);
      throw;
    }
  }
  return Lease(*this, std::move(found));
}

int ConnectionPool::waiting() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(queue_.size());
}

std::string quote_identifier(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    // A quote inside the name is doubled: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace vexul::cloud_server
