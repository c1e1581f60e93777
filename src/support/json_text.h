#pragma once

// The text entry of the readers. nlohmann's SAX parser does the scanning; on top of it this
// keeps what a record read straight from text needs and a parsed value loses: members in the
// order written, repeated keys, the byte position of every value, and a nesting budget.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/json_messages.h"

namespace vexul::json_text {

// Brackets and braces a reader may hold open at once is one less than this.
inline constexpr int nesting_budget = 128;

struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
};

// Line (from 1) and column (bytes since the line began) after `offset` bytes of `text`.
Position position_of(std::string_view text, std::size_t offset);

// `message` followed by " at line {line} column {column}".
std::string with_position(std::string_view message, std::string_view text, std::size_t offset);

// One JSON value from the whole text as a generic value: space, tab, line feed and carriage
// return may surround it, repeated keys keep the last, -0 is the floating-point number -0.0 (as
// for every number the readers meet), nesting at the budget is refused.
// Throws json_messages::ReadError whose message ends with the position.
nlohmann::json parse(std::string_view text);

// As parse, without the nesting budget: for a message whose values a reader bounds later (a
// command call and its arguments). Building and freeing the value take heap, never stack, at
// any depth; copying or writing it out recurses, so bound it before doing either.
nlohmann::json parse_unbounded(std::string_view text);

// Whether a call message's argument stays as its text: the command (the message's "cmd" written
// before its "args") and the argument's key.
using KeepText = std::function<bool(std::string_view command, std::string_view key)>;

// As parse_unbounded, for a command call message {"cmd": ..., "args": {...}}: an argument that is
// an object or an array, and that `keep` names, is not built but kept as its text (the exact bytes
// of the message), in a binary value, which no parsed text can hold. A message whose final "cmd" is
// not the one its kept arguments were named for gets them built after all. Syntax is checked as
// parse_unbounded checks it, bytes of kept values included.
nlohmann::json parse_message(std::string_view text, const KeepText& keep);

// The text a kept argument holds.
std::string_view kept_text(const nlohmann::json& value);

// Whether the JSON text opens nesting_budget or more arrays and objects inside each other.
bool text_reaches_budget(std::string_view text);

class TextNode;

// A text parsed into values that remember their order and place. Values under keys that a
// reader skips are kept flat (no recursion builds, walks or frees them).
class TextDocument {
 public:
  explicit TextDocument(std::string_view text);  // throws ReadError on malformed text

  TextNode root() const;
  std::string_view text() const { return text_; }

  struct Value {
    json_messages::NodeType type = json_messages::NodeType::null;
    bool boolean = false;
    std::int64_t integer = 0;
    std::uint64_t unsigned_integer = 0;
    double floating = 0;
    std::string string;       // string value
    std::string key;          // member key, when the parent is an object
    std::size_t key_end = 0;  // offset just after the key
    std::size_t begin = 0;    // offset after the scalar, or after the opening bracket
    std::size_t end = 0;      // offset after the scalar, or after the closing bracket
    std::vector<std::uint32_t> children;
  };

  const Value& value(std::uint32_t index) const { return values_[index]; }

  // The budget of one read; records and lists take from it as they open.
  int& budget() const { return budget_; }

 private:
  std::string_view text_;
  std::vector<Value> values_;
  mutable int budget_ = nesting_budget;
};

// One value of a TextDocument, as the record readers see it.
class TextNode {
 public:
  static constexpr bool from_text = true;

  TextNode(const TextDocument& document, std::uint32_t index) : document_(&document), index_(index) {}

  json_messages::NodeType type() const { return value().type; }
  bool boolean() const { return value().boolean; }
  std::int64_t integer() const { return value().integer; }
  std::uint64_t unsigned_integer() const { return value().unsigned_integer; }
  double floating() const { return value().floating; }
  const std::string& string() const { return value().string; }
  std::size_t size() const { return value().children.size(); }
  TextNode element(std::size_t i) const { return {*document_, value().children[i]}; }
  std::string describe() const;

  // Members in the order written, repeated keys included: f(key, value, member).
  template <class F>
  void for_each_member(F&& f) const {
    for (const auto child : value().children) {
      const TextNode node(*document_, child);
      f(std::string_view(document_->value(child).key), node, node);
    }
  }

  // Converts the value (charged against the budget) for a free JSON field.
  nlohmann::json to_json() const;

  // Takes one level of the budget for a record or list opened at this value.
  void enter() const;
  void leave() const { ++document_->budget(); }

  [[noreturn]] void fail(std::string_view message) const;         // at the value
  [[noreturn]] void fail_at_key(std::string_view message) const;  // at this member's key
  [[noreturn]] void fail_at_end(std::string_view message) const;  // after the closing bracket
  // A record array with more elements than fields: the first surplus element is refused.
  [[noreturn]] void fail_surplus(std::size_t fields) const;

 private:
  const TextDocument::Value& value() const { return document_->value(index_); }
  [[noreturn]] void fail_at_offset(std::string_view message, std::size_t offset) const;

  const TextDocument* document_;
  std::uint32_t index_;
};

}  // namespace vexul::json_text
