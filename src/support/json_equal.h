#pragma once

// Equality of JSON values where the system compares content (replayed operations, "same
// content" checks): type-strict, so 2 and 2.0 differ; integers compare by value whatever sign
// class the reader gave them. Walks without recursion, so any depth is safe.

#include <nlohmann/json.hpp>

namespace vexul::json_equal {

// How an object member present on one side only compares.
enum class Missing {
  differs,         // the objects differ
  counts_as_null,  // it equals a null member on the other side (and a missing one)
};

bool same_json(const nlohmann::json& a, const nlohmann::json& b, Missing missing = Missing::differs);

}  // namespace vexul::json_equal
