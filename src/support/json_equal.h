#pragma once

// Equality of JSON values where the system compares content (replayed operations, "same
// content" checks): type-strict, so 2 and 2.0 differ; integers compare by value whatever sign
// class the reader gave them. Walks without recursion, so any depth is safe.

#include <nlohmann/json.hpp>

namespace vexul::json_equal {

bool same_json(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace vexul::json_equal
