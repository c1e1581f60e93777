#pragma once

// The vexul-catalog scheme. Until the catalog page exists every path is answered as not found.

#include "desktop/desktop.h"

namespace vexul::catalog_scheme {

desktop::SchemeResponse catalog_scheme_handler(const desktop::SchemeRequest& request);

}  // namespace vexul::catalog_scheme
