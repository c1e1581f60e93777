#include "support/json_read.h"

namespace vexul::json_read {

std::string compact_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace vexul::json_read
