/*
 * Turns UTF-8 text into the exact forms that searching, trimming, upper-casing and hashing need.
 * The search form is built in layers: fold_search_text decodes and lower-cases,
 * push_folded_search_char strips accents, and push_utf8 encodes whatever the fold table leaves
 * alone. ICU decides what is white space and how letters change case, while character counting and
 * cutting look only at UTF-8 lead bytes. The functions keep no shared state; AddressLines alone
 * remembers a position between calls.
 */
#include "support/text.h"

#include "support/sha256.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace vexul::text {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Lower-cased Latin-1 letters U+00E0..U+00FC and their search letter; 0 keeps the character.
constexpr char kFoldTable[29] = {'a', 'a', 'a', 'a', 'a', 'a', 0,   'c', 'e', 'e', 'e', 'e', 'i', 'i', 'i',
                                 'i', 0,   'n', 'o', 'o', 'o', 'o', 'o', 0,   0,   'u', 'u', 'u', 'u'};

}  // namespace

// The thresholds are the largest values that fit 7, 11 and 16 payload bits. U+00E9 takes the
// second branch: 0xC0 | 3 gives C3 and 0x80 | 0x29 gives A9. The value is not checked, so the
// caller passes a Unicode scalar value.
void push_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string sha256_hex_text(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  const auto digest = hash.finish();
  std::string out;
  out.reserve(2 * digest.size());
  push_lower_hex(out, std::span<const std::uint8_t>(digest));
  return out;
}

void push_lower_hex(std::string& out, std::span<const std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) {
    out.push_back(kHexDigits[b >> 4]);
    out.push_back(kHexDigits[b & 0x0F]);
  }
}

void push_lower_hex(std::string& out, std::string_view bytes) {
  push_lower_hex(out, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Expects lower case: U+00C9 lies outside the table's range and would keep its accent. Dropping
// combining marks makes "e" followed by U+0301 fold to the same "e" as the single character
// U+00E9.
void push_folded_search_char(std::string& out, char32_t c) {
  if (c >= 0xE0 && c <= 0xFC) {
    // U+00E7 gives index 7 and so 'c'. U+00E6 gives index 6, whose 0 fails the test, and control
    // falls out of the branch to push_utf8, which keeps the letter.
    if (char folded = kFoldTable[c - 0xE0]) {
      out.push_back(folded);
      return;
    }
  } else if (c >= 0x300 && c <= 0x36F) {
    return;  // combining diacritical mark: the base letter already stands for it
  }
  push_utf8(out, c);
}

void fold_search_text(std::string_view text, std::string& out) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    std::uint8_t lead = bytes[i];
    if (lead < 0x80) {
      // ASCII fast path: one byte in, one byte out.
      out.push_back(static_cast<char>(lead >= 'A' && lead <= 'Z' ? lead + 32 : lead));
      ++i;
      continue;
    }
    UChar32 cp;
    // Advances i past malformed bytes too, reporting them as a negative cp, so the loop moves
    // forward on bad input.
    U8_NEXT(bytes, i, length, cp);
    if (cp < 0) {
      push_utf8(out, 0xFFFD);  // invalid UTF-8 cannot reach here from SQLite text, but stay total
      continue;
    }
    // Full lower-case mapping of the single character (no context), which may yield up to three
    // characters, e.g. U+0130 -> i U+0307.
    UChar source[2];
    int32_t source_length = 0;
    // Writes one unit, or two for a code point above U+FFFF, without a bounds check; source has
    // room for exactly that maximum.
    U16_APPEND_UNSAFE(source, source_length, cp);
    UChar lowered[8];
    UErrorCode status = U_ZERO_ERROR;
    int32_t lowered_length = u_strToLower(lowered, 8, source, source_length, "", &status);
    if (U_FAILURE(status)) {
      push_folded_search_char(out, static_cast<char32_t>(u_tolower(cp)));
      continue;
    }
    // One character may have lowered to several, so each is folded by itself. U+0130 lowers to i
    // and U+0307; the second is a combining mark and is dropped, leaving "i".
    for (int32_t j = 0; j < lowered_length;) {
      UChar32 low;
      U16_NEXT(lowered, j, lowered_length, low);
      push_folded_search_char(out, static_cast<char32_t>(low));
    }
  }
}

std::string fold_search_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  fold_search_text(text, out);
  return out;
}

std::string trim_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 cp;
    U8_NEXT(bytes, next, length, cp);
    // A malformed sequence counts as text, so trimming stops there and keeps its bytes.
    if (cp < 0 || !u_isUWhiteSpace(cp)) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t previous = end;
    UChar32 cp;
    // Bounded by begin, so the backward scan cannot re-enter what the first loop trimmed. For text
    // that is all white space begin already equals length, this loop does not run and the result
    // is empty.
    U8_PREV(bytes, begin, previous, cp);
    if (cp < 0 || !u_isUWhiteSpace(cp)) break;
    end = previous;
  }
  return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

bool is_white_space(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0; }

// Stops at the first malformed sequence or refused character. Empty text gives true, so a caller
// that needs content must test for it separately.
bool every_character(std::string_view text, bool (*keep)(char32_t cp)) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t at = 0; at < length;) {
    UChar32 cp;
    U8_NEXT(bytes, at, length, cp);
    if (cp < 0 || !keep(static_cast<char32_t>(cp))) return false;
  }
  return true;
}

std::size_t count_characters(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) {
    // Continuation bytes have the form 10xxxxxx; counting the others counts characters. C3 A9 adds
    // one, for C3.
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Cuts where character number count + 1 starts, so no character is split. With 61 C3 A9 62 and
    // a count of 2, the third lead byte is at index 3 and the first three bytes are returned. The
    // result is a view into the caller's text and lives no longer than it.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == count) return text.substr(0, i);
  }
  return text;
}

// The position moves before the group is examined, so a group with only empty parts is passed
// over, and calls after the last group keep returning nothing. The parts "A", "" and "10" give "A,
// 10".
std::optional<std::string> AddressLines::next() {
  while (position_ < groups_.size()) {
    const auto& group = groups_[position_++];
    std::string line;
    for (const auto& part : group) {
      if (part.empty()) continue;
      if (!line.empty()) line += ", ";
      line += part;
    }
    if (!line.empty()) return line;
  }
  return std::nullopt;
}

std::vector<std::string> join_address_parts(const std::vector<std::vector<std::string>>& groups) {
  std::vector<std::string> lines;
  AddressLines walker(groups);
  while (auto line = walker.next()) lines.push_back(std::move(*line));
  return lines;
}

namespace {

std::string upper_case(std::string_view word) {
  std::string out;
  // The root locale keeps the result independent of the machine's language settings. The full
  // mapping can lengthen a word: U+00DF becomes "SS".
  icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<int32_t>(word.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace

std::string uppercase_words_except_links(std::string_view text) {
  const std::string trimmed = trim_white_space(text);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(trimmed.data());
  const auto length = static_cast<int32_t>(trimmed.size());
  std::string out;
  out.reserve(trimmed.size());
  int32_t word_start = 0;
  const auto end_word = [&](int32_t word_end) {
    // Two white-space characters in a row, or empty input, leave no word between them.
    if (word_end == word_start) return;
    const std::string_view word(trimmed.data() + word_start, static_cast<std::size_t>(word_end - word_start));
    if (word.find("://") != std::string_view::npos || word.find('@') != std::string_view::npos) {
      out.append(word);
    } else {
      out.append(upper_case(word));
    }
  };
  for (int32_t position = 0; position < length;) {
    const int32_t start = position;
    UChar32 cp;
    U8_NEXT(bytes, position, length, cp);
    // Malformed bytes do not end a word; they stay in it and go through end_word with the rest.
    if (cp >= 0 && u_isUWhiteSpace(cp)) {
      end_word(start);
      out.append(trimmed, static_cast<std::size_t>(start), static_cast<std::size_t>(position - start));
      word_start = position;
    }
  }
  // The trimmed text does not end in white space, so the last word is still open when the loop
  // finishes.
  end_word(length);
  return out;
}

}  // namespace vexul::text
