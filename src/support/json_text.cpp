#include "support/json_text.h"

#include <iterator>
#include <optional>

namespace vexul::json_text {

using json_messages::NodeType;
using json_messages::ReadError;
using Json = nlohmann::json;

Position position_of(std::string_view text, std::size_t offset) {
  if (offset > text.size()) offset = text.size();
  Position position;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++position.line;
      line_start = i + 1;
    }
  }
  position.column = offset - line_start;
  return position;
}

std::string with_position(std::string_view message, std::string_view text, std::size_t offset) {
  const auto position = position_of(text, offset);
  return std::string(message) + " at line " + std::to_string(position.line) + " column " +
         std::to_string(position.column);
}

namespace {

// Hands the text to nlohmann one byte at a time and remembers how far the scanner has read,
// which is the place a value ends when the parser reports it.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* base, const char* at, std::size_t* consumed)
      : base_(base), at_(at), consumed_(consumed) {}

  reference operator*() const {
    *consumed_ = static_cast<std::size_t>(at_ - base_) + 1;
    return *at_;
  }
  CountingIterator& operator++() {
    ++at_;
    return *this;
  }
  CountingIterator operator++(int) {
    auto copy = *this;
    ++at_;
    return copy;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }
  bool operator!=(const CountingIterator& other) const { return at_ != other.at_; }

 private:
  const char* base_;
  const char* at_;
  std::size_t* consumed_;
};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The last byte before `offset` that is not JSON whitespace, skipping the token just read.
char previous_significant(std::string_view text, std::size_t token_end, std::size_t token_length) {
  std::size_t i = token_end >= token_length ? token_end - token_length : 0;
  while (i > 0) {
    const char c = text[i - 1];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
    --i;
  }
  return '\0';
}

// What the parser had just done when it stopped: decides between the EOF messages and tells a
// second value after a complete one.
enum class LastEvent { none, opened_object, opened_array, other, root_complete };

// nlohmann's syntax messages, put in the words of the readers' family.
std::string syntax_message(std::string_view what, std::string_view last_token, std::string_view text,
                           std::size_t position, LastEvent last_event) {
  const char last = last_token.empty() ? '\0' : last_token.back();
  if (last_event == LastEvent::root_complete || contains(what, "; expected end of input"))
    return std::string(json_messages::trailing_characters);
  if (contains(what, "empty input")) return "EOF while parsing a value";
  if (contains(what, "missing closing quote")) return "EOF while parsing a string";
  if (contains(what, "invalid string: control character"))
    return "control character (\\u0000-\\u001F) found while parsing a string";
  if (contains(what, "ill-formed UTF-8")) return "invalid unicode code point";
  if (contains(what, "invalid string")) return "invalid escape";
  if (contains(what, "invalid number")) return "invalid number";
  if (contains(what, "number overflow")) return "number out of range";
  if (contains(what, "invalid literal") || contains(what, "invalid BOM")) return "expected value";
  if (contains(what, "unexpected end of input")) {
    if (last_event == LastEvent::opened_array || contains(what, "while parsing array"))
      return "EOF while parsing a list";
    if (last_event == LastEvent::opened_object || contains(what, "while parsing object"))
      return "EOF while parsing an object";
    return "EOF while parsing a value";
  }
  if (contains(what, "while parsing object key")) return last == '}' ? "trailing comma" : "key must be a string";
  if (contains(what, "while parsing object separator")) return "expected `:`";
  if (contains(what, "while parsing object -")) return "expected `,` or `}`";
  if (contains(what, "while parsing array")) return "expected `,` or `]`";
  if (last == ']' && previous_significant(text, position, 1) == ',') return "trailing comma";
  return "expected value";
}

// Whether the integer 0 that the scanner just reported was written "-0". The scanner has read
// one byte past the number unless the text ended there.
bool negative_zero_at(std::string_view text, std::size_t consumed) {
  std::size_t end = consumed;
  if (end > text.size()) end = text.size();
  if (end > 0 && !(end == text.size() && text[end - 1] == '0')) --end;
  return end >= 2 && text[end - 1] == '0' && text[end - 2] == '-';
}

template <class Handler>
void run_parser(std::string_view text, Handler& handler, std::size_t& consumed) {
  // The scanner would pass over a byte order mark silently; a stored text never starts with one.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
    throw ReadError(with_position("expected value", text, 1));
  }
  const CountingIterator first(text.data(), text.data(), &consumed);
  const CountingIterator last(text.data(), text.data() + text.size(), &consumed);
  Json::sax_parse(first, last, &handler, Json::input_format_t::json, true, false);
  if (handler.error) throw ReadError(*handler.error);
}

// Builds a generic value, refusing a bracket that would use up the nesting budget when bounded.
struct ValueBuilder {
  std::string_view text;
  const std::size_t& consumed;
  bool bounded;
  Json root;
  std::vector<Json*> stack;
  Json* member = nullptr;
  std::optional<std::string> error;
  LastEvent last_event = LastEvent::none;

  Json* place(Json&& value) {
    last_event = LastEvent::other;
    if (stack.empty()) {
      if (!value.is_structured()) last_event = LastEvent::root_complete;
      root = std::move(value);
      return &root;
    }
    if (stack.back()->is_array()) {
      stack.back()->push_back(std::move(value));
      return &stack.back()->back();
    }
    *member = std::move(value);
    return member;
  }
  bool open(Json&& value) {
    if (bounded && stack.size() + 1 >= static_cast<std::size_t>(nesting_budget)) {
      error = with_position(json_messages::recursion_limit_exceeded, text, consumed);
      return false;
    }
    const bool is_object = value.is_object();
    stack.push_back(place(std::move(value)));
    last_event = is_object ? LastEvent::opened_object : LastEvent::opened_array;
    return true;
  }

  bool null() { return place(Json(nullptr)), true; }
  bool boolean(bool v) { return place(Json(v)), true; }
  bool number_integer(Json::number_integer_t v) {
    if (v == 0 && negative_zero_at(text, consumed)) return place(Json(-0.0)), true;
    return place(Json(v)), true;
  }
  bool number_unsigned(Json::number_unsigned_t v) { return place(Json(v)), true; }
  bool number_float(Json::number_float_t v, const std::string&) { return place(Json(v)), true; }
  bool string(std::string& v) { return place(Json(std::move(v))), true; }
  bool binary(Json::binary_t&) { return place(Json(nullptr)), true; }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(std::string& k) {
    // Assigning over an earlier member keeps the last of repeated keys.
    member = &(*stack.back())[k];
    *member = nullptr;
    return true;
  }
  bool close() {
    stack.pop_back();
    last_event = stack.empty() ? LastEvent::root_complete : LastEvent::other;
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t position, const std::string& last_token, const Json::exception& ex) {
    error = with_position(syntax_message(ex.what(), last_token, text, position, last_event), text, position);
    return false;
  }
};

Json parse_value(std::string_view text, bool bounded) {
  std::size_t consumed = 0;
  ValueBuilder builder{text, consumed, bounded, Json(), {}, nullptr, std::nullopt};
  run_parser(text, builder, consumed);
  return std::move(builder.root);
}

}  // namespace

Json parse(std::string_view text) { return parse_value(text, true); }

Json parse_unbounded(std::string_view text) { return parse_value(text, false); }

namespace {

// A ValueBuilder that, inside a kept argument, only follows the brackets to find where it ends.
struct MessageBuilder : ValueBuilder {
  const KeepText& keep;
  std::string root_key;
  std::string argument_key;
  std::optional<std::string> command;
  std::optional<std::string> kept_for;
  std::size_t skipping = 0;  // brackets open inside the kept value
  std::size_t kept_begin = 0;

  MessageBuilder(std::string_view text, const std::size_t& consumed, const KeepText& keep)
      : ValueBuilder{text, consumed, false, Json(), {}, nullptr, std::nullopt}, keep(keep) {}

  bool at_argument() const {
    return stack.size() == 2 && root_key == "args" && stack.back()->is_object() && stack.front()->is_object();
  }
  bool open_kept(bool object) {
    if (skipping == 0) {
      if (!command || !at_argument() || !keep(*command, argument_key)) return false;
      kept_begin = consumed - 1;
    }
    ++skipping;
    last_event = object ? LastEvent::opened_object : LastEvent::opened_array;
    return true;
  }
  bool close_kept() {
    last_event = LastEvent::other;
    if (--skipping > 0) return true;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    place(Json::binary(Json::binary_t::container_type(bytes + kept_begin, bytes + consumed)));
    kept_for = command;
    return true;
  }
  bool scalar() {
    last_event = LastEvent::other;
    return true;
  }

  bool null() { return skipping ? scalar() : ValueBuilder::null(); }
  bool boolean(bool v) { return skipping ? scalar() : ValueBuilder::boolean(v); }
  bool number_integer(Json::number_integer_t v) { return skipping ? scalar() : ValueBuilder::number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return skipping ? scalar() : ValueBuilder::number_unsigned(v); }
  bool number_float(Json::number_float_t v, const std::string& s) {
    return skipping ? scalar() : ValueBuilder::number_float(v, s);
  }
  bool string(std::string& v) {
    if (skipping) return scalar();
    if (stack.size() == 1 && root_key == "cmd") command = v;
    return ValueBuilder::string(v);
  }
  bool binary(Json::binary_t& v) { return skipping ? scalar() : ValueBuilder::binary(v); }
  bool key(std::string& k) {
    if (skipping) return true;
    if (stack.size() == 1) {
      root_key = k;
      // A "cmd" that is not a text names no command.
      if (k == "cmd") command.reset();
    } else if (stack.size() == 2 && root_key == "args") {
      argument_key = k;
    }
    return ValueBuilder::key(k);
  }
  bool start_object(std::size_t n) { return open_kept(true) || ValueBuilder::start_object(n); }
  bool start_array(std::size_t n) { return open_kept(false) || ValueBuilder::start_array(n); }
  bool end_object() { return skipping ? close_kept() : ValueBuilder::end_object(); }
  bool end_array() { return skipping ? close_kept() : ValueBuilder::end_array(); }
};

}  // namespace

Json parse_message(std::string_view text, const KeepText& keep) {
  std::size_t consumed = 0;
  MessageBuilder builder(text, consumed, keep);
  run_parser(text, builder, consumed);
  Json root = std::move(builder.root);
  if (!builder.kept_for) return root;
  const auto cmd = root.find("cmd");
  const bool same = cmd != root.end() && cmd->is_string() && cmd->get_ref<const std::string&>() == *builder.kept_for;
  const auto args = root.find("args");
  if (same || args == root.end() || !args->is_object()) return root;
  for (auto& [key, value] : args->items()) {
    if (value.is_binary()) value = parse_unbounded(kept_text(value));
  }
  return root;
}

bool text_reaches_budget(std::string_view text) {
  int depth = 0;
  bool quoted = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (quoted) {
      if (c == '\\') ++at;
      else if (c == '"') quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '{' || c == '[') {
      if (++depth >= nesting_budget) return true;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return false;
}

std::string_view kept_text(const Json& value) {
  const auto& bytes = value.get_binary();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

namespace {

// Builds the flat value list of a TextDocument. No budget here: a reader charges only what
// it opens, and values under skipped keys are never charged.
struct DocumentBuilder {
  std::string_view text;
  const std::size_t& consumed;
  std::vector<TextDocument::Value>& values;
  std::vector<std::uint32_t> stack;
  std::string pending_key;
  std::size_t pending_key_end = 0;
  std::optional<std::string> error;
  LastEvent last_event = LastEvent::none;

  std::uint32_t add(NodeType type) {
    const auto index = static_cast<std::uint32_t>(values.size());
    values.emplace_back();
    auto& v = values.back();
    v.type = type;
    v.begin = v.end = consumed;
    last_event = stack.empty() && type != NodeType::object && type != NodeType::array ? LastEvent::root_complete
                                                                                      : LastEvent::other;
    if (!stack.empty()) {
      auto& parent = values[stack.back()];
      parent.children.push_back(index);
      if (parent.type == NodeType::object) {
        values[index].key = std::move(pending_key);
        values[index].key_end = pending_key_end;
        pending_key.clear();
      }
    }
    return index;
  }

  bool null() { return add(NodeType::null), true; }
  bool boolean(bool v) { return values[add(NodeType::boolean)].boolean = v, true; }
  bool number_integer(Json::number_integer_t v) {
    if (v == 0 && negative_zero_at(text, consumed)) return values[add(NodeType::floating)].floating = -0.0, true;
    if (v >= 0) return values[add(NodeType::unsigned_integer)].unsigned_integer = static_cast<std::uint64_t>(v), true;
    return values[add(NodeType::integer)].integer = v, true;
  }
  bool number_unsigned(Json::number_unsigned_t v) {
    return values[add(NodeType::unsigned_integer)].unsigned_integer = v, true;
  }
  bool number_float(Json::number_float_t v, const std::string&) {
    return values[add(NodeType::floating)].floating = v, true;
  }
  bool string(std::string& v) { return values[add(NodeType::string)].string = std::move(v), true; }
  bool binary(Json::binary_t&) { return add(NodeType::null), true; }
  bool start_object(std::size_t) {
    stack.push_back(add(NodeType::object));
    last_event = LastEvent::opened_object;
    return true;
  }
  bool key(std::string& k) {
    pending_key = std::move(k);
    pending_key_end = consumed;
    return true;
  }
  bool end_object() {
    values[stack.back()].end = consumed;
    stack.pop_back();
    last_event = stack.empty() ? LastEvent::root_complete : LastEvent::other;
    return true;
  }
  bool start_array(std::size_t) {
    stack.push_back(add(NodeType::array));
    last_event = LastEvent::opened_array;
    return true;
  }
  bool end_array() { return end_object(); }
  bool parse_error(std::size_t position, const std::string& last_token, const Json::exception& ex) {
    error = with_position(syntax_message(ex.what(), last_token, text, position, last_event), text, position);
    return false;
  }
};

}  // namespace

TextDocument::TextDocument(std::string_view text) : text_(text) {
  std::size_t consumed = 0;
  DocumentBuilder builder{text, consumed, values_, {}, {}, 0, std::nullopt};
  run_parser(text, builder, consumed);
}

TextNode TextDocument::root() const { return {*this, 0}; }

std::string TextNode::describe() const {
  switch (type()) {
    case NodeType::null: return json_messages::describe_null();
    case NodeType::boolean: return json_messages::describe_boolean(boolean());
    case NodeType::integer: return json_messages::describe_integer(integer());
    case NodeType::unsigned_integer: return json_messages::describe_unsigned(unsigned_integer());
    case NodeType::floating: return json_messages::describe_floating(floating());
    case NodeType::string: return json_messages::describe_string(string());
    case NodeType::array: return "sequence";
    case NodeType::object: return "map";
  }
  return json_messages::describe_null();
}

Json TextNode::to_json() const {
  switch (type()) {
    case NodeType::null: return nullptr;
    case NodeType::boolean: return boolean();
    case NodeType::integer: return integer();
    case NodeType::unsigned_integer: return unsigned_integer();
    case NodeType::floating: return floating();
    case NodeType::string: return string();
    case NodeType::array: {
      enter();
      Json out = Json::array();
      for (std::size_t i = 0; i < size(); ++i) out.push_back(element(i).to_json());
      leave();
      return out;
    }
    case NodeType::object: {
      enter();
      Json out = Json::object();
      for_each_member(
          [&](std::string_view key, const TextNode& v, const TextNode&) { out[std::string(key)] = v.to_json(); });
      leave();
      return out;
    }
  }
  return nullptr;
}

void TextNode::enter() const {
  if (--document_->budget() == 0) fail_at_offset(json_messages::recursion_limit_exceeded, value().begin);
}

void TextNode::fail(std::string_view message) const { fail_at_offset(message, value().end); }

void TextNode::fail_at_key(std::string_view message) const { fail_at_offset(message, value().key_end); }

void TextNode::fail_at_end(std::string_view message) const { fail_at_offset(message, value().end); }

void TextNode::fail_surplus(std::size_t fields) const {
  const auto& surplus = document_->value(value().children[fields]);
  fail_at_offset(json_messages::trailing_characters, surplus.begin);
}

void TextNode::fail_at_offset(std::string_view message, std::size_t offset) const {
  throw json_messages::ReadError(with_position(message, document_->text(), offset));
}

}  // namespace vexul::json_text
