#pragma once

// The bodies of the local catalog window's offline sales: recording one with its cash receipt,
// listing where each sale of this terminal stands, pushing chosen sales to the cloud at once and
// taking sales out of sending by an administrator confirmed online. Recording, listing,
// excluding and the push itself belong to the local sale store and the sync engine; these fix
// the order of the checks around them, the locks and the answers.

#include "cloud/cloud_settings.h"
#include "desktop_engine/engine_records.h"
#include "documents/pdv_command.h"
#include "engine/desktop_state.h"
#include "engine/engine_frame.h"
#include "pdv/local_sale_status.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::offline_sale_bodies {

using desktop_state::DesktopState;
using engine_records::OfflineSaleOutcome;
using offline_sales::LocalSaleStatus;

// The arguments of `create_offline_sale` after the store and the local code.
struct OfflineSale {
  std::string operation = {};
  std::vector<pdv_command::SaleLineInput> lines = {};
  std::optional<std::string> method = {};
  std::optional<std::vector<pdv_command::SalePaymentInput>> payments = {};
  std::optional<std::string> notes = {};
  std::optional<std::string> operator_id = {};
};

// The payments as given, else the one payment of `method` for the lines' total, each line
// (quantity × price + 500) / 1000 − discount. "Total inválido" on any 64-bit overflow, then
// "Pagamento ausente" without either.
std::vector<pdv_command::SalePaymentInput> sale_payments(const OfflineSale& sale);

// Inside a frame with the local code, `sales.write` and no transaction of the frame's own: the
// operator check and the payments answer plain messages ("Operador alterado; retome a venda na
// sessão correta", "Total inválido", "Pagamento ausente"); from the transaction on every refusal
// is the outcome's, with `existing` read after the rollback. A sale recorded before under the id
// gives the cash register nothing new.
OfflineSaleOutcome create_offline_sale(engine_frame::Frame& frame, const OfflineSale& sale);

// `exclude_offline_sales`: the store's file checked, the sync coordinator tried and held to the
// end, the cloud asked who is signed in (an administrator, else "Somente administrador pode
// excluir envio"), then under the gate the store opened, the session guarded with the local code,
// the same operator ("Entre com o mesmo operador da sessão local"), `sales.cancel`, the exclusion
// and the list read after it.
std::vector<LocalSaleStatus> exclude_offline_sales(const DesktopState& state, std::string_view store,
                                                   std::string_view secret, std::string token,
                                                   const std::vector<std::string>& operations, std::string_view reason,
                                                   const cloud_settings::CloudSettings& settings);

// `sync_offline_sales`: "Seleção inválida" for 0 or more than 100 ids before anything, the store's
// file checked, the sync coordinator tried and held to the end; under the gate the store opened,
// the session guarded with the local code, `sales.write` and `sales.read`; the cloud's operator
// must be the session's ("Entre online com o mesmo operador da sessão local para sincronizar");
// the cash and order-advance sync; then each id in the order given, a sale with an unsynced price
// override or unsynced cash work left queued silently, the others pushed; the first failure is
// the answer. Otherwise the list, read under the gate.
std::vector<LocalSaleStatus> sync_offline_sales(const DesktopState& state, std::string_view store,
                                                std::string_view secret, std::string token,
                                                const std::vector<std::string>& operations,
                                                const cloud_settings::CloudSettings& settings);

}  // namespace vexul::offline_sale_bodies
