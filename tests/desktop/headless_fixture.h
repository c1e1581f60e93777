/*
 * Builds a ready-to-run application for tests. The context points at a static asset table, the
 * builder turns that context and a headless backend into an application, and start() runs it, so a
 * test can adjust the builder or context first.
 */
#pragma once

// An application on the headless backend over a small in-memory interface.

#include "desktop/headless/headless_backend.h"

#include <memory>

namespace vexul::testing {

// The table is static because the context holds only a pointer to it; a local table would be gone
// once the function returned.
inline generated_context::Context small_context() {
  static const embedded_assets::MemoryAssetTable assets({
      {"/desktop.html", "<!doctype html><html><body><div id=\"root\"></div></body></html>"},
      {"/assets/desktop.js", "console.log(1)"},
      {"/assets/worker.mjs", "self.onmessage = () => {}"},
      {"/assets/desktop.css", "body{}"},
      {"/desktop-package-manifest.json", "{}"},
  });
  generated_context::Context context;
  context.identifier = "br.com.vexul.desktop";
  context.windows = app_config::windows();
  context.csp = "default-src 'self'";
  context.assets = &assets;
  return context;
}

struct Headless {
  explicit Headless(desktop::Builder builder = {}, generated_context::Context context = small_context())
      : backend(std::make_shared<desktop::headless::HeadlessBackend>()), app(builder.build(context, backend)) {}

  // Runs plugins and the setup hook.
  int start() { return app->run(); }

  // Declared before app, whose initialiser passes this backend to build().
  std::shared_ptr<desktop::headless::HeadlessBackend> backend;
  std::shared_ptr<desktop::Application> app;
};

inline constexpr const char* kMainUrl = "app://localhost/desktop.html";

}  // namespace vexul::testing
