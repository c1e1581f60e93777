#pragma once

// The secondary windows: the local catalog window, reached only through the "Catálogo local" menu
// entry, and the window jobs of the commands that open the PDV, print, product edit and
// purchase-list preview windows. Each job runs on a blocking-pool thread and hands every window
// operation to the main thread, waiting for it; the window-opening jobs run one at a time under
// window_open_lock, which guards no data.

#include "commands/command_registration.h"
#include "support/poisonable_mutex.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vexul::desktop {
class Application;
class Window;
}  // namespace vexul::desktop

namespace vexul::desktop_catalog {

inline constexpr std::string_view catalog_label = "catalog";
inline constexpr std::string_view catalog_url = "vexul-catalog://localhost/catalog.html";
inline constexpr std::string_view catalog_title = "Catálogo local — VEXUL";

// Opens the window labelled "catalog" (960 x 720) on the catalog page, kept within the catalog
// origin and refusing new windows. Meant for a pool thread; failures (a taken label among them)
// are logged and dropped.
void open_catalog_window(desktop::Application& app);

// The one lock of the window-opening jobs. Poisoned by a job that stopped on a fault while holding
// it, for the rest of the run.
PoisonableMutex<>& window_open_lock();

// At this many open windows (every kind, the main window included) no other is created.
inline constexpr std::size_t window_limit = 13;

inline constexpr std::string_view pdv_overlay_event = "vexul-pdv-overlay";

struct PdvRoute {
  std::string label;  // "pdv-{mode}-{id}"
  std::string route;  // "desktop.html?pdv={mode}&entity={entity}" or "...&operation={id}"
};

// The label and route of a PDV window. Refusals in order: "Modo de PDV inválido", "Nova venda
// não recebe identidade externa", "Selecione a venda para editar", "Identidade de janela
// inválida". An entity is used exactly as sent; without one a new lower-case v4 UUID is made.
PdvRoute pdv_window_route(std::string_view mode, const std::optional<std::string>& entity);

struct WindowSize {
  double width = 0;
  double height = 0;
  double min_width = 0;
  double min_height = 0;
  bool maximized = false;
};

// The size of a PDV window of `mode` for a calling window of `width` x `height` logical pixels.
WindowSize pdv_window_size(std::string_view mode, double width, double height);

// "VEXUL — Nova Venda", "VEXUL — Editar Venda", "VEXUL — Pedido em Aberto".
std::string_view pdv_window_title(std::string_view mode);

// The jobs. Each returns on success and throws Failure with its one text otherwise; the context is
// the command call, its calling window and its state copy.
void open_pdv_window(const command_registration::CommandContext& context, const std::string& mode,
                     const std::optional<std::string>& entity);
void open_print_window(const command_registration::CommandContext& context, const std::string& kind,
                       const std::string& sale);
void open_product_edit_window(const command_registration::CommandContext& context, const std::string& product);
void open_purchase_preview_window(const command_registration::CommandContext& context, const std::string& store,
                                  const nlohmann::json& rows, const std::string& supplier);

// Runs another command's body for a job, on this thread, with `args` read by that command's table
// entry: its compact answer, or its Failure. A body not built yet answers its pending text.
std::string call_command_body(const command_registration::CommandContext& context, std::string_view command,
                              const nlohmann::json& args);

}  // namespace vexul::desktop_catalog
