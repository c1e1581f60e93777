#include "support/json_compact.h"

#include "support/byte_words.h"
#include "support/failure.h"
#include "support/json_text.h"
#include "support/json_writer.h"

#include <array>
#include <charconv>

namespace vexul::json_compact {

namespace {

using json_writer::utf8_sequence;

// The escape the dump writes for an ASCII byte, or none.
std::string_view short_escape(unsigned char c) {
  switch (c) {
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\f': return "\\f";
    case '\r': return "\\r";
    case '"': return "\\\"";
    case '\\': return "\\\\";
    default: return {};
  }
}

constexpr char hex_digits[] = "0123456789abcdef";

// The ASCII bytes a string holds as they stand: not a control byte, a quote or a backslash.
constexpr auto plain_ascii = [] {
  std::array<bool, 256> plain{};
  for (int c = 0; c < 256; ++c) plain[c] = byte_words::plain_json_byte(static_cast<unsigned char>(c));
  return plain;
}();

// Whether `a` comes before `b` in byte order: most neighbouring keys differ in their first byte.
bool before(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty() && a[0] != b[0])
    return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
  return a.compare(b) < 0;
}

// Reads a compact-form text; `at` moves past what was read. Nesting stops well before the
// readers' budget, so a text deeper than that is left to the readers.
class CompactForm {
 public:
  using Members = std::vector<FoundMember>;
  explicit CompactForm(std::string_view text, Members* top_members = nullptr)
      : text_(text), top_members_(top_members) {}

  bool whole() { return value(0) && at_ == text_.size(); }

 private:
  static constexpr int max_depth = json_text::nesting_budget / 2;

  bool next_is(char c) const { return at_ < text_.size() && text_[at_] == c; }

  bool value(int depth) {
    if (at_ >= text_.size()) return false;
    switch (text_[at_]) {
      case '{': return object(depth + 1);
      case '[': return array(depth + 1);
      case '"': return string(nullptr);
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return integer();
    }
  }

  bool literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // An integer as the dump writes it: no fraction, exponent or "-0", few enough digits that it
  // is read back as the same 64-bit integer.
  bool integer() {
    const std::size_t start = at_;
    if (next_is('-')) ++at_;
    const std::size_t digits = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    const std::size_t count = at_ - digits;
    if (count == 0 || count > 18) return false;
    if (text_[digits] == '0' && (count > 1 || digits > start)) return false;
    return !(next_is('.') || next_is('e') || next_is('E'));
  }

  // A string holding only what the dump writes as it stands, or the escapes it writes. A key
  // (`key` set) takes no escape at all, so its bytes are the key the members are ordered by.
  bool string(std::string_view* key) {
    const std::size_t start = ++at_;
    while (at_ < text_.size()) {
      if (byte_words::word_fits(text_, at_)) {
        // Straight to the first byte of the word that is not plain ASCII.
        const std::uint64_t marks = byte_words::escape_or_high_bytes(byte_words::word_at(text_, at_));
        if (marks == 0) {
          at_ += 8;
          continue;
        }
        at_ += byte_words::first_marked(marks);
      } else {
        while (at_ < text_.size() && plain_ascii[static_cast<unsigned char>(text_[at_])]) ++at_;
        if (at_ == text_.size()) break;
      }
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        if (key) *key = text_.substr(start, at_ - start);
        ++at_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (key || !escape()) return false;
      } else if (c >= 0x80) {
        const std::size_t length = utf8_sequence(text_, at_);
        if (length == 0) return false;
        at_ += length;
      } else {
        ++at_;
      }
    }
    return false;
  }

  bool escape() {
    if (at_ + 1 >= text_.size()) return false;
    const char c = text_[at_ + 1];
    if (c == '"' || c == '\\' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't') {
      at_ += 2;
      return true;
    }
    // \u00XX, lower-case, only for the control bytes without a short escape.
    if (c != 'u' || at_ + 6 > text_.size() || text_.substr(at_ + 2, 2) != "00") return false;
    const char high = text_[at_ + 4];
    const char low = text_[at_ + 5];
    if (high != '0' && high != '1') return false;
    const char* digit = std::char_traits<char>::find(hex_digits, 16, low);
    if (!digit) return false;
    const auto byte = static_cast<unsigned char>((high - '0') * 16 + (digit - hex_digits));
    if (!short_escape(byte).empty()) return false;
    at_ += 6;
    return true;
  }

  bool object(int depth) {
    if (depth > max_depth) return false;
    ++at_;
    if (next_is('}')) return ++at_, true;
    std::string_view previous;
    for (bool first = true;; first = false) {
      std::string_view key;
      if (!next_is('"') || !string(&key)) return false;
      // The dump writes members in byte order of their keys, each once.
      if (!first && !before(previous, key)) return false;
      previous = key;
      if (!next_is(':')) return false;
      const std::size_t start = ++at_;
      if (!value(depth)) return false;
      if (depth <= 2 && top_members_) top_members_->push_back({key, text_.substr(start, at_ - start), depth == 2});
      if (next_is('}')) return ++at_, true;
      if (!next_is(',')) return false;
      ++at_;
    }
  }

  bool array(int depth) {
    if (depth > max_depth) return false;
    ++at_;
    if (next_is(']')) return ++at_, true;
    for (;;) {
      if (!value(depth)) return false;
      if (next_is(']')) return ++at_, true;
      if (!next_is(',')) return false;
      ++at_;
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
  Members* top_members_ = nullptr;
};

}  // namespace

void append_string(std::string& out, std::string_view text) { json_writer::append_string(out, text); }

void append(std::string& out, const nlohmann::json& value) {
  out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void append_integer(std::string& out, std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

bool is_compact_form(std::string_view text) { return CompactForm(text).whole(); }

bool is_compact_form(std::string_view text, std::vector<FoundMember>& members) {
  members.clear();
  return CompactForm(text, &members).whole();
}

bool append_stored(std::string& out, std::string_view text) {
  if (is_compact_form(text)) {
    out += text;
    return true;
  }
  try {
    append(out, json_text::parse(text));
    return true;
  } catch (const Failure&) {
    return false;
  }
}

}  // namespace vexul::json_compact
