#pragma once

// The vexul-catalog scheme: the catalog window's page, for the window labelled "catalog" only.

#include "desktop/desktop.h"

namespace vexul::catalog_scheme {

// Another window: 403 with no body and no header. The catalog window: "/" and "/catalog.html"
// (the HTML document), "/catalog.js" and "/catalog.css" with 200, `Content-Type` and
// `X-Content-Type-Options: nosniff`; any other path, compared byte for byte, 404 with no body and
// no header. The request body is ignored; no state is kept.
desktop::SchemeResponse catalog_scheme_handler(const desktop::SchemeRequest& request);

}  // namespace vexul::catalog_scheme
