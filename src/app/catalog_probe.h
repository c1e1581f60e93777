#pragma once

// Test builds only: the real catalog window, driven as an operator would. With
// VEXUL_TEST_CATALOG_SNAPSHOT=<file> and VEXUL_TEST_CATALOG_PROBE={"store","secret","term","email",
// "password"} the test probe opens the catalog window from the menu once the main page has loaded;
// this probe then signs in on the page (through the relay), presses "Atualizar catálogo", consults
// the saved products with the local code, logs "test: catalog probe {json}" (what the page shows)
// and writes the window as PNG to that file, then scrolled to the end of the page to the same name
// ending in "-lower.png" ("test: catalog snapshot written {file}" / "test: catalog snapshot failed:
// {}"). No secret is written to the log.

#include "desktop/desktop.h"

#include <functional>

namespace vexul::catalog_probe {

#ifdef VEXUL_TEST_BUILD
// Whether the catalog probe was asked for.
bool requested();
// Opens the catalog window, probes it and photographs it, then calls `finish`. Off the main thread.
void probe_catalog_window(desktop::Application& app, std::function<void()> finish);
#endif

}  // namespace vexul::catalog_probe
