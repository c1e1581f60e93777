#pragma once

// The bodies behind the operational screen and the seller selector: the local save of a user,
// seller, goal or commission release (queued for the next sync run), the commission payment,
// which is recorded only through an exchange the cloud confirms at once, and the store's sellers.
// Each throws Failure with its one message.

#include "access/operational_records.h"
#include "cloud/cloud_settings.h"
#include "engine/desktop_state.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace vexul::operational_bodies {

using desktop_state::DesktopState;

// The sale heads the release and payment rules read: the point-of-sale module's own reader.
const operational::SaleHeadReader& sale_heads();

struct RecordChange {
  std::string store;
  std::string operation;
  std::string kind;
  std::string id;
  std::int64_t expected = 0;
  nlohmann::json document;
};

// `operational_save`: a payment is refused before anything else ("Pagamento exige registro online
// validado para impedir duplicidade entre terminais"); any other kind runs the save's rules in
// the frame, which also test the permission the kind needs.
void operational_save(const DesktopState& state, const RecordChange& change);

struct CommissionPayment {
  std::string store;
  std::string token;
  std::string operation;
  std::string id;
  nlohmann::json document;
};

// `operational_payment`, under the sync coordinator ("Sincronização em andamento; aguarde e repita a
// mesma tentativa"): the session and `sellers.manage`, the online operator ("Entre online com o mesmo
// usuário da sessão local"), the local record and its pending event, the push of that event and
// its answer. An answer other than "accepted" leaves the attempt recorded and is answered
// "Pagamento não confirmado: {code}. A tentativa permanece registrada para revisão."; a failed
// push leaves it pending, so repeating the same attempt sends the same event.
void operational_payment(const DesktopState& state, const CommissionPayment& payment,
                         const cloud_settings::CloudSettings& settings);

// `operational_read`: what the operational screen shows, for any operator with a session: the
// user records (all with `users.manage`, else only the operator's own), every other record and
// the sale views only with `sellers.manage`, the operator's access record, the catalogue's last
// completed pull, this terminal's id and the queue counters; the members the screen keeps empty
// (`products`, `customers`, `movements`, `stock_movements`, `audit`, `cash.sessions`) stay so.
// Reads only; a database failure is answered with its text.
nlohmann::json operational_read(const DesktopState& state, std::string_view store);

// `seller_list`, with `sales.read`: the store's seller records as the record list gives them.
nlohmann::json seller_list(const DesktopState& state, std::string_view store);

}  // namespace vexul::operational_bodies
