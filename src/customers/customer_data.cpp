#include "customers/customer_data.h"

#include "support/single_row.h"
#include "support/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>

namespace vexul::customer_data {

namespace {

using nlohmann::json;

inline constexpr sqlite::RowQuery<2, sqlite::TextOrNull> customer_alias_row{
    "SELECT customer_id FROM customer_aliases WHERE establishment_id=?1 AND alias_id=?2"};

std::string lower_case(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string ascii_digits(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  return digits;
}

// The member as text; a missing member or one of another type counts as the empty text.
std::string text_member(const json& entry, const char* key) {
  const auto found = entry.find(key);
  return found != entry.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool is_active(const json& entry) {
  const auto found = entry.find("active");
  return found != entry.end() && found->is_boolean() && found->get<bool>();
}

bool listed(const json& entry, std::string_view term, std::string_view lower_term, std::string_view term_digits) {
  if (term == all_customers_term) return true;
  if (!is_active(entry)) return false;
  if (!term_digits.empty()) {
    for (const char* key : {"phone", "cpf", "cnpj"}) {
      if (ascii_digits(text_member(entry, key)).find(term_digits) != std::string::npos) return true;
    }
  }
  const std::string searched = text_member(entry, "name") + " " + text_member(entry, "phone") + " " +
                               text_member(entry, "cpf") + " " + text_member(entry, "cnpj");
  return lower_case(searched).find(lower_term) != std::string::npos;
}

}  // namespace

std::string resolve_customer_alias(sqlite::Connection& db, std::string_view store, std::string_view customer) {
  const auto row = sqlite::read_optional_row(db, customer_alias_row, store, customer);
  if (row && *row) return **row;
  return std::string(customer);
}

std::vector<json> list_ux_customers(sqlite::Connection& db, std::string_view store, std::string_view term) {
  const std::string lower_term = lower_case(term);
  const std::string term_digits = ascii_digits(term);
  auto rows = db.prepare(
      "SELECT id,name,phone,revision,document,active FROM ux_customers WHERE establishment_id=?1 ORDER BY name,id");
  rows.bind(1, store);
  static constexpr std::array columns = {sqlite::ColumnKind::text, sqlite::ColumnKind::text,
                                         sqlite::ColumnKind::text, sqlite::ColumnKind::integer,
                                         sqlite::ColumnKind::text, sqlite::ColumnKind::flag};
  std::vector<json> entries;
  while (rows.step()) {
    auto values = sqlite::read_current_row(rows, columns);
    json entry = json::parse(std::get<std::string>(values[4]), nullptr, false);
    if (!entry.is_object()) entry = json::object();
    entry["id"] = std::get<std::string>(values[0]);
    entry["name"] = std::get<std::string>(values[1]);
    entry["phone"] = std::get<std::string>(values[2]);
    entry["revision"] = std::get<std::int64_t>(values[3]);
    entry["active"] = std::get<bool>(values[5]);
    if (listed(entry, term, lower_term, term_digits)) entries.push_back(std::move(entry));
  }
  return entries;
}

void link_sale_customer(sqlite::Connection& db, const local_session::LocalSession& session,
                        document::Document& document, std::int64_t /*now: the automatic registration's stamp*/) {
  const std::string& store = session.store_id;
  if (document.customer_id) {
    document.customer_id = resolve_customer_alias(db, store, *document.customer_id);
    return;
  }
  if (text::trim_white_space(document.customer).empty()) return;

  std::string phone;
  for (const auto& field : document.custom_fields) {
    if (field.kind == "phone") {
      phone = ascii_digits(field.value);
      break;
    }
  }
  const auto customers = list_ux_customers(db, store, all_customers_term);
  const auto link = [&](const json& customer) {
    const auto id = customer.find("id");
    if (id != customer.end() && id->is_string()) document.customer_id = id->get<std::string>();
  };

  if (!phone.empty()) {
    for (const auto& customer : customers) {
      if (ascii_digits(text_member(customer, "phone")) != phone) continue;
      if (!is_active(customer)) throw Failure("Cliente inativo. Reative o cadastro antes de vincular.");
      link(customer);
      return;
    }
    // A phone no customer has: the automatic registration comes with the preference save.
    return;
  }

  const std::string name = uppercase_words_except_links(document.customer);
  const json* match = nullptr;
  for (const auto& customer : customers) {
    if (!is_active(customer) || uppercase_words_except_links(text_member(customer, "name")) != name) continue;
    if (match != nullptr) return;  // two of that name: none is chosen
    match = &customer;
  }
  if (match != nullptr) link(*match);
}

}  // namespace vexul::customer_data
