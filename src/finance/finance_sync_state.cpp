#include "finance/finance_sync_state.h"

namespace vexul::finance_sync_state {

std::string finance_failure_code(std::string_view failure) {
  // Only a code of the finance protocol is stored; any other text (a message with the server's
  // words) is replaced, so nothing but fixed words reaches the state the interface shows.
  bool code = failure.size() >= 8 && failure.size() <= 99 && failure.starts_with("finance_");
  for (const char c : failure) {
    if (!code) break;
    code = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  return code ? std::string(failure) : std::string("finance_transport_unavailable");
}

void record_finance_transport_unavailable(sqlite::Connection& db, std::string_view store, std::string_view failure) {
  db.prepare(
        "INSERT INTO finance_sync_state(establishment_id,last_error) VALUES(?1,?2) ON CONFLICT(establishment_id) DO "
        "UPDATE SET last_error=excluded.last_error")
      .bind_all(store, finance_failure_code(failure))
      .run();
}

}  // namespace vexul::finance_sync_state
