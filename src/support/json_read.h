#pragma once

// The one reading framework for records that arrive as JSON: command arguments, cloud rows and
// stored text. A record is declared once, as a table of its fields; the same table gives the
// object form (by key), the array form (by position), the text entry and the writers.
//
//   struct Saved { std::string version; std::int64_t at = 0; std::optional<std::string> note; };
//   constexpr auto json_record(std::type_identity<Saved>) {   // beside the struct, found by ADL
//     using namespace vexul::json_read;
//     return record<Saved>("Saved", field<&Saved::version>("version"),
//                          field<&Saved::at>("at", Presence::defaulted),
//                          field<&Saved::note>("note", Presence::optional));
//   }
//   Saved s = json_read::from_value<Saved>(value);      // throws json_messages::ReadError
//   Saved t = json_read::from_json_text<Saved>(text);   // message ends " at line L column C"
//   std::string stored = json_read::to_json_text(s);    // compact, declaration order
//
// The value kind of a field comes from its C++ type: std::string (text), bool, any integer type
// (its range and name: i64, u16, u8 ...), double, nlohmann::json (free JSON, null kept),
// std::optional<T> (null gives no value), std::vector<T> (a sequence), std::map<std::string,
// std::string> (a map of texts) and every type with a json_record (a nested record).
// Defaults are the struct's own member initialisers.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/json_messages.h"
#include "support/json_text.h"
#include "support/json_writer.h"

namespace vexul::json_read {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
using json_messages::NodeType;
using json_messages::ReadError;

// How a field behaves when its key is absent from the object, when the array ends before its
// position, and when it holds null (null goes to the kind: std::optional and free JSON take it).
enum class Presence {
  required,   // absent: "missing field"; array too short: "invalid length"
  defaulted,  // absent or array too short: the member initialiser
  optional,   // absent or array too short: no value
  nullable,   // absent: no value; the array must still reach it
};

// Whether the writers leave the member out while it holds its type's empty value.
enum class Write { always, omit_empty };

// Whether `value` holds json_text::nesting_budget or more nested arrays and objects.
bool nesting_reaches_budget(const Json& value);

// A parsed JSON value seen by the readers: members in the value's own (byte) order.
class ValueNode {
 public:
  static constexpr bool from_text = false;

  explicit ValueNode(const Json& value) : value_(&value) {}

  NodeType type() const { return json_messages::node_type(*value_); }
  bool boolean() const { return value_->get<bool>(); }
  std::int64_t integer() const { return value_->get<std::int64_t>(); }
  std::uint64_t unsigned_integer() const { return value_->get<std::uint64_t>(); }
  double floating() const { return value_->get<double>(); }
  const std::string& string() const { return value_->get_ref<const std::string&>(); }
  std::size_t size() const { return value_->size(); }
  ValueNode element(std::size_t i) const { return ValueNode((*value_)[i]); }
  std::string describe() const { return json_messages::describe(*value_); }

  template <class F>
  void for_each_member(F&& f) const {
    for (auto it = value_->begin(); it != value_->end(); ++it) {
      const ValueNode node(it.value());
      f(std::string_view(it.key()), node, node);
    }
  }

  // Copying a value recurses, so a free JSON value nested past the text budget (which no parsed
  // text can hold) is refused rather than risking the stack.
  Json to_json() const {
    if (nesting_reaches_budget(*value_)) fail(json_messages::recursion_limit_exceeded);
    return *value_;
  }
  void enter() const {}
  void leave() const {}
  [[noreturn]] void fail(std::string_view message) const { throw ReadError(std::string(message)); }
  [[noreturn]] void fail_at_key(std::string_view message) const { fail(message); }
  [[noreturn]] void fail_at_end(std::string_view message) const { fail(message); }
  [[noreturn]] void fail_surplus(std::size_t) const {
    fail(json_messages::invalid_length(size(), json_messages::fewer_elements));
  }

 private:
  const Json* value_;
};

using json_text::TextNode;

// ---------------------------------------------------------------------------------------------
// Field tables

template <class R>
struct FieldDef {
  std::string_view key;
  Presence presence;
  Write write;
  void (*read_value)(R&, const ValueNode&);
  void (*read_text)(R&, const TextNode&);
  void (*write_ordered)(const R&, OrderedJson& slot);
  void (*write_sorted)(const R&, Json& slot);
  // The member's value as text, straight from the record: the bytes of a dump of the slot above.
  void (*write_ordered_text)(const R&, json_writer::Writer&);
  void (*write_sorted_text)(const R&, json_writer::Writer&);
  bool (*holds_empty)(const R&);

  bool absent_ok() const { return presence != Presence::required; }
  bool short_ok() const { return presence == Presence::defaulted || presence == Presence::optional; }
};

template <class R, std::size_t N>
struct RecordSpec {
  std::string_view name;
  std::array<FieldDef<R>, N> fields;
  bool refuse_unknown = false;

  // The first key that names no field fails with "unknown field".
  constexpr RecordSpec refuse_unknown_fields() const {
    auto copy = *this;
    copy.refuse_unknown = true;
    return copy;
  }
  static constexpr std::size_t size() { return N; }

  // Position of the field whose key is exactly `key`, or N for any other key.
  constexpr std::size_t index_of(std::string_view key) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i].key == key) return i;
    }
    return N;
  }

  // The positions of the fields with their keys in byte order, as a Json object lists them.
  constexpr std::array<std::size_t, N> by_key() const {
    std::array<std::size_t, N> order{};
    for (std::size_t i = 0; i < N; ++i) order[i] = i;
    for (std::size_t i = 1; i < N; ++i) {
      for (std::size_t j = i; j > 0 && fields[order[j]].key < fields[order[j - 1]].key; --j) {
        const std::size_t kept = order[j];
        order[j] = order[j - 1];
        order[j - 1] = kept;
      }
    }
    return order;
  }
};

template <class T>
concept JsonRecord = requires {
  json_record(std::type_identity<T>{});
};

template <JsonRecord R>
inline constexpr auto spec_of = json_record(std::type_identity<R>{});

template <class M>
struct member_pointer;
template <class R, class T>
struct member_pointer<T R::*> {
  using record = R;
  using type = T;
};

template <class T>
struct Kind;

namespace detail {

template <auto Member, class Node>
void read_member(typename member_pointer<decltype(Member)>::record& r, const Node& node) {
  using T = typename member_pointer<decltype(Member)>::type;
  Kind<T>::read(node, r.*Member);
}

template <auto Member, class J>
void write_member(const typename member_pointer<decltype(Member)>::record& r, J& slot) {
  using T = typename member_pointer<decltype(Member)>::type;
  slot = Kind<T>::template write<J>(r.*Member);
}

template <auto Member, bool Sorted>
void write_member_text(const typename member_pointer<decltype(Member)>::record& r, json_writer::Writer& out) {
  using T = typename member_pointer<decltype(Member)>::type;
  Kind<T>::template write_text<Sorted>(r.*Member, out);
}

template <auto Member>
bool member_empty(const typename member_pointer<decltype(Member)>::record& r) {
  using T = typename member_pointer<decltype(Member)>::type;
  if constexpr (std::equality_comparable<T> && std::default_initializable<T>) {
    return r.*Member == T{};
  } else {
    return false;
  }
}

}  // namespace detail

// One field: its key, presence class and writer rule; the kind comes from the member's type.
// Keys are kept as views: give string literals.
template <auto Member>
constexpr auto field(std::string_view key, Presence presence = Presence::required, Write write = Write::always) {
  using R = typename member_pointer<decltype(Member)>::record;
  return FieldDef<R>{
      key,
      presence,
      write,
      &detail::read_member<Member, ValueNode>,
      &detail::read_member<Member, TextNode>,
      &detail::write_member<Member, OrderedJson>,
      &detail::write_member<Member, Json>,
      &detail::write_member_text<Member, false>,
      &detail::write_member_text<Member, true>,
      &detail::member_empty<Member>,
  };
}

template <class R, class... F>
constexpr RecordSpec<R, sizeof...(F)> record(std::string_view name, F... fields) {
  return RecordSpec<R, sizeof...(F)>{name, {fields...}};
}

// ---------------------------------------------------------------------------------------------
// Reading a record

template <JsonRecord R, class Node>
R read_object(const Node& node) {
  constexpr auto& spec = spec_of<R>;
  constexpr std::size_t n = spec.size();
  R out{};
  std::array<bool, n> seen{};
  node.for_each_member([&](std::string_view key, const Node& value, const Node& member) {
    const std::size_t index = spec.index_of(key);
    if (index == n) {
      if (spec.refuse_unknown) {
        std::array<std::string_view, n> keys{};
        for (std::size_t i = 0; i < n; ++i) keys[i] = spec.fields[i].key;
        member.fail_at_key(json_messages::unknown_field(key, keys));
      }
      return;  // skipped unseen, whatever it holds
    }
    if (seen[index]) member.fail_at_key(json_messages::duplicate_field(key));
    seen[index] = true;
    if constexpr (Node::from_text) {
      spec.fields[index].read_text(out, value);
    } else {
      spec.fields[index].read_value(out, value);
    }
  });
  for (std::size_t i = 0; i < n; ++i) {
    if (!seen[i] && !spec.fields[i].absent_ok()) node.fail_at_end(json_messages::missing_field(spec.fields[i].key));
  }
  return out;
}

template <JsonRecord R, class Node>
R read_array(const Node& node) {
  constexpr auto& spec = spec_of<R>;
  constexpr std::size_t n = spec.size();
  R out{};
  const std::size_t size = node.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i < size) {
      if constexpr (Node::from_text) {
        spec.fields[i].read_text(out, node.element(i));
      } else {
        spec.fields[i].read_value(out, node.element(i));
      }
    } else if (!spec.fields[i].short_ok()) {
      node.fail_at_end(json_messages::invalid_length(i, json_messages::struct_with_elements(spec.name, n)));
    }
  }
  if (size > n) node.fail_surplus(n);
  return out;
}

// Object form by key, array form by position; any other value is refused as "struct {Name}".
template <JsonRecord R, class Node>
R read_record(const Node& node) {
  constexpr auto& spec = spec_of<R>;
  switch (node.type()) {
    case NodeType::object: {
      node.enter();
      R out = read_object<R>(node);
      node.leave();
      return out;
    }
    case NodeType::array: {
      node.enter();
      R out = read_array<R>(node);
      node.leave();
      return out;
    }
    default: node.fail(json_messages::invalid_type(node.describe(), json_messages::struct_expected(spec.name)));
  }
}

// ---------------------------------------------------------------------------------------------
// Value kinds

template <>
struct Kind<std::string> {
  static constexpr std::string_view expected = "a string";
  template <class Node>
  static void read(const Node& node, std::string& out) {
    if (node.type() != NodeType::string) node.fail(json_messages::invalid_type(node.describe(), expected));
    out = node.string();
  }
  template <class J>
  static J write(const std::string& v) {
    return J(v);
  }
  template <bool Sorted>
  static void write_text(const std::string& v, json_writer::Writer& out) {
    out.string(v);
  }
};

template <>
struct Kind<bool> {
  static constexpr std::string_view expected = "a boolean";
  template <class Node>
  static void read(const Node& node, bool& out) {
    if (node.type() != NodeType::boolean) node.fail(json_messages::invalid_type(node.describe(), expected));
    out = node.boolean();
  }
  template <class J>
  static J write(bool v) {
    return J(v);
  }
  template <bool Sorted>
  static void write_text(bool v, json_writer::Writer& out) {
    out.raw(v ? "true" : "false");
  }
};

template <class I>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

// A JSON number without fraction or exponent within the type's range. 5.0 and 1e3 are
// floating point for the JSON reader and are refused as a wrong type; a whole number out of
// range is an invalid value.
template <class I>
requires std::integral<I> &&(!std::same_as<I, bool>)struct Kind<I> {
  static constexpr std::string_view expected = integer_name<I>();
  template <class Node>
  static void read(const Node& node, I& out) {
    using L = std::numeric_limits<I>;
    switch (node.type()) {
      case NodeType::integer: {
        const std::int64_t v = node.integer();
        if (std::cmp_less(v, L::min()) || std::cmp_greater(v, L::max()))
          node.fail(json_messages::invalid_value(json_messages::describe_integer(v), expected));
        out = static_cast<I>(v);
        return;
      }
      case NodeType::unsigned_integer: {
        const std::uint64_t v = node.unsigned_integer();
        if (std::cmp_greater(v, L::max()))
          node.fail(json_messages::invalid_value(json_messages::describe_unsigned(v), expected));
        out = static_cast<I>(v);
        return;
      }
      default: node.fail(json_messages::invalid_type(node.describe(), expected));
    }
  }
  template <class J>
  static J write(I v) {
    return J(v);
  }
  template <bool Sorted>
  static void write_text(I v, json_writer::Writer& out) {
    if constexpr (std::is_signed_v<I>) {
      out.integer(v);
    } else {
      out.unsigned_integer(v);
    }
  }
};

template <>
struct Kind<double> {
  static constexpr std::string_view expected = "f64";
  template <class Node>
  static void read(const Node& node, double& out) {
    switch (node.type()) {
      case NodeType::integer: out = static_cast<double>(node.integer()); return;
      case NodeType::unsigned_integer: out = static_cast<double>(node.unsigned_integer()); return;
      case NodeType::floating: out = node.floating(); return;
      default: node.fail(json_messages::invalid_type(node.describe(), expected));
    }
  }
  template <class J>
  static J write(double v) {
    return J(v);
  }
  template <bool Sorted>
  static void write_text(double v, json_writer::Writer& out) {
    out.number(v);
  }
};

// Free JSON: every value, null included, kept as it came.
template <>
struct Kind<Json> {
  template <class Node>
  static void read(const Node& node, Json& out) {
    out = node.to_json();
  }
  template <class J>
  static J write(const Json& v) {
    if constexpr (std::is_same_v<J, Json>) {
      return v;
    } else {
      return J(v);
    }
  }
  // Held as a Json, so its members are listed in byte order in either form.
  template <bool Sorted>
  static void write_text(const Json& v, json_writer::Writer& out) {
    out.value(v);
  }
};

template <class T>
struct Kind<std::optional<T>> {
  template <class Node>
  static void read(const Node& node, std::optional<T>& out) {
    if (node.type() == NodeType::null) {
      out.reset();
      return;
    }
    T value{};
    Kind<T>::read(node, value);
    out = std::move(value);
  }
  template <class J>
  static J write(const std::optional<T>& v) {
    return v ? Kind<T>::template write<J>(*v) : J(nullptr);
  }
  template <bool Sorted>
  static void write_text(const std::optional<T>& v, json_writer::Writer& out) {
    if (v) {
      Kind<T>::template write_text<Sorted>(*v, out);
    } else {
      out.null();
    }
  }
};

template <class T>
struct Kind<std::vector<T>> {
  static constexpr std::string_view expected = "a sequence";
  template <class Node>
  static void read(const Node& node, std::vector<T>& out) {
    if (node.type() != NodeType::array) node.fail(json_messages::invalid_type(node.describe(), expected));
    node.enter();
    std::vector<T> list;
    list.reserve(node.size());
    for (std::size_t i = 0; i < node.size(); ++i) {
      T value{};
      Kind<T>::read(node.element(i), value);
      list.push_back(std::move(value));
    }
    node.leave();
    out = std::move(list);
  }
  template <class J>
  static J write(const std::vector<T>& v) {
    J out = J::array();
    for (const auto& e : v) out.push_back(Kind<T>::template write<J>(e));
    return out;
  }
  template <bool Sorted>
  static void write_text(const std::vector<T>& v, json_writer::Writer& out) {
    out.begin_array();
    for (const auto& e : v) Kind<T>::template write_text<Sorted>(e, out);
    out.end_array();
  }
};

template <>
struct Kind<std::map<std::string, std::string>> {
  static constexpr std::string_view expected = "a map";
  template <class Node>
  static void read(const Node& node, std::map<std::string, std::string>& out) {
    if (node.type() != NodeType::object) node.fail(json_messages::invalid_type(node.describe(), expected));
    node.enter();
    std::map<std::string, std::string> map;
    node.for_each_member([&](std::string_view key, const Node& value, const Node&) {
      std::string text;
      Kind<std::string>::read(value, text);
      map.insert_or_assign(std::string(key), std::move(text));
    });
    node.leave();
    out = std::move(map);
  }
  template <class J>
  static J write(const std::map<std::string, std::string>& v) {
    J out = J::object();
    for (const auto& [k, value] : v) out[k] = value;
    return out;
  }
  template <bool Sorted>
  static void write_text(const std::map<std::string, std::string>& v, json_writer::Writer& out) {
    out.begin_object();
    for (const auto& [k, value] : v) {
      out.key(k);
      out.string(value);
    }
    out.end_object();
  }
};

template <class R, class J>
J write_record(const R& r);

template <class R, bool Sorted>
void write_record_text(const R& r, json_writer::Writer& out);

template <JsonRecord R>
struct Kind<R> {
  template <class Node>
  static void read(const Node& node, R& out) {
    out = read_record<R>(node);
  }
  template <class J>
  static J write(const R& v) {
    return write_record<R, J>(v);
  }
  template <bool Sorted>
  static void write_text(const R& v, json_writer::Writer& out) {
    write_record_text<R, Sorted>(v, out);
  }
};

// ---------------------------------------------------------------------------------------------
// Entries

// Reads any supported kind from a parsed value. Throws json_messages::ReadError.
template <class T>
T from_value(const Json& value) {
  T out{};
  Kind<T>::read(ValueNode(value), out);
  return out;
}

// The text entry: one value followed by whitespace only, members in the order written,
// repeated field keys refused, nesting budget applied. Messages end with the position.
template <class T>
T from_json_text(std::string_view text) {
  const json_text::TextDocument document(text);
  T out{};
  Kind<T>::read(document.root(), out);
  return out;
}

// The entries for one form only (a caller that already dispatched on the kind); a value of
// another kind is still refused as "struct {Name}", or read by its own form.
template <JsonRecord R>
R record_from_object(const Json& value) {
  const ValueNode node(value);
  return node.type() == NodeType::object ? read_object<R>(node) : read_record<R>(node);
}

template <JsonRecord R>
R record_from_array(const Json& value) {
  const ValueNode node(value);
  return node.type() == NodeType::array ? read_array<R>(node) : read_record<R>(node);
}

// A list page: a JSON array of records, the first failing element failing the whole list.
template <class T>
std::vector<T> list_from_value(const Json& value) {
  return from_value<std::vector<T>>(value);
}

// ---------------------------------------------------------------------------------------------
// Writers

// The record as a JSON object. OrderedJson keeps declaration order (the stored and answered
// form); Json orders keys by bytes (the digest form).
template <class R, class J>
J write_record(const R& r) {
  constexpr auto& spec = spec_of<R>;
  J out = J::object();
  for (const auto& f : spec.fields) {
    if (f.write == Write::omit_empty && f.holds_empty(r)) continue;
    auto& slot = out[std::string(f.key)];
    if constexpr (std::is_same_v<J, OrderedJson>) {
      f.write_ordered(r, slot);
    } else {
      f.write_sorted(r, slot);
    }
  }
  return out;
}

// The same as text, each member written as it is reached: declaration order, or (Sorted) byte
// order of the keys.
template <class R, bool Sorted>
void write_record_text(const R& r, json_writer::Writer& out) {
  constexpr auto& spec = spec_of<R>;
  static constexpr auto order = spec.by_key();
  out.begin_object();
  for (std::size_t i = 0; i < spec.size(); ++i) {
    const auto& f = spec.fields[Sorted ? order[i] : i];
    if (f.write == Write::omit_empty && f.holds_empty(r)) continue;
    out.key(f.key);
    if constexpr (Sorted) {
      f.write_sorted_text(r, out);
    } else {
      f.write_ordered_text(r, out);
    }
  }
  out.end_object();
}

template <class R>
OrderedJson to_ordered_json(const R& r) {
  return Kind<R>::template write<OrderedJson>(r);
}

template <class R>
Json to_json_value(const R& r) {
  return Kind<R>::template write<Json>(r);
}

// Compact text in declaration order: the bytes of to_ordered_json(r).dump() with invalid UTF-8
// replaced, written without building the value.
template <class R>
std::string to_json_text(const R& r) {
  std::string text;
  json_writer::Writer out(text);
  Kind<R>::template write_text<false>(r, out);
  return text;
}

// The same with keys in byte order: the bytes of compact_text(to_json_value(r)).
template <class R>
void write_sorted_text(const R& r, json_writer::Writer& out) {
  Kind<R>::template write_text<true>(r, out);
}

// Compact text of a generic value (keys in byte order).
std::string compact_text(const Json& value);

// Whether json_text::parse of compact_text(value) gives the value back, so that a value just
// written need not be read again: nothing nested at the budget, no binary value, no number that
// is not finite, every text and key valid UTF-8. Integers may come back in the other sign class.
bool compact_text_reads_back(const Json& value);

}  // namespace vexul::json_read
