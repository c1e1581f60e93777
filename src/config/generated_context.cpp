/*
 * Gathers configuration, assets and permissions into one `Context`, anew on each call. Plain
 * settings are copied, while assets and permissions are pointers to shared statics.
 */
#include "config/generated_context.h"

namespace vexul::generated_context {

namespace {

Context build() {
  Context context;
  context.identifier = std::string(app_config::identifier);
  context.product_name = std::string(app_config::product_name);
  context.version = std::string(app_config::version);
  context.windows = app_config::windows();
  context.capabilities = app_config::capabilities();
  context.script_hashes = embedded_assets::packaged_script_hashes();
  // Needs the hashes assigned just above; taken earlier, the policy would be made from an empty
  // list.
  context.csp = app_config::served_page_csp(context.script_hashes);
  context.updater = app_config::updater_plugin_config();
  context.assets = &embedded_assets::packaged_assets();
  context.permissions = &permission_set::embedded();
  return context;
}

}  // namespace

Context generated_context_for_run() { return build(); }
Context generated_context_for_verification() { return build(); }

}  // namespace vexul::generated_context
