#pragma once

// The finance step of the sync run: per call at most one pending finance event of this terminal
// and operator pushed with `vexul_finance_sync_v1`, then one finance page of 2 receipts pulled
// with `vexul_finance_page_v1`, each answer applied by the finance module under the gate, which
// is free during both calls. Its own client: HTTPS only, peer and host verified, no redirects,
// 2 s to connect, 5 s for the whole request, 32 MiB at most.

#include "access/local_session.h"
#include "cloud/cloud_rpc.h"
#include "storage/database_gate.h"
#include "support/failure.h"
#include "support/sqlite.h"
#include "sync/sync_steps.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vexul::finance_step {

inline constexpr https_client::Limits finance_limits{std::chrono::seconds(5), 32u * 1024u * 1024u, 0, true,
                                                     std::chrono::seconds(2)};

inline constexpr std::string_view server_not_deployed = "finance_server_not_deployed";
inline constexpr std::string_view transport_unavailable = "finance_transport_unavailable";

// A failed finance call: its text is the code the store keeps, `detail` what really failed, for
// the start-up log.
class FinanceCallFailure : public Failure {
 public:
  FinanceCallFailure(std::string_view code, std::string detail)
      : Failure(std::string(code)), detail_(std::move(detail)) {}
  const std::string& detail() const { return detail_; }

 private:
  std::string detail_;
};

// The answer's JSON value; any failure is a FinanceCallFailure "finance_server_not_deployed" (the
// procedure is missing: PGRST202 or 42883) or "finance_transport_unavailable".
nlohmann::json call_finance_rpc(const cloud_rpc::CloudConnection& connection, std::string_view name,
                                nlohmann::json body);

// 1 when the pushed event was accepted, else 0. Failures: the session texts, "Banco
// indisponível", local database and receipt texts, and the two call codes.
std::uint64_t sync_finance(sqlite::Connection& db, database_gate::DatabaseGate& gate,
                           local_session::SessionLock& sessions, const local_session::LocalSession& snapshot,
                           const cloud_rpc::CloudConnection& cloud, const sync_steps::Progress& progress);

}  // namespace vexul::finance_step
