/*
 * Decides whether the executable carries its whole interface and whether its identifier and data
 * folder belong together. The asset check goes from the entry page to the manifest and then
 * through each file the manifest lists, and stops at the first one missing. The folder check
 * stands alone and reads only names, so it can run before a folder exists and again on its
 * resolved path.
 */
#include "app/resource_check.h"

#include "app/context_thread.h"
#include "app/startup_log.h"
#include "config/app_config.h"
#include "support/failure.h"

#include <algorithm>
#include <string>
#include <vector>

namespace vexul::resource_check {

using nlohmann::json;
using startup_log::append_startup_log;

// Only the last path component is compared, so a path ending in a slash, whose last component is
// empty, is refused too.
void enforce_environment_isolation(std::string_view identifier, const std::filesystem::path& folder) {
  const std::string last = folder.filename().string();
  if (identifier != app_config::identifier || last != app_config::identifier) {
    throw Failure(std::string(isolation_refused));
  }
}

json check_embedded_resources(const generated_context::Context& context, Depth depth) {
  const auto& assets = *context.assets;
  const bool has_entry = assets.get("desktop.html").has_value();
  append_startup_log(std::string("context: desktop.html embedded=") + (has_entry ? "true" : "false"));
  if (!has_entry) {
    throw Failure("desktop.html ausente dos recursos incorporados; verificar frontendDist e empacotamento");
  }

  auto manifest_text = assets.get("desktop-package-manifest.json");
  if (!manifest_text) throw Failure("Manifesto dos assets ausente; use o gerador de produção");
  json manifest;
  try {
    manifest = json::parse(*manifest_text);
  } catch (const json::exception& e) {
    throw Failure(e.what());
  }
  // The shape is tested before `files` is used, so a manifest that parses but has no such array
  // ends in a Failure and not in a JSON type error.
  if (!manifest.is_object() || !manifest.contains("files") || !manifest["files"].is_array()) {
    throw Failure("Manifesto dos assets inválido");
  }
  const auto& files = manifest["files"];
  // The keys name what is there without decompressing anything.
  std::vector<std::string> keys = assets.keys();
  // The binary search below needs the keys sorted.
  std::sort(keys.begin(), keys.end());
  for (const auto& entry : files) {
    if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string()) {
      throw Failure("Caminho de asset inválido");
    }
    const auto& path = entry["path"].get_ref<const std::string&>();
    // `asset_key` puts the manifest's path into the form the keys have. The deeper check asks for
    // the content itself, so a listed name alone does not satisfy it.
    const bool there = depth == Depth::present
                           ? std::binary_search(keys.begin(), keys.end(), embedded_assets::asset_key(path))
                           : assets.get(path).has_value();
    if (!there) throw Failure("Asset listado no manifesto ausente do executável: " + path);
  }
  append_startup_log("context: " + std::to_string(files.size()) + " packaged files present");

  // The folder is made up from the context's own identifier and is not touched on disk; what this
  // really compares is that identifier with the configured one.
  enforce_environment_isolation(context.identifier, std::filesystem::path("verification") / context.identifier);

  return json{{"identifier", context.identifier},
              {"resources_verified", true},
              {"storage_identity_verified", true},
              {"storage_opened", false},
              {"webview_created", false}};
}

json verify_packaged_resources() {
  return check_embedded_resources(context_thread::build_context(generated_context::generated_context_for_verification),
                                  Depth::decodable);
}

}  // namespace vexul::resource_check
