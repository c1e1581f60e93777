#include "support/json_compact_value.h"

#include "support/byte_words.h"
#include "support/json_compact.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace vexul::json_compact {

namespace {

// Past the string whose opening quote is at `at`: the next quote not escaped ends it. Looked for
// eight bytes at a time: most strings are short, where a call to find each byte costs more.
std::size_t past_string(std::string_view text, std::size_t at) {
  std::size_t i = at + 1;
  for (;;) {
    if (byte_words::word_fits(text, i)) {
      const std::uint64_t marks = byte_words::quote_or_backslash_bytes(byte_words::word_at(text, i));
      if (marks == 0) {
        i += 8;
        continue;
      }
      i += byte_words::first_marked(marks);
    } else {
      // A text in compact form closes every string: a quote comes before its end.
      while (text[i] != '"' && text[i] != '\\') ++i;
    }
    if (text[i] == '"') return i + 1;
    i += 2;  // the backslash and the byte it escapes
  }
}

// Past the value that starts at `at`.
std::size_t past_value(std::string_view text, std::size_t at) {
  const char first = text[at];
  if (first == '"') return past_string(text, at);
  if (first != '{' && first != '[') {
    while (at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != ']') ++at;
    return at;
  }
  int depth = 0;
  for (;;) {
    const char c = text[at];
    if (c == '"') {
      at = past_string(text, at);
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return at + 1;
    }
    ++at;
  }
}

int hex_value(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

}  // namespace

std::optional<CompactValue> CompactValue::read(std::string_view text) {
  if (!is_compact_form(text)) return std::nullopt;
  return CompactValue(text);
}

std::optional<CompactValue> CompactValue::read(std::string_view text, std::vector<Member>& members,
                                               std::vector<Member>& nested) {
  thread_local std::vector<FoundMember> found;
  members.clear();
  nested.clear();
  if (!is_compact_form(text, found)) return std::nullopt;
  std::size_t begin = 0;
  for (const FoundMember& f : found) {
    if (f.nested) {
      nested.push_back({f.key, CompactValue(f.value)});
      continue;
    }
    // The members listed since the last top-level one are those of this one's value.
    const std::size_t end = CompactValue(f.value).is_object() ? nested.size() : begin;
    members.push_back({f.key, CompactValue(f.value), begin, end});
    begin = nested.size();
  }
  return CompactValue(text);
}

CompactValue::Kind CompactValue::kind() const {
  if (text_.empty()) return Kind::absent;
  switch (text_[0]) {
    case '{': return Kind::object;
    case '[': return Kind::array;
    case '"': return Kind::string;
    case 'n': return Kind::null;
    case 't':
    case 'f': return Kind::boolean;
    default: return Kind::integer;
  }
}

bool CompactValue::next_member(std::size_t& at, std::string_view& key, CompactValue& value) const {
  if (text_[at] == '}') return false;
  // Keys hold no escapes in compact form: their bytes are the key.
  const std::size_t key_end = past_string(text_, at);
  key = text_.substr(at + 1, key_end - at - 2);
  const std::size_t value_end = past_value(text_, key_end + 1);
  value = CompactValue(text_.substr(key_end + 1, value_end - key_end - 1));
  at = text_[value_end] == ',' ? value_end + 1 : value_end;
  return true;
}

CompactValue CompactValue::member(std::string_view wanted) const {
  if (!is_object()) return {};
  std::size_t at = 1;
  std::string_view key;
  CompactValue value;
  while (next_member(at, key, value)) {
    const int order = key.compare(wanted);
    if (order == 0) return value;
    if (order > 0) break;  // members come in byte order of their keys
  }
  return {};
}

std::vector<CompactValue::Member> CompactValue::members() const {
  std::vector<Member> list;
  list.reserve(16);
  all_members([&](std::string_view key, CompactValue value) {
    list.push_back({key, value});
    return true;
  });
  return list;
}

std::vector<CompactValue> CompactValue::elements() const {
  std::vector<CompactValue> list;
  if (kind() != Kind::array) return list;
  for (std::size_t at = 1; text_[at] != ']';) {
    const std::size_t end = past_value(text_, at);
    list.push_back(CompactValue(text_.substr(at, end - at)));
    at = text_[end] == ',' ? end + 1 : end;
  }
  return list;
}

CompactValue CompactValue::member_of(std::span<const Member> members, std::string_view key) {
  const auto found = std::lower_bound(members.begin(), members.end(), key,
                                      [](const Member& m, std::string_view wanted) { return m.key < wanted; });
  return found != members.end() && found->key == key ? found->value : CompactValue();
}

std::string_view CompactValue::string_as_written() const {
  return is_string() ? text_.substr(1, text_.size() - 2) : std::string_view();
}

bool CompactValue::string_has_escapes() const { return string_as_written().find('\\') != std::string_view::npos; }

std::string CompactValue::string() const {
  const std::string_view written = string_as_written();
  std::string out;
  out.reserve(written.size());
  for (std::size_t at = 0; at < written.size();) {
    const std::size_t escape = written.find('\\', at);
    if (escape == std::string_view::npos) {
      out.append(written.substr(at));
      break;
    }
    out.append(written.substr(at, escape - at));
    // The dump's escapes only: the short ones and \u00XX for the other control bytes.
    switch (const char c = written[escape + 1]) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u':
        out += static_cast<char>(hex_value(written[escape + 4]) * 16 + hex_value(written[escape + 5]));
        at = escape + 6;
        continue;
      default: out += c; break;
    }
    at = escape + 2;
  }
  return out;
}

bool CompactValue::string_is(std::string_view text) const {
  if (!is_string()) return false;
  if (!string_has_escapes()) return string_as_written() == text;
  return string() == text;
}

std::optional<std::int64_t> CompactValue::integer() const {
  if (kind() != Kind::integer) return std::nullopt;
  std::int64_t value = 0;
  // Compact form holds at most eighteen digits: every one fits.
  std::from_chars(text_.data(), text_.data() + text_.size(), value);
  return value;
}

nlohmann::json CompactValue::to_json() const { return present() ? nlohmann::json::parse(text_) : nlohmann::json(); }

}  // namespace vexul::json_compact
