#pragma once

// A recorded plan read as text, without building it: the ranges of its members and of its rows'
// elements. The text is valid JSON (a begun plan's text always is); anything else is "Plano
// inválido".

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexul::catalog_import {

using Span = std::pair<std::size_t, std::size_t>;  // begin, end

// Each member of the object `text` holds, in the order written: its key, decoded, and the range of
// its value.
std::vector<std::pair<std::string, Span>> object_members(std::string_view text);

// The ranges of the elements of the array at `array` in `text`.
std::vector<Span> array_elements(std::string_view text, Span array);

// The ranges of the elements of the plan's `rows` (the last member of that name, as the JSON reader
// keeps it).
std::vector<Span> plan_row_spans(std::string_view text);

}  // namespace vexul::catalog_import
