#include "customers/customer_data.h"

#include "customers/ux_preferences.h"
#include "pdv_store/pdv_heads.h"
#include "storage/catalog_tables.h"
#include "support/failure.h"
#include "support/single_row.h"
#include "support/text.h"
#include "support/uuid.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <span>
#include <tuple>
#include <unordered_map>

namespace vexul::customer_data {

namespace {

using nlohmann::json;

inline constexpr sqlite::RowQuery<2, sqlite::TextOrNull> customer_alias_row{
    "SELECT customer_id FROM customer_aliases WHERE establishment_id=?1 AND alias_id=?2"};
inline constexpr sqlite::RowQuery<2, sqlite::Text> customer_name_row{
    "SELECT name FROM ux_customers WHERE establishment_id=?1 AND id=?2"};
inline constexpr sqlite::RowQuery<1, sqlite::Text> customer_iso_time_millis_row{
    "SELECT strftime('%Y-%m-%dT%H:%M:%fZ',?1,'unixepoch')"};

// Every customer of the store (only the active ones unless ?2), with the texts of the document's
// `cpf` and `cnpj` ("" when absent or of another type).
inline constexpr std::string_view list_customers_sql =
    "SELECT id,name,phone,revision,active,document,"
    "CASE WHEN json_type(document,'$.cpf')='text' THEN json_extract(document,'$.cpf') ELSE '' END,"
    "CASE WHEN json_type(document,'$.cnpj')='text' THEN json_extract(document,'$.cnpj') ELSE '' END "
    "FROM ux_customers WHERE establishment_id=?1 AND (?2 OR active)";
// The same rows without the document's members, for a directory read again: a row unchanged since
// keeps what was made of it, and the members are extracted only for the others, from the same text.
inline constexpr std::string_view reread_customers_sql =
    "SELECT id,name,phone,revision,active,document FROM ux_customers WHERE establishment_id=?1";
inline constexpr std::string_view document_members_sql =
    "SELECT CASE WHEN json_type(?1,'$.cpf')='text' THEN json_extract(?1,'$.cpf') ELSE '' END,"
    "CASE WHEN json_type(?1,'$.cnpj')='text' THEN json_extract(?1,'$.cnpj') ELSE '' END";

inline constexpr std::string_view url_namespace = "6ba7b811-9dad-11d1-80b4-00c04fd430c8";
inline constexpr std::int64_t credit_limit_cents = 999'999'999'999;

std::string upper_case(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// Writes the full Unicode lower case of `text` into `out`. Text of ASCII and Latin-1 letters alone
// is mapped here, each capital to its small letter, as the full mapping does for them (no context
// rule touches them); any other text, invalid UTF-8 included, goes to ICU whole.
void lower_case_into(std::string_view text, std::string& out) {
  out.clear();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  bool plain = true;
  for (std::size_t i = 0; i < size && plain; ++i) {
    if (bytes[i] < 0x80) continue;
    // U+0080 to U+00FF: lead C2 or C3 and one continuation byte.
    plain = (bytes[i] == 0xC2 || bytes[i] == 0xC3) && i + 1 < size && (bytes[i + 1] & 0xC0) == 0x80;
    ++i;
  }
  if (!plain) {
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return;
  }
  out.assign(text);
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned char c = bytes[i];
    if (c >= 'A' && c <= 'Z') {
      out[i] = static_cast<char>(c - 'A' + 'a');
    } else if (c == 0xC3) {
      // U+00C0 to U+00DE but the multiplication sign: the small letter is 0x20 further.
      const unsigned char next = bytes[++i];
      if (next <= 0x9E && next != 0x97) out[i] = static_cast<char>(next + 0x20);
    }
  }
}

std::string lower_case(std::string_view text) {
  std::string out;
  lower_case_into(text, out);
  return out;
}

// The member as text; a missing member or one of another type counts as the empty text.
std::string text_member(const json& entry, const char* key) {
  if (!entry.is_object()) return {};
  const auto found = entry.find(key);
  return found != entry.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool is_active(const json& entry) {
  const auto found = entry.find("active");
  return found != entry.end() && found->is_boolean() && found->get<bool>();
}

// The two check digits of the tax registry over `digits` with the weights of each.
bool check_digits_hold(std::string_view digits, std::span<const int> first, std::span<const int> second) {
  const auto check = [&](std::span<const int> weights) {
    int sum = 0;
    for (std::size_t i = 0; i < weights.size(); ++i) sum += (digits[i] - '0') * weights[i];
    const int remainder = sum % 11;
    return remainder < 2 ? 0 : 11 - remainder;
  };
  return check(first) == digits[first.size()] - '0' && check(second) == digits[second.size()] - '0';
}

bool valid_tax_id(std::string_view digits) {
  static constexpr std::array cpf_first = {10, 9, 8, 7, 6, 5, 4, 3, 2};
  static constexpr std::array cpf_second = {11, 10, 9, 8, 7, 6, 5, 4, 3, 2};
  static constexpr std::array cnpj_first = {5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
  static constexpr std::array cnpj_second = {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
  if (digits.find_first_not_of(digits.front()) == std::string_view::npos) return false;
  if (digits.size() == 11) return check_digits_hold(digits, cpf_first, cpf_second);
  return check_digits_hold(digits, cnpj_first, cnpj_second);
}

// An unsigned decimal number: ASCII digits after an optional "+".
std::optional<unsigned> unsigned_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

bool valid_birth_date(std::string_view text) {
  const auto first = text.find('/');
  if (first == std::string_view::npos) return false;
  const auto second = text.find('/', first + 1);
  if (second == std::string_view::npos || text.find('/', second + 1) != std::string_view::npos) return false;
  const std::string_view day_text = text.substr(0, first);
  const std::string_view month_text = text.substr(first + 1, second - first - 1);
  const std::string_view year_text = text.substr(second + 1);
  if (text::count_characters(day_text) != 2 || text::count_characters(month_text) != 2 ||
      text::count_characters(year_text) != 4)
    return false;
  const auto day = unsigned_number(day_text);
  const auto month = unsigned_number(month_text);
  const auto year = unsigned_number(year_text);
  if (!day || !month || !year || *month < 1 || *month > 12 || *year == 0) return false;
  static constexpr std::array<unsigned, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  const unsigned last = *month == 2 && leap ? 29 : days[*month - 1];
  return *day >= 1 && *day <= last;
}

bool not_white_space(char32_t cp) { return !text::is_white_space(cp); }

bool valid_email(std::string_view text) {
  const auto at = text.find('@');
  if (at == std::string_view::npos || at == 0 || text.find('@', at + 1) != std::string_view::npos) return false;
  if (text.substr(at + 1).find('.') == std::string_view::npos) return false;
  return text::every_character(text, &not_white_space);
}

// The member's text, or none when it is absent or not text.
const std::string* text_of(const json& document, const char* key) {
  const auto found = document.find(key);
  return found != document.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// One customer as the directory lists it, with what its search looks at.
struct DirectoryEntry {
  // The row as read.
  std::string name, id, phone, document;
  std::int64_t revision = 0;
  bool active = false;
  std::string phone_digits, cpf_digits, cnpj_digits;
  // The lower case of "name phone cpf cnpj".
  std::string lowered;
  json entry;
  // The entry's compact dump, made once for a kept directory.
  std::string text;
};

std::string compact_dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// A customer row's columns in order, each checked as a whole row read checks them; the texts
// stay valid until the statement steps.
struct CustomerRow {
  std::string_view id, name, phone;
  std::int64_t revision;
  bool active;
  std::string_view document;
};

CustomerRow read_customer_row(const sqlite::Statement& rows) {
  const auto id = sqlite::read_text_in_place(rows, 0);
  const auto name = sqlite::read_text_in_place(rows, 1);
  const auto phone = sqlite::read_text_in_place(rows, 2);
  const auto revision = std::get<std::int64_t>(sqlite::read_column(rows, 3, sqlite::ColumnKind::integer));
  const bool active = std::get<bool>(sqlite::read_column(rows, 4, sqlite::ColumnKind::flag));
  return {id, name, phone, revision, active, sqlite::read_text_in_place(rows, 5)};
}

void make_entry(DirectoryEntry& listed, const CustomerRow& row, std::string_view cpf, std::string_view cnpj) {
  listed.name = row.name;
  listed.id = row.id;
  listed.phone = row.phone;
  listed.document = row.document;
  listed.revision = row.revision;
  listed.active = row.active;
  listed.phone_digits = ascii_digits(row.phone);
  listed.cpf_digits = ascii_digits(cpf);
  listed.cnpj_digits = ascii_digits(cnpj);
  std::string searched;
  searched.append(row.name).append(" ").append(row.phone).append(" ").append(cpf).append(" ").append(cnpj);
  lower_case_into(searched, listed.lowered);
  json& entry = listed.entry;
  entry = json::parse(row.document, nullptr, false);
  if (!entry.is_object()) entry = json::object();
  entry["id"] = row.id;
  entry["name"] = row.name;
  entry["phone"] = row.phone;
  entry["revision"] = row.revision;
  entry["active"] = row.active;
}

// Name order is byte order, then the id; the entries are large, so their places are sorted.
std::vector<DirectoryEntry> sorted_by_name(std::vector<DirectoryEntry> entries) {
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::tie(entries[a].name, entries[a].id) < std::tie(entries[b].name, entries[b].id);
  });
  std::vector<DirectoryEntry> sorted;
  sorted.reserve(entries.size());
  for (const std::size_t place : order) sorted.push_back(std::move(entries[place]));
  return sorted;
}

// The customers of the store (only the active ones unless `everyone`) by name then id; a stored
// document that is not a JSON object counts as an empty one.
std::vector<DirectoryEntry> read_directory(sqlite::Connection& db, std::string_view store, bool everyone) {
  auto rows = db.prepare(list_customers_sql);
  rows.bind_all(store, everyone);
  std::vector<DirectoryEntry> entries;
  while (rows.step()) {
    const CustomerRow row = read_customer_row(rows);
    const auto cpf = sqlite::read_text_in_place(rows, 6);
    const auto cnpj = sqlite::read_text_in_place(rows, 7);
    make_entry(entries.emplace_back(), row, cpf, cnpj);
  }
  return sorted_by_name(std::move(entries));
}

// Every customer of the store read again, each row unchanged since `earlier` taking its entry
// from there.
std::vector<DirectoryEntry> reread_directory(sqlite::Connection& db, std::string_view store,
                                             std::vector<DirectoryEntry>& earlier) {
  std::unordered_map<std::string, std::size_t> places;
  places.reserve(earlier.size());
  for (std::size_t place = 0; place < earlier.size(); ++place) places.emplace(earlier[place].id, place);
  auto rows = db.prepare(reread_customers_sql);
  rows.bind_all(store);
  auto members = db.prepare(document_members_sql);
  std::vector<DirectoryEntry> entries;
  entries.reserve(earlier.size());
  while (rows.step()) {
    const CustomerRow row = read_customer_row(rows);
    if (const auto found = places.find(std::string(row.id)); found != places.end()) {
      DirectoryEntry& before = earlier[found->second];
      places.erase(found);
      if (before.name == row.name && before.phone == row.phone && before.revision == row.revision &&
          before.active == row.active && before.document == row.document) {
        entries.push_back(std::move(before));
        continue;
      }
    }
    members.bind_all(row.document);
    members.step();
    make_entry(entries.emplace_back(), row, sqlite::read_text_in_place(members, 0),
               sqlite::read_text_in_place(members, 1));
    members.reset();
  }
  return sorted_by_name(std::move(entries));
}

// A search term: all_customers_term lists everyone; any other term lists the active customers
// whose phone, CPF or CNPJ digits hold the term's digits, or whose lowered searched text holds the
// lowered term.
struct DirectorySearch {
  explicit DirectorySearch(std::string_view term)
      : everyone(term == all_customers_term), lowered(lower_case(term)), digits(ascii_digits(term)) {}

  bool matches(const DirectoryEntry& customer) const {
    if (everyone) return true;
    if (!customer.active) return false;
    if (!digits.empty() && (customer.phone_digits.find(digits) != std::string::npos ||
                            customer.cpf_digits.find(digits) != std::string::npos ||
                            customer.cnpj_digits.find(digits) != std::string::npos)) {
      return true;
    }
    return customer.lowered.find(lowered) != std::string::npos;
  }
  template <class Customers, class F>
  void for_each_match(Customers& customers, F&& take) const {
    for (auto& customer : customers) {
      if (matches(customer)) take(customer);
    }
  }
  std::vector<json> pick(const std::vector<DirectoryEntry>& customers) const {
    std::vector<json> out;
    for_each_match(customers, [&](const DirectoryEntry& customer) { out.push_back(customer.entry); });
    return out;
  }
  std::vector<json> pick(std::vector<DirectoryEntry>&& customers) const {
    std::vector<json> out;
    for_each_match(customers, [&](DirectoryEntry& customer) { out.push_back(std::move(customer.entry)); });
    return out;
  }
  // The picked entries as the compact text of their array.
  std::string text(const std::vector<DirectoryEntry>& customers) const {
    std::string out = "[";
    for_each_match(customers, [&](const DirectoryEntry& customer) {
      if (out.size() > 1) out += ',';
      out += customer.text.empty() ? compact_dump(customer.entry) : customer.text;
    });
    out += ']';
    return out;
  }

  bool everyone;
  std::string lowered, digits;
};

// What tells whether a connection's database may hold other customers than when it was read: the
// data version (a commit of any other connection), this connection's count of changed rows (its
// own writes, rolled back or not) and the schema version.
struct DatabaseVersion {
  std::int64_t data = 0, changes = 0, schema = 0;
  bool operator==(const DatabaseVersion&) const = default;
};

DatabaseVersion database_version(sqlite::Connection& db) {
  const auto counter = [&](std::string_view pragma) {
    auto read = db.prepare(pragma);
    read.step();
    const std::int64_t value = read.column_int64(0);
    read.reset();
    return value;
  };
  return {counter("PRAGMA data_version"), sqlite3_total_changes64(db.handle()), counter("PRAGMA schema_version")};
}

// Every customer of each store as last read on one connection, with the version it was read at.
struct KeptDirectories : sqlite::ConnectionState {
  struct Kept {
    DatabaseVersion version;
    // None when a row could not be read: each search then reads its own rows and fails as it would.
    std::optional<std::vector<DirectoryEntry>> customers;
  };
  std::map<std::string, Kept, std::less<>> stores;
};

// The store's whole directory as kept on this connection, read anew when the database may have
// changed; none inside a transaction that could not use the kept one.
const std::vector<DirectoryEntry>* kept_directory(sqlite::Connection& db, std::string_view store) {
  auto& kept = db.state<KeptDirectories>().stores;
  // Read before the rows: a commit landing in between makes the next search read them again.
  const DatabaseVersion version = database_version(db);
  auto found = kept.find(store);
  if (found != kept.end() && found->second.version == version) {
    return found->second.customers ? &*found->second.customers : nullptr;
  }
  // Rows read inside a transaction may be its own writes, which a rollback would undo without
  // moving the version. What is kept stays, unused while the version differs, for the next read
  // outside one.
  if (db.in_transaction()) return nullptr;
  std::optional<std::vector<DirectoryEntry>> earlier;
  if (found != kept.end()) {
    earlier = std::move(found->second.customers);
    kept.erase(found);
  }
  KeptDirectories::Kept fresh{version, std::nullopt};
  try {
    fresh.customers = earlier ? reread_directory(db, store, *earlier) : read_directory(db, store, /*everyone=*/true);
    for (auto& customer : *fresh.customers) {
      if (customer.text.empty()) customer.text = compact_dump(customer.entry);
    }
  } catch (const sqlite::Error&) {
    // An inactive row may be unreadable where the active ones are not.
  }
  auto& placed = kept.insert_or_assign(std::string(store), std::move(fresh)).first->second;
  return placed.customers ? &*placed.customers : nullptr;
}

}  // namespace

std::string ascii_digits(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  return digits;
}

bool valid_credit_cents(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(credit_limit_cents);
  if (value.is_number_integer()) {
    const auto cents = value.get<std::int64_t>();
    return cents >= 0 && cents <= credit_limit_cents;
  }
  return false;
}

std::string resolve_customer_alias(sqlite::Connection& db, std::string_view store, std::string_view customer) {
  const auto row = sqlite::read_optional_row(db, customer_alias_row, store, customer);
  if (row && *row) return **row;
  return std::string(customer);
}

std::vector<json> list_ux_customers(sqlite::Connection& db, std::string_view store, std::string_view term) {
  const DirectorySearch search(term);
  if (const auto* kept = kept_directory(db, store)) return search.pick(*kept);
  return search.pick(read_directory(db, store, search.everyone));
}

std::string list_ux_customers_text(sqlite::Connection& db, std::string_view store, std::string_view term) {
  const DirectorySearch search(term);
  if (const auto* kept = kept_directory(db, store)) return search.text(*kept);
  return search.text(read_directory(db, store, search.everyone));
}

json validate_customer_document(json document) {
  if (!document.is_object()) return document;
  if (const auto credit = document.find("credit_cents"); credit != document.end() && !valid_credit_cents(*credit)) {
    throw Failure("Crédito cadastral inválido");
  }
  for (const char* key : {"name", "address", "address_number", "complement", "district", "city", "state", "notes"}) {
    const auto found = document.find(key);
    if (found == document.end() || !found->is_string()) continue;
    const auto& value = found->get_ref<const std::string&>();
    if (text::count_characters(value) > 2000) throw Failure("Texto de cliente muito longo");
    *found = uppercase_words_except_links(value);
  }
  for (const char* key : {"phone", "additional_phone", "cpf", "cnpj", "postal_code"}) {
    const auto found = document.find(key);
    if (found != document.end() && found->is_string()) *found = ascii_digits(found->get_ref<const std::string&>());
  }
  for (const auto& [key, size] : {std::pair{"cpf", std::size_t{11}}, std::pair{"cnpj", std::size_t{14}}}) {
    const std::string* digits = text_of(document, key);
    if (digits && !digits->empty() && (digits->size() != size || !valid_tax_id(*digits))) {
      throw Failure("CPF/CNPJ inválido");
    }
  }
  const std::string* person_type = text_of(document, "person_type");
  if (!person_type || (*person_type != "PF" && *person_type != "PJ")) throw Failure("Tipo de pessoa inválido");
  for (const char* key : {"phone", "additional_phone"}) {
    const std::string* digits = text_of(document, key);
    if (digits && !digits->empty() && digits->size() != 10 && digits->size() != 11) {
      throw Failure("Telefone deve incluir DDD");
    }
  }
  if (const std::string* postal = text_of(document, "postal_code"); postal && !postal->empty() && postal->size() != 8) {
    throw Failure("CEP inválido");
  }
  if (const std::string* birth = text_of(document, "birth_date");
      birth && !birth->empty() && !valid_birth_date(*birth)) {
    throw Failure("Data inválida");
  }
  if (const std::string* email = text_of(document, "email"); email && !email->empty() && !valid_email(*email)) {
    throw Failure("E-mail inválido");
  }
  return document;
}

void check_customer_duplicates(sqlite::Connection& db, std::string_view store, std::string_view id,
                               const json& document) {
  const auto digits_of = [](const json& value, const char* key) { return ascii_digits(text_member(value, key)); };
  const std::string cpf = digits_of(document, "cpf");
  const std::string cnpj = digits_of(document, "cnpj");
  const std::string phone = digits_of(document, "phone");
  if (cpf.empty() && cnpj.empty() && phone.empty()) return;
  auto rows = db.prepare("SELECT id,document,name,phone FROM ux_customers WHERE establishment_id=?1 AND id<>?2");
  rows.bind_all(store, id);
  static constexpr std::array columns = {sqlite::ColumnKind::text, sqlite::ColumnKind::text, sqlite::ColumnKind::text,
                                         sqlite::ColumnKind::text};
  while (rows.step()) {
    const auto values = sqlite::read_current_row(rows, columns);
    const json stored = json::parse(std::get<std::string>(values[1]), nullptr, false);
    const bool repeated = (!cpf.empty() && cpf == digits_of(stored, "cpf")) ||
                          (!cnpj.empty() && cnpj == digits_of(stored, "cnpj")) ||
                          (!phone.empty() && phone == ascii_digits(std::get<std::string>(values[3])));
    if (repeated) {
      throw Failure("Cliente já cadastrado com este telefone ou documento. Selecione o cadastro existente.");
    }
  }
}

NoteKey parse_note_key(std::string_view key) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto colon = key.find(':', start);
    parts.push_back(key.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (parts.size() != 4 || parts[0] != "operation_note" || !uuid::is_uuid(parts[1]) ||
      (parts[2] != "order" && parts[2] != "quote" && parts[2] != "sale") || !uuid::is_uuid(parts[3])) {
    throw Failure(std::string(note_key_invalid));
  }
  return {std::string(parts[1]), std::string(parts[2]), std::string(parts[3])};
}

void check_note_ownership(sqlite::Connection& db, std::string_view store, std::string_view key) {
  const NoteKey note = parse_note_key(key);
  std::optional<std::string> name;
  try {
    name = sqlite::read_optional_row(db, customer_name_row, store, note.customer);
  } catch (const sqlite::Error&) {
  }
  if (!name) throw Failure("Cliente não encontrado");
  const auto head = pdv_operations::read_pdv_head(db, store, note.kind, note.document);
  bool belongs = false;
  if (head.document.customer_id && !head.document.customer_id->empty()) {
    belongs = resolve_customer_alias(db, store, *head.document.customer_id) ==
              resolve_customer_alias(db, store, note.customer);
  } else {
    const std::string own = text::trim_white_space(*name);
    belongs = !own.empty() && upper_case(own) == upper_case(text::trim_white_space(head.document.customer));
  }
  if (!belongs) throw Failure("A operação não pertence a este cliente");
}

void upsert_ux_customer(sqlite::Connection& db, std::string_view store, std::string_view id, std::int64_t revision,
                        const json& document) {
  const std::string* name = document.is_object() ? text_of(document, "name") : nullptr;
  if (!name) throw Failure("Nome inválido");
  const std::string* phone = text_of(document, "phone");
  const auto active = document.find("active");
  const bool is_on = active == document.end() || !active->is_boolean() || active->get<bool>();
  db.prepare(
        "INSERT INTO ux_customers(establishment_id,id,name,phone,active,revision,document) VALUES(?1,?2,?3,?4,?5,?6,"
        "?7) ON CONFLICT(establishment_id,id) DO UPDATE SET name=excluded.name,phone=excluded.phone,"
        "active=excluded.active,revision=excluded.revision,document=excluded.document")
      .bind_all(store, id, *name, phone ? std::string_view(*phone) : std::string_view(), is_on, revision,
                document.dump())
      .run();
}

void upsert_key_category(sqlite::Connection& db, std::string_view store, std::string_view key, const json& document) {
  constexpr std::string_view prefix = "category:";
  if (!key.starts_with(prefix)) return;
  const std::string* name = document.is_object() ? text_of(document, "name") : nullptr;
  if (!name) throw Failure("Nome inválido");
  db.prepare(
        "INSERT INTO categories(establishment_id,id,name,updated_at) VALUES(?1,?2,?3,"
        "strftime('%Y-%m-%dT%H:%M:%fZ','now')) ON CONFLICT(establishment_id,id) DO UPDATE SET name=excluded.name,"
        "updated_at=excluded.updated_at")
      .bind_all(store, key.substr(prefix.size()), *name)
      .run();
}

std::string auto_customer_id(std::string_view store, std::string_view digits) {
  return uuid::new_v5(url_namespace, "vexul:auto-customer:" + std::string(store) + ":" + std::string(digits));
}

std::string auto_customer_operation(std::string_view store, std::string_view terminal, std::string_view customer) {
  return uuid::new_v5(url_namespace, "vexul:auto-customer-event:" + std::string(store) + ":" + std::string(terminal) +
                                         ":" + std::string(customer));
}

void link_sale_customer(sqlite::Connection& db, const local_session::LocalSession& session,
                        document::Document& document, std::int64_t now) {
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
    if ((phone.size() != 10 && phone.size() != 11) || phone.find_first_not_of('0') == std::string::npos) return;
    const std::string id = auto_customer_id(store, phone);
    const std::string terminal = catalog::read_installation_id(db);
    const std::string operation = auto_customer_operation(store, terminal, id);
    const std::string stamp = sqlite::read_single_row(db, customer_iso_time_millis_row, now);
    const json registered = {{"name", uppercase_words_except_links(document.customer)},
                             {"phone", phone},
                             {"active", true},
                             {"person_type", "PF"},
                             {"created_at", stamp},
                             {"updated_at", stamp},
                             {"auto_registration", true}};
    ux_preferences::save_preference(db, store, session.operator_id, /*admin=*/true, "customer:" + id, operation, 0,
                                    registered);
    document.customer_id = id;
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
