#pragma once

// The characters of receipt text: UTF-8 decoded to code points and back, the Unicode White_Space
// set, and trimming and collapsing by it. Receipt widths count code points, so every layout rule
// works on these sequences. Bytes that are not UTF-8 read as U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>

namespace vexul::receipt_chars {

std::u32string decode(std::string_view text);
std::string encode(std::u32string_view chars);

// The Unicode White_Space characters (tab to carriage return, space, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t c);
// Below U+0020 or from U+007F to U+009F.
bool is_control(char32_t c);

std::u32string trim(std::u32string_view chars);
std::u32string trim_end(std::u32string_view chars);
std::string trim(std::string_view text);
// Runs of white space become one space; both ends trimmed.
std::string collapse(std::string_view text);

std::size_t count(std::string_view text);

}  // namespace vexul::receipt_chars
