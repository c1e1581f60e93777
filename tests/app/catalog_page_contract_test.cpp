// The catalog window's page script calls its commands by name outside the interface's generated
// contract, so its calls are checked here against the command table: every `native("name", {...})`
// names a command of the table, uses only that command's argument keys and gives every required
// one; the fields of a record literal passed to a record argument are that record's fields; every
// `listen("event", ...)` names an event of the table. A renamed command, argument or event then
// fails this test instead of a call in the shop.

#include "app/catalog_page.h"
#include "commands/command_args.h"
#include "config/command_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::catalog_page_contract {
namespace {

namespace table = command_table;

// A small reader of the script's text, enough for the calls' argument literals: strings, template
// texts, comments and nested brackets are skipped whole.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::size_t pos = 0;

  bool at_end() const { return pos >= text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[pos]; }
  std::string_view text() const { return text_; }

  void skip_space() {
    while (!at_end()) {
      if (std::isspace(static_cast<unsigned char>(peek()))) {
        ++pos;
      } else if (text_.substr(pos, 2) == "//") {
        pos = std::min(text_.find('\n', pos), text_.size());
      } else if (text_.substr(pos, 2) == "/*") {
        const auto end = text_.find("*/", pos + 2);
        pos = end == std::string_view::npos ? text_.size() : end + 2;
      } else {
        return;
      }
    }
  }

  // A quoted text at pos ('...' or "..."), without its quotes; none when pos holds no quote.
  std::optional<std::string> quoted() {
    const char quote = peek();
    if (quote != '"' && quote != '\'') return std::nullopt;
    std::string out;
    for (++pos; !at_end() && peek() != quote; ++pos) {
      if (peek() == '\\') ++pos;
      if (!at_end()) out.push_back(text_[pos]);
    }
    ++pos;
    return out;
  }

  std::optional<std::string> identifier() {
    auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; };
    if (at_end() || !word(peek()) || std::isdigit(static_cast<unsigned char>(peek()))) return std::nullopt;
    const std::size_t start = pos;
    while (!at_end() && word(peek())) ++pos;
    return std::string(text_.substr(start, pos - start));
  }

  // Skips one expression: up to a ',' or a closing bracket outside any nesting.
  void skip_value() {
    int depth = 0;
    while (!at_end()) {
      skip_space();
      const char c = peek();
      if (c == '"' || c == '\'') {
        quoted();
      } else if (c == '`') {
        skip_template();
      } else if (c == '(' || c == '[' || c == '{') {
        ++depth;
        ++pos;
      } else if (c == ')' || c == ']' || c == '}') {
        if (depth == 0) return;
        --depth;
        ++pos;
      } else if (c == ',' && depth == 0) {
        return;
      } else {
        ++pos;
      }
    }
  }

 private:
  void skip_template() {
    for (++pos; !at_end() && peek() != '`';) {
      if (peek() == '\\') {
        pos += 2;
      } else if (text_.substr(pos, 2) == "${") {
        pos += 2;
        skip_value();
        ++pos;  // the closing brace
      } else {
        ++pos;
      }
    }
    ++pos;
  }

  std::string_view text_;
};

struct Entry {
  std::string key;
  std::size_t value_start = 0;  // where its value begins; none for a shorthand key
  std::size_t value_end = 0;
};

// The keys of the object literal whose '{' is at the reader's position; a spread or a computed
// key, whose names cannot be seen, is a fault.
std::optional<std::vector<Entry>> object_keys(Reader& in, std::vector<std::string>& faults, const std::string& where) {
  std::vector<Entry> entries;
  ++in.pos;  // '{'
  for (;;) {
    in.skip_space();
    if (in.peek() == '}') {
      ++in.pos;
      return entries;
    }
    Entry entry;
    if (auto name = in.quoted()) {
      entry.key = *name;
    } else if (auto word = in.identifier()) {
      entry.key = *word;
    } else {
      faults.push_back(where + ": an argument literal whose keys cannot be read");
      return std::nullopt;
    }
    in.skip_space();
    if (in.peek() == ':') {
      ++in.pos;
      in.skip_space();
      entry.value_start = in.pos;
      in.skip_value();
      entry.value_end = in.pos;
      in.skip_space();
    }
    entries.push_back(entry);
    if (in.peek() == ',') {
      ++in.pos;
    } else if (in.peek() != '}') {
      faults.push_back(where + ": an argument literal that does not close");
      return std::nullopt;
    }
  }
}

// The object literal a record argument's value builds, when the value shows one: `{...}` itself
// or the `=> ({...})` of a map over a list.
std::optional<std::size_t> record_literal_at(std::string_view value) {
  std::size_t at = 0;
  while (at < value.size() && std::isspace(static_cast<unsigned char>(value[at]))) ++at;
  if (at < value.size() && value[at] == '{') return at;
  const auto arrow = value.find("=> (");
  if (arrow == std::string_view::npos) return std::nullopt;
  at = arrow + 4;
  while (at < value.size() && std::isspace(static_cast<unsigned char>(value[at]))) ++at;
  if (at < value.size() && value[at] == '{') return at;
  return std::nullopt;
}

void check_record(const Reader& call, const Entry& entry, const table::Argument& argument,
                  std::vector<std::string>& faults, const std::string& where) {
  const std::string_view value = call.text().substr(entry.value_start, entry.value_end - entry.value_start);
  const auto at = record_literal_at(value);
  if (!at) return;  // a record built elsewhere is the interface's own business
  Reader literal(value);
  literal.pos = *at;
  const auto fields = command_args::record_field_names(argument.record);
  const auto keys = object_keys(literal, faults, where + " `" + entry.key + "`");
  if (!keys) return;
  for (const auto& key : *keys) {
    if (std::find(fields.begin(), fields.end(), key.key) == fields.end()) {
      faults.push_back(where + ": record argument `" + entry.key + "` has no field `" + key.key + "`");
    }
  }
}

struct Scan {
  std::vector<std::string> faults;
  std::vector<std::string> commands;  // in the order called
  std::vector<std::string> events;
};

// Every call of `native` and `listen` in the script, checked against the table.
Scan scan(std::string_view script) {
  Scan out;
  auto word_before = [&](std::size_t at) {
    if (at == 0) return false;
    const char c = script[at - 1];
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
  };
  for (std::size_t at = script.find("native("); at != std::string_view::npos; at = script.find("native(", at + 1)) {
    if (word_before(at)) continue;
    if (at >= 9 && script.substr(at - 9, 9) == "function ") continue;  // the definition itself
    Reader in(script);
    in.pos = at + 7;
    in.skip_space();
    const auto name = in.quoted();
    const std::string where = "native(" + (name ? "\"" + *name + "\"" : std::string("?")) + ")";
    if (!name) {
      out.faults.push_back("a native call whose command is not a literal name");
      continue;
    }
    out.commands.push_back(*name);
    const table::Command* command = table::find(*name);
    if (!command) {
      out.faults.push_back(where + ": no such command");
      continue;
    }
    in.skip_space();
    std::vector<Entry> entries;
    if (in.peek() == ',') {
      ++in.pos;
      in.skip_space();
      if (in.peek() != '{') {
        out.faults.push_back(where + ": arguments that are not an object literal");
        continue;
      }
      auto keys = object_keys(in, out.faults, where);
      if (!keys) continue;
      entries = std::move(*keys);
    }
    std::set<std::string> given;
    for (const auto& entry : entries) {
      given.insert(entry.key);
      const auto argument = std::find_if(command->arguments.begin(), command->arguments.end(),
                                         [&](const table::Argument& a) { return a.key == entry.key; });
      if (argument == command->arguments.end()) {
        out.faults.push_back(where + ": no argument `" + entry.key + "`");
      } else if (table::is_record_kind(argument->kind) && entry.value_end > entry.value_start) {
        check_record(in, entry, *argument, out.faults, where);
      }
    }
    for (const auto& argument : command->arguments) {
      if (!table::is_optional(argument.kind) && !given.contains(std::string(argument.key))) {
        out.faults.push_back(where + ": required argument `" + std::string(argument.key) + "` missing");
      }
    }
  }
  for (std::size_t at = script.find(".listen("); at != std::string_view::npos; at = script.find(".listen(", at + 1)) {
    Reader in(script);
    in.pos = at + 8;
    in.skip_space();
    const auto event = in.quoted();
    if (!event) {
      out.faults.push_back("a listen call whose event is not a literal name");
      continue;
    }
    out.events.push_back(*event);
    const auto names = table::event_names();
    if (std::find(names.begin(), names.end(), *event) == names.end()) {
      out.faults.push_back("listen(\"" + *event + "\"): no such event");
    }
  }
  return out;
}

TEST(CatalogPageContract, EveryCallOfThePageFitsTheCommandTable) {
  const Scan found = scan(catalog_page::script);
  EXPECT_EQ(found.faults, std::vector<std::string>{});
  // The scan saw the page's calls: the consultation, the sale and the session watch among them.
  for (const char* command : {"stores", "lookup", "sale_products", "create_offline_sale", "local_session"}) {
    EXPECT_NE(std::find(found.commands.begin(), found.commands.end(), command), found.commands.end()) << command;
  }
  EXPECT_EQ(found.events, std::vector<std::string>{"vexul-local-session-changed"});
}

// The check itself: each drift it exists for is reported.
TEST(CatalogPageContract, ARenamedCommandArgumentFieldOrEventIsReported) {
  struct Case {
    std::string_view script;
    std::vector<std::string> faults;
  };
  const Case cases[] = {
      {R"(await native("lookups", { store, secret, term });)", {"native(\"lookups\"): no such command"}},
      {R"(await native("lookup", { store, code: $("secret").value, term: "" });)",
       {"native(\"lookup\"): no argument `code`", "native(\"lookup\"): required argument `secret` missing"}},
      {R"(native("stores", {}); native("refresh", { store });)",
       {"native(\"refresh\"): required argument `token` missing"}},
      {R"(native("create_offline_sale", { store, secret: "", operation: op,
           lines: items.map((item) => ({ product: item.id, quantity_milliunits: 1, unit_price_cents: `${a}` })) });)",
       {"native(\"create_offline_sale\"): record argument `lines` has no field `product`"}},
      {R"(native(name, {}); native("lookup", args);)",
       {"a native call whose command is not a literal name",
        "native(\"lookup\"): arguments that are not an object literal"}},
      {R"(native("lookup", { ...base, term });)",
       {"native(\"lookup\"): an argument literal whose keys cannot be read"}},
      {R"(window.__VEXUL__.listen("vexul-session-changed", () => {});)",
       {"listen(\"vexul-session-changed\"): no such event"}},
      // Texts, comments and nesting inside a value hide nothing and add nothing.
      {R"(native("lookup", { store: f("a, b: {", [1, 2]), /* c: */ secret: `x${g({ d: 1 })}`, term: 'e, f' });)", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(scan(c.script).faults, c.faults) << c.script;
}

}  // namespace
}  // namespace vexul::catalog_page_contract
