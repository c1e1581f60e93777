#pragma once

// The bodies behind the product editing screens: the read of one product for its editor and the
// save of one edit or creation, offline, for an administrator with `products.manage` (and
// `stock.adjust` when the stock is changed). Each throws Failure with its one message.

#include "engine/desktop_state.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace vexul::product_admin_bodies {

using desktop_state::DesktopState;

inline constexpr std::string_view administrator_only = "Somente administrador pode editar produtos";

// `product_admin_read`: the session, the administrator, `products.manage`, then the product's edit
// view.
nlohmann::json product_admin_read(const DesktopState& state, std::string_view store, std::string_view product);

// The arguments of `product_admin_save` as received: stock figures in thousandths of a unit,
// `expected` the cache revision the editor saw.
struct ProductSave {
  std::string store;
  std::string product;
  std::string operation;
  std::int64_t expected = 0;
  std::int64_t available = 0;
  std::int64_t target = 0;
  nlohmann::json document;
};

// `product_admin_save`: the checks of the read, `stock.adjust` when `available` differs from
// `target` (as sent, whatever the product's stock mode), this terminal's id, then the save in a
// transaction of its own; a refusal leaves nothing written.
void product_admin_save(const DesktopState& state, const ProductSave& save);

}  // namespace vexul::product_admin_bodies
