#include "app/catalog_scheme.h"

namespace vexul::catalog_scheme {

desktop::SchemeResponse catalog_scheme_handler(const desktop::SchemeRequest&) {
  return desktop::SchemeResponse{404, "text/plain", {}, "Not Found"};
}

}  // namespace vexul::catalog_scheme
