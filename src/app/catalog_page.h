#pragma once

// The catalog window's page as the executable carries it: an HTML document, its style sheet and
// its script, fixed UTF-8 texts embedded at build time from src/app/catalog_page/.

#include <string_view>

namespace vexul::catalog_page {

extern const std::string_view html;
extern const std::string_view css;
extern const std::string_view script;

}  // namespace vexul::catalog_page
