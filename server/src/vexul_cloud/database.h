#pragma once

// libpq, as the front uses it: a connection, statements with text parameters, the server's error
// fields kept whole, and a pool of connections shared by the request threads.

#include <libpq-fe.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vexul::cloud_server {

// An error the database answered, with its SQLSTATE and texts; or a lost connection (sqlstate
// "08006").
class DatabaseError : public std::runtime_error {
 public:
  DatabaseError(std::string sqlstate, std::string message, std::optional<std::string> detail,
                std::optional<std::string> hint)
      : std::runtime_error(message),
        sqlstate(std::move(sqlstate)),
        message(std::move(message)),
        detail(std::move(detail)),
        hint(std::move(hint)) {}
  std::string sqlstate;
  std::string message;
  std::optional<std::string> detail;
  std::optional<std::string> hint;
};

// `conninfo` (keywords or a URI) as keywords with its user replaced by `user`; the rest as given.
// Throws DatabaseError when libpq cannot read it.
std::string with_user(const std::string& conninfo, const std::string& user);

class Rows {
 public:
  explicit Rows(PGresult* result) : result_(result, PQclear) {}
  int size() const { return PQntuples(result_.get()); }
  bool is_null(int row, int column) const { return PQgetisnull(result_.get(), row, column) != 0; }
  std::string text(int row, int column) const { return PQgetvalue(result_.get(), row, column); }
  std::optional<std::string> optional_text(int row, int column) const {
    if (is_null(row, column)) return std::nullopt;
    return text(row, column);
  }
  // Rows touched by an insert, update or delete.
  long affected() const;

 private:
  std::shared_ptr<PGresult> result_;
};

using Param = std::optional<std::string>;

class Connection {
 public:
  explicit Connection(const std::string& conninfo);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Rows exec(const std::string& sql, const std::vector<Param>& params = {});
  // Sends a statement without waiting for it: it travels with the next statement run here, whose
  // call reads its result and throws its error (a statement after a failed one is not run).
  void send_ahead(const std::string& sql, const std::vector<Param>& params = {});
  // Runs one statement and the commit of the transaction it is in, sent together: the locks the
  // statement takes are held for the commit alone, not also while its rows travel here and the
  // commit travels back. Answers the statement's rows; throws the first error of either.
  Rows exec_and_commit(const std::string& sql, const std::vector<Param>& params = {});
  // Runs a script of several statements (no parameters).
  void exec_script(const std::string& sql);
  bool healthy() const;
  // Connected and outside any transaction: fit to be given to the next request.
  bool idle() const;

  // Runs `work` in one transaction: committed when it returns (unless `work` ended it with
  // exec_and_commit), rolled back when it throws.
  template <typename F>
  auto transaction(F&& work) -> decltype(work(*this)) {
    send_ahead("begin");
    try {
      if constexpr (std::is_void_v<decltype(work(*this))>) {
        work(*this);
        commit_unless_ended();
      } else {
        auto result = work(*this);
        commit_unless_ended();
        return result;
      }
    } catch (...) {
      rollback_quietly();
      throw;
    }
  }

 private:
  void send(const std::string& sql, const std::vector<Param>& params);
  // Ends the statements sent (a pipeline): throws the first error; answers the rows of statement
  // `wanted` (counted from 0; none for -1).
  std::optional<Rows> finish(int wanted);
  void commit_unless_ended();
  void rollback_quietly();
  PGconn* conn_ = nullptr;
  int ahead_ = 0;  // statements sent ahead, not yet read
  // The statements of the requests, parsed once per connection: each text's name, once its
  // preparation succeeded. A request is the same few texts again, and parsing and planning them
  // anew on every call was a good part of a short call's time in the database.
  std::unordered_map<std::string, std::string> prepared_;
  std::size_t names_given_ = 0;
  // What the pipeline was sent, one entry per command: the text and name of a preparation, or
  // nothing for a statement.
  struct Sent {
    std::string prepared_sql;
    std::string name;
  };
  std::vector<Sent> sent_;
};

// Connections kept open between requests; a broken one is dropped, not given back. At most
// `limit` are at work at once and a request beyond them waits for one to come back: more
// transactions at once than the database has cores to run them only make the ones holding a
// store's rows wait for a core while the others queue behind those rows. The waiting requests
// are served in the order they came, each handed the place the one before it gives back, so that
// none waits behind the requests that came after it.
class ConnectionPool {
 public:
  ConnectionPool(std::string conninfo, int limit) : conninfo_(std::move(conninfo)), limit_(limit) {}
  class Lease {
   public:
    Lease(ConnectionPool& pool, std::unique_ptr<Connection> connection)
        : pool_(&pool), connection_(std::move(connection)) {}
    Lease(Lease&& other) noexcept
        : pool_(std::exchange(other.pool_, nullptr)), connection_(std::move(other.connection_)) {}
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Connection& operator*() { return *connection_; }
    Connection* operator->() { return connection_.get(); }

   private:
    ConnectionPool* pool_;
    std::unique_ptr<Connection> connection_;
  };
  // Throws DatabaseError "08006" when no connection can be made.
  Lease acquire();
  // The requests waiting in acquire() for a connection to come back.
  int waiting();

 private:
  void release(std::unique_ptr<Connection> kept);
  std::string conninfo_;
  int limit_;
  int leased_ = 0;
  struct Waiter {
    std::condition_variable handed;
    bool place = false;
  };
  std::deque<Waiter*> queue_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

// An identifier quoted for SQL, as PostgreSQL's quote_ident does for any name.
std::string quote_identifier(const std::string& name);

}  // namespace vexul::cloud_server
