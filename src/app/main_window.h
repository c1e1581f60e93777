#pragma once

// The main window, built from the configuration's window entry labelled "main".

#include "desktop/desktop.h"

namespace vexul::main_window {

inline constexpr std::string_view missing_main_window = "Configuração da janela principal ausente";

// Creates the main window with its four hooks and the "Catálogo local" menu entry, logging the two
// setup lines around it. Throws Failure when the configuration has no "main" entry.
desktop::Window create_main_window(desktop::Application& app);

}  // namespace vexul::main_window
