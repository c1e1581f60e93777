#pragma once

// The application context built once per process from the compiled-in configuration and the
// embedded interface; the assembly step hands it to the desktop framework.

#include "config/app_config.h"
#include "config/embedded_assets.h"
#include "config/permission_set.h"

#include <string>
#include <vector>

namespace vexul::generated_context {

struct Context {
  std::string identifier;
  std::string product_name;
  std::string version;
  std::vector<app_config::WindowDefinition> windows;
  std::vector<std::string> capabilities;
  std::string csp;  // what packaged HTML pages are served with
  std::vector<std::string> script_hashes;
  nlohmann::json updater;
  const embedded_assets::AssetTable* assets = nullptr;
  const permission_set::PermissionSet* permissions = nullptr;  // compiled while the context is built
};

// Both modes build the same value; they differ only in who asks.
Context generated_context_for_run();
Context generated_context_for_verification();

}  // namespace vexul::generated_context
