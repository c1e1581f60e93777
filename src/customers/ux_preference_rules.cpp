// The rules of each preference document and the permission each key needs.

#include "customers/customer_data.h"

#include "catalog/pricing.h"
#include "customers/preference_json.h"
#include "customers/ux_preferences.h"
#include "support/failure.h"
#include "support/text.h"
#include "support/uuid.h"

#include <algorithm>
#include <array>
#include <set>

namespace vexul::ux_preferences {

namespace {

using nlohmann::json;
using preference_json::member;
using preference_json::text_member;

constexpr std::array<std::string_view, 10> shortcut_names = {"sale",    "cash",    "rapid",   "order",    "orders",
                                                             "product", "missing", "reports", "settings", "customers"};
constexpr std::array<std::string_view, 4> whatsapp_members = {"sale", "order", "quote", "ready"};

// Used with a check of each named member, the count rules out extras: a printing document holding
// printer_name and one more member has size 2 and is refused.
bool members_exactly(const json& document, std::size_t count) {
  return document.is_object() && document.size() == count;
}

bool valid_name(const json* value) {
  return value && value->is_string() && !blank_or_over_180_chars(value->get_ref<const std::string&>());
}

// The limit counts characters, not bytes, so accented letters do not use up more of it. A null
// pointer fails, and so does a text with an embedded NUL.
bool text_within(const std::string* text, std::size_t limit) {
  return text && text::count_characters(*text) <= limit && text->find('\0') == std::string::npos;
}

bool is_boolean(const json* value) { return value && value->is_boolean(); }

// "prefix" followed by a UUID.
bool keyed_by_uuid(std::string_view key, std::string_view prefix) {
  // The prefix test comes first so that substr is reached only when the key is at least as long as
  // the prefix.
  return key.starts_with(prefix) && uuid::is_uuid(key.substr(prefix.size()));
}

// This never returns normally. The validators rely on that when they use a pointer after a test
// that refuses null.
void refuse(std::string_view message) { throw Failure(std::string(message)); }

void validate_settings(bool admin, const json& document) {
  if (!admin) refuse("Somente administrador pode configurar campos");
  const json* fields = member(document, "fields");
  if (!fields || !fields->is_array() || fields->size() != 3) refuse("Configure exatamente três campos");
  for (std::size_t i = 0; i < 3; ++i) {
    // Position and key are tied together: element 0 must be "field1", element 1 "field2" and
    // element 2 "field3", so the same fields in another order are refused.
    const json& field = (*fields)[i];
    const std::string* key = text_member(field, "key");
    const std::string* kind = text_member(field, "kind");
    const std::string* label = text_member(field, "label");
    // The order of the tests matters, since each pointer is checked before it is dereferenced. The
    // label must have something left after trimming, but its 40 characters are counted untrimmed.
    // Either kind is accepted at any position here; check_custom_field_kinds later fixes the kind
    // for each position.
    const bool ok = key && *key == "field" + std::to_string(i + 1) && kind && (*kind == "text" || *kind == "phone") &&
                    label && !text::trim_white_space(*label).empty() && text::count_characters(*label) <= 40;
    if (!ok) refuse("Campo personalizado inválido");
  }
}

void validate_shortcuts(const json& document) {
  const json* shortcuts = member(document, "shortcuts");
  if (!shortcuts || !shortcuts->is_array() || shortcuts->size() != 6) refuse("Escolha seis atalhos");
  std::set<std::string> seen;
  for (const json& shortcut : *shortcuts) {
    if (!shortcut.is_string()) refuse("Atalho inválido");
    const auto& name = shortcut.get_ref<const std::string&>();
    const bool known = std::find(shortcut_names.begin(), shortcut_names.end(), name) != shortcut_names.end();
    // insert reports false for a name already in the set, so with "sale" listed twice the second
    // one is refused. Together with the size test this means six different names out of the ten
    // known ones.
    if (!known || !seen.insert(name).second) refuse("Atalhos inválidos ou repetidos");
  }
}

// The credit is optional, but when present it is checked before the administrator rule. A caller
// who breaks both rules therefore gets the credit message.
void validate_customer(bool admin, const json& document) {
  if (const json* credit = member(document, "credit_cents"); credit && !customer_data::valid_credit_cents(*credit)) {
    refuse("Crédito cadastral inválido");
  }
  if (!admin) refuse("Somente administrador pode cadastrar clientes");
  const std::string* phone = text_member(document, "phone");
  if (!valid_name(member(document, "name")) || !phone || text::count_characters(*phone) > 40 ||
      !is_boolean(member(document, "active"))) {
    refuse("Cliente inválido");
  }
}

}  // namespace

// Blankness is judged on the trimmed text, length on the text as given: 180 characters pass and
// 181 fail, even if the last one is a space.
bool blank_or_over_180_chars(std::string_view text) {
  return text::trim_white_space(text).empty() || text::count_characters(text) > 180;
}

// Only null and white-space strings count as blank. Numbers, false, and empty arrays or objects
// are values, so merge_local_profile leaves them in place.
bool is_null_or_blank_value(const json& value) {
  return value.is_null() || (value.is_string() && text::trim_white_space(value.get_ref<const std::string&>()).empty());
}

// With exceptions turned off the parser hands back a discarded value on malformed text, which
// becomes nullopt. The valid text "null" is different: it gives an optional that holds a JSON
// null.
std::optional<json> parse_json_or_none(std::string_view text) {
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// Each listed member must be present as text, since a null pointer fails text_within. Unlisted
// members go unnoticed here; the WhatsApp branch catches them by also requiring exactly four
// members.
bool text_fields_within_limit(std::span<const std::string_view> members, const json& document) {
  for (std::string_view name : members) {
    if (!text_within(text_member(document, name), 6000)) return false;
  }
  return true;
}

// Returning normally means the document is accepted; a refusal is an exception. Each key form has
// its own branch, and a key that matches none reaches the refusal at the end, so a new kind of
// preference needs a branch here before it can be saved.
void validate_preference_document(std::string_view key, std::string_view operator_id, bool admin,
                                  const json& document) {
  if (key == "printing") {
    if (!admin || !members_exactly(document, 1) || !text_within(text_member(document, "printer_name"), 255)) {
      refuse("Configuração de impressora inválida");
    }
    return;
  }
  if (key == "whatsapp") {
    if (!admin) refuse("Somente administrador pode alterar mensagens");
    if (!members_exactly(document, 4) || !text_fields_within_limit(whatsapp_members, document)) {
      refuse("Modelos de WhatsApp inválidos");
    }
    return;
  }
  if (key == "settings") return validate_settings(admin, document);
  if (key.size() >= 15 && key.starts_with("operation_note:")) {
    customer_data::parse_note_key(key);
    const std::string* text = text_member(document, "text");
    if (!members_exactly(document, 1) || !text || text::count_characters(*text) > 4000) refuse("Comentário inválido");
    return;
  }
  if (key == "pricing") {
    if (!admin) refuse("Somente administrador pode alterar markup");
    // The parsed markup is not used here; save_preference calls the same parser again when it
    // needs the value.
    pricing::parse_pricing_preference(document);
    return;
  }
  if (key == "store_profile") {
    if (!admin || !members_exactly(document, 1) || !valid_name(member(document, "name"))) {
      refuse("Dados da loja inválidos ou sem permissão");
    }
    return;
  }
  // The prefix is 10 characters long, and the rest must equal the current operator's id. Another
  // operator's shortcut key falls through to the final refusal, even for an administrator.
  if (key.starts_with("shortcuts:") && key.substr(10) == operator_id) return validate_shortcuts(document);
  if (keyed_by_uuid(key, "category:") || keyed_by_uuid(key, "supplier:") || keyed_by_uuid(key, "brand:")) {
    if (!admin) refuse("Somente administrador pode alterar cadastros");
    // Here, unlike in the printing and profile branches, further members are allowed, such as the
    // address and notes that save_preference puts in capitals.
    if (!valid_name(member(document, "name")) || !is_boolean(member(document, "deleted"))) refuse("Cadastro inválido");
    return;
  }
  if (keyed_by_uuid(key, "customer:")) return validate_customer(admin, document);
  refuse("Preferência não autorizada");
}

// This looks at key prefixes alone and refuses nothing; the full check of key and document is in
// validate_preference_document. Keys without a branch need "settings.manage".
std::string_view key_permission(std::string_view key, std::int64_t expected_revision, const json& document) {
  if (key.starts_with("customer:")) {
    const json* automatic = member(document, "auto_registration");
    // The lighter permission needs both a JSON true and an expected revision of 0, meaning a first
    // registration. The same document sent with expected revision 1 needs "clients.manage".
    return automatic && automatic->is_boolean() && automatic->get<bool>() && expected_revision == 0 ? "sales.write"
                                                                                                    : "clients.manage";
  }
  if (key.starts_with("operation_note:")) return "sales.edit";
  if (key.starts_with("shortcuts:")) return "sales.read";
  if (key.starts_with("category:") || key.starts_with("supplier:") || key.starts_with("brand:")) {
    return "products.manage";
  }
  return "settings.manage";
}

}  // namespace vexul::ux_preferences
