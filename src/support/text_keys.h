#pragma once

// Sets and maps keyed by text that are searched with a string_view, without making a string of it.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace vexul::text_keys {

struct Hash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
};

using TextSet = std::unordered_set<std::string, Hash, std::equal_to<>>;
template <class Value>
using TextMap = std::unordered_map<std::string, Value, Hash, std::equal_to<>>;

}  // namespace vexul::text_keys
