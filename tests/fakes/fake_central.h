#pragma once

// A loopback stand-in for the central service and the cloud's cash journal of one store, sharing
// one ledger: the central answers POST /api/public/windows/v1/enrollments over TLS (its own test
// CA), checks every Ed25519 signature over the 87-byte message, pins each terminal's key on first
// use, and keeps each session's closing state (participants, acknowledgements with their digest
// recomputed, epochs, history, deferred terminals); the cloud side answers `cash_page_zip22`,
// `sync_cash_operation_zip22` and `order_advances_page_v1` from the same ledger. Its support desk
// (FakeSupport) answers the support exchange on the same port.
//
//   FakeCloud cloud;  FakeShop shop(cloud);
//   FakeCentral central(cloud, store);
//   ... central.settings() to the client under test, central.fail_next(...) for a scripted fault.

#include "cloud/central_settings.h"
#include "fakes/fake_cloud.h"
#include "fakes/fake_support.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vexul::testing {

inline constexpr const char* fake_signature_label = "VEXUL-CASH-CLOSING-V1";

class FakeCentral {
 public:
  // Registers the cash procedures on `cloud` (the shop's) and serves the central on a port of its own.
  FakeCentral(FakeCloud& cloud, std::string store);
  FakeCentral(const FakeCentral&) = delete;
  FakeCentral& operator=(const FakeCentral&) = delete;

  central_settings::CentralSettings settings() const;
  // VEXUL_TEST_CENTRAL_URL and _CA for a test build of the executable; writes the CA to `ca_file`.
  std::map<std::string, std::optional<std::string>> process_environment(const std::filesystem::path& ca_file) const;

  FakeCloud& server() { return server_; }
  // The cloud's settings with the central as the address of the support requests, its CA trusted
  // beside the cloud's: what a sync run that talks to both is handed.
  cloud_settings::CloudSettings cloud_settings_with_central(const FakeCloud& cloud) const;
  // The closing commands received, in order: each verified payload (null when the signature failed).
  std::vector<nlohmann::json> commands() const;
  std::vector<std::string> actions() const;
  // The next closing command is answered with this reply instead (before any check).
  void fail_next(FakeReply reply);
  // Runs once when the next closing command arrives, before it is answered: what happens on the
  // terminal while its request is in flight.
  void before_next_answer(std::function<void()> action);
  // A movement accepted by the cloud, as the pages show it.
  std::vector<nlohmann::json> movements() const;
  // The cash operations the cloud was sent, in order.
  std::vector<nlohmann::json> pushed_cash_events() const;
  // The stored state of one session (null when unknown).
  nlohmann::json session(const std::string& id) const;
  // How many acknowledgements arrived whose digest the fake recomputed equal, and how many not.
  int acks_matching() const;
  int acks_mismatching() const;
  // A configuration row for `cash_page_zip22`: the shared cash terminal and the store's terminals.
  void configure(const std::string& terminal, const nlohmann::json& terminals);
  // Rows of the order-advance journal.
  void put_order_advance(const nlohmann::json& row);
  std::vector<nlohmann::json> order_advances() const;
  // A session the central opened (as another terminal's "open" would have), open and asking for
  // membership proofs.
  // `members`: the terminals that already take part (confirmed by their own reads).
  void open_session(const std::string& id, const std::string& terminal, std::int64_t opening_cents = 0,
                    std::int64_t revision = 1, const std::vector<std::string>& members = {});
  // Sessions the cloud pages beyond the central's own (e.g. a full page of old ones).
  void put_cloud_session(const nlohmann::json& row);
  // Members of one of the central's sessions replaced, as another terminal's closing would leave it.
  void change_session(const std::string& id, const nlohmann::json& changes);

  struct Ledger;

 private:
  FakeCloud server_;
  std::shared_ptr<Ledger> ledger_;

 public:
  // The support desk, POST /api/public/windows/v1/support on the central's own port.
  FakeSupport support{server_};
};

}  // namespace vexul::testing
