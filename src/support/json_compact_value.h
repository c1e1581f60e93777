#pragma once

// A JSON value read in place from a text in compact form (json_compact::is_compact_form): members
// are found by scanning the text, nothing is built or copied, and a string is decoded only when
// asked for. Such a text holds no repeated member, no fraction and only the escapes the dump
// writes, so what is read here is exactly what nlohmann reads from it. Values are views into the
// caller's text, which must outlive them.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::json_compact {

class CompactValue {
 public:
  enum class Kind { absent, null, boolean, integer, string, array, object };

  // The whole text as a value; none when it is not in compact form.
  static std::optional<CompactValue> read(std::string_view text);
  struct Member;
  // The same, with the members of a top-level object (as members() lists them) found on the way,
  // and in `nested` those of each of their values that is an object: members[i].nested_begin to
  // nested_end for member i.
  static std::optional<CompactValue> read(std::string_view text, std::vector<Member>& members,
                                          std::vector<Member>& nested);

  CompactValue() = default;  // an absent member

  Kind kind() const;
  bool present() const { return !text_.empty(); }
  bool is_object() const { return kind() == Kind::object; }
  bool is_string() const { return kind() == Kind::string; }
  // The value as it stands in the text; empty when absent.
  std::string_view text() const { return text_; }

  // The member `key` of an object; absent for any other value or a key it lacks.
  CompactValue member(std::string_view key) const;

  // A string's bytes between its quotes, escapes as written.
  std::string_view string_as_written() const;
  bool string_has_escapes() const;
  // A string's text, its escapes decoded; empty for any other value.
  std::string string() const;
  // Whether the value is a string of exactly `text`.
  bool string_is(std::string_view text) const;

  std::optional<std::int64_t> integer() const;

  // f(key, value) for the members of an object in the text's (byte) order of the keys, while f
  // answers true; whether it answered true for every one.
  template <class F>
  bool all_members(F&& f) const {
    if (!is_object()) return true;
    std::size_t at = 1;
    std::string_view key;
    CompactValue value;
    while (next_member(at, key, value)) {
      if (!f(key, value)) return false;
    }
    return true;
  }

  // The members of an object in byte order of their keys (none for any other value): for a
  // reader that looks up many members of one object, each found by a binary search.
  std::vector<Member> members() const;
  static CompactValue member_of(std::span<const Member> members, std::string_view key);

  // The elements of an array (none for any other value).
  std::vector<CompactValue> elements() const;

  // The value parsed as nlohmann parses it; null when absent.
  nlohmann::json to_json() const;

 private:
  explicit CompactValue(std::string_view text) : text_(text) {}
  bool next_member(std::size_t& at, std::string_view& key, CompactValue& value) const;

  std::string_view text_;
};

struct CompactValue::Member {
  std::string_view key;
  CompactValue value;
  std::size_t nested_begin = 0;  // see read
  std::size_t nested_end = 0;
};

}  // namespace vexul::json_compact
