/*
 * Leaves all parsing to uuid::parse_any_form, adding no rule of its own.
 */
#include "storage/store_id.h"

#include "support/uuid.h"

namespace vexul::store_id {

std::optional<std::string> parse(std::string_view text) { return uuid::parse_any_form(text); }

}  // namespace vexul::store_id
