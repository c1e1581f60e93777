#pragma once

// The bodies of the three catalogue commands: `sale_products`, the product search of the sale
// editor (by text, by exact code or by id, with available stock, brand and pictures); `lookup`,
// the price and stock query of the local catalogue window with the time of the last complete
// pull; and `refresh`, the catalogue window's "Atualizar catálogo", which pulls one
// establishment's catalogue from the cloud with the operator's token.

#include "cloud/cloud_settings.h"
#include "desktop_engine/engine_records.h"
#include "engine/engine_frame.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::catalog_bodies {

inline constexpr std::uint64_t offset_limit = 1'000'000;

struct SaleProductsQuery {
  std::string_view term;
  bool exact = false;
  std::optional<std::string> product;
  std::uint64_t offset = 0;
};

// Inside the frame with `sales.read`: product mode (a UUID, else "Produto inválido"), exact mode
// (at most one code match, else "Código de barras ambíguo; selecione o produto") or search mode
// (200 from `offset`, name then id); "Posição de pesquisa inválida" above 1,000,000 in every mode.
// Rows enriched with the cached document's `images` and the brand's name.
std::vector<engine_records::SaleProductRow> sale_products(engine_frame::Frame& frame, const SaleProductsQuery& query);

// Inside the frame with `sales.read`: the binding gate, the completion time ("Query returned no
// rows" without a catalogue state), the local search with the first 80 characters of `term`.
engine_records::LookupResult lookup(engine_frame::Frame& frame, std::string_view term);

// Without the gate or a session guard: the establishment's file, the sync coordinator (tried),
// the cloud connection with `token`, the operator status, then the catalogue pull without a
// session check. Throws Failure with the first failure's text.
void refresh(const desktop_state::DesktopState& state, std::string_view store, std::string token,
             const cloud_settings::CloudSettings& settings);

}  // namespace vexul::catalog_bodies
