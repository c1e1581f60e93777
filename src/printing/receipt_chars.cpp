/*
 * Turns UTF-8 into code points and back, so that trimming, collapsing and counting work on
 * characters instead of bytes. The text versions decode first and apply their rule to the code
 * points. Bad input is not refused but replaced, so encoding a decoded text may not give back the
 * original bytes.
 */
#include "printing/receipt_chars.h"

#include "support/text.h"

namespace vexul::receipt_chars {

std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    } else if ((b0 & 0xE0) == 0xC0) {
      // The lead byte gives cp its top bits. min is the smallest value that needs this length; a
      // lower result is an overlong form and is replaced below.
      extra = 1, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      extra = 2, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      extra = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    bool ok = i + extra < text.size();
    if (ok) {
      for (std::size_t k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) {
          ok = false;
          break;
        }
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
      }
    }
    if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(0xFFFD);
      // Only the lead byte is passed over, so the bytes after it are examined afresh: C0 80 gives
      // two U+FFFD.
      ++i;
      continue;
    }
    out.push_back(cp);
    i += extra + 1;
  }
  return out;
}

std::string encode(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) text::push_utf8(out, c);
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::u32string trim_end(std::u32string_view chars) {
  std::size_t end = chars.size();
  while (end > 0 && is_white_space(chars[end - 1])) --end;
  return std::u32string(chars.substr(0, end));
}

std::u32string trim(std::u32string_view chars) {
  std::size_t begin = 0;
  while (begin < chars.size() && is_white_space(chars[begin])) ++begin;
  return trim_end(chars.substr(begin));
}

std::string trim(std::string_view text) { return encode(trim(decode(text))); }

std::string collapse(std::string_view text) {
  std::u32string out;
  bool gap = false;
  for (char32_t c : decode(text)) {
    if (is_white_space(c)) {
      // A gap is only remembered, and written when another character follows, so spaces at either
      // end vanish: "  a   b " becomes "a b".
      gap = !out.empty();
      continue;
    }
    if (gap) out.push_back(U' ');
    gap = false;
    out.push_back(c);
  }
  return encode(out);
}

std::size_t count(std::string_view text) { return decode(text).size(); }

}  // namespace vexul::receipt_chars
