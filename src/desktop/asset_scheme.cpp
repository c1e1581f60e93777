/*
 * Looks a request's path up in the context's asset table and answers with the stored bytes, or a
 * plain 404.
 */
#include "desktop/desktop.h"

namespace vexul::desktop {

SchemeResponse serve_packaged_asset(const generated_context::Context& context, const SchemeRequest& request) {
  SchemeResponse response;
  const std::string key = embedded_assets::asset_key(request.path);
  std::optional<std::string> bytes;
  // "/" names no file: the table has no index fallback.
  if (context.assets && key != "/") bytes = context.assets->get(key);
  // Tests presence, not size: an asset stored empty still answers 200.
  if (!bytes) {
    response.status = 404;
    response.content_type = "text/plain";
    response.body = "Not Found";
    return response;
  }
  response.status = 200;
  response.content_type = std::string(embedded_assets::content_type(key));
  // Exact match: a type with a charset suffix would go out without the policy.
  if (response.content_type == "text/html") response.headers.emplace_back("Content-Security-Policy", context.csp);
  response.body = std::move(*bytes);
  return response;
}

}  // namespace vexul::desktop
