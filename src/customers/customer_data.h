#pragma once

// The customer directory as a sale reads it: the upper-case rule for names and free texts, the
// canonical id of a customer merged by the cloud, the directory list with its search, and the link
// of a sale being committed to a customer record. Everything here reads only; database failures
// throw sqlite::Error, whose text is the caller's answer.

#include "access/local_session.h"
#include "documents/document.h"
#include "support/sqlite.h"
#include "support/text.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::customer_data {

// The term that lists every customer, active or not.
inline constexpr std::string_view all_customers_term = "__ALL__";

// The upper-case rule of names and free texts (support/text.h): the product catalogue below the
// customers applies it too.
using text::uppercase_words_except_links;

// The customer an alias id was merged into (one step), or `customer` itself without an alias.
std::string resolve_customer_alias(sqlite::Connection& db, std::string_view store, std::string_view customer);

// The directory ordered by name then id, each entry the stored document with `id`, `name`,
// `phone`, `revision` and `active` set from the row (a stored document that is not a JSON object
// counts as an empty one). all_customers_term lists every entry; any other term lists the active
// entries whose phone, CPF or CNPJ digits contain the term's digits, or whose lower-cased
// "name phone cpf cnpj" contains the lower-cased term.
std::vector<nlohmann::json> list_ux_customers(sqlite::Connection& db, std::string_view store, std::string_view term);

// Ties the sale being committed to a customer record, inside the commit's transaction: a given
// `customer_id` becomes its canonical id; otherwise the first customer whose phone digits equal
// those of the document's first "phone" field (refused when inactive: "Cliente inativo. Reative o
// cadastro antes de vincular."), or, without a phone, the one active customer of that name. A
// phone no customer has links nothing yet: the automatic registration waits for the preference
// save, and the typed customer stays in the document.
void link_sale_customer(sqlite::Connection& db, const local_session::LocalSession& session,
                        document::Document& document, std::int64_t now);

}  // namespace vexul::customer_data
