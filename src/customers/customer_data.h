#pragma once

// The customer directory: the upper-case rule for names and free texts, the canonical id of a
// customer merged by the cloud, the directory list with its search, the rules of a customer
// document and of its duplicates, the keys of the comments on a customer's documents, the rows a
// saved customer or category writes, and the link of a sale being committed to a customer record.
// Everything runs on the caller's connection inside the caller's transaction; refusals throw
// Failure with their Portuguese text, database failures throw sqlite::Error.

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

// The ASCII digits of the text, in order.
std::string ascii_digits(std::string_view text);

// A JSON integer of whole cents from 0 to 999,999,999,999.
bool valid_credit_cents(const nlohmann::json& value);

// The customer an alias id was merged into (one step), or `customer` itself without an alias.
std::string resolve_customer_alias(sqlite::Connection& db, std::string_view store, std::string_view customer);

// The directory ordered by name then id, each entry the stored document with `id`, `name`,
// `phone`, `revision` and `active` set from the row (a stored document that is not a JSON object
// counts as an empty one). all_customers_term lists every entry; any other term lists the active
// entries whose phone, CPF or CNPJ digits contain the term's digits, or whose lower-cased
// "name phone cpf cnpj" contains the lower-cased term. Outside a transaction the whole directory
// is read once and kept with the connection until any write could have changed it (a commit of
// another connection, a row changed on this one, a schema change); inside one it is used only
// while nothing was written since.
std::vector<nlohmann::json> list_ux_customers(sqlite::Connection& db, std::string_view store, std::string_view term);
// The same list as the compact JSON text of its array, as the customer list answers it.
std::string list_ux_customers_text(sqlite::Connection& db, std::string_view store, std::string_view term);

// The normalised copy of a customer document: texts upper-cased word by word, phones, CPF, CNPJ
// and postal code reduced to their digits, then checked in order ("Crédito cadastral inválido",
// "Texto de cliente muito longo", "CPF/CNPJ inválido", "Tipo de pessoa inválido", "Telefone deve
// incluir DDD", "CEP inválido", "Data inválida", "E-mail inválido").
nlohmann::json validate_customer_document(nlohmann::json document);

// Refuses a customer whose CPF, CNPJ or phone digits repeat those of another customer of the
// store, active or not: "Cliente já cadastrado com este telefone ou documento. Selecione o
// cadastro existente.".
void check_customer_duplicates(sqlite::Connection& db, std::string_view store, std::string_view id,
                               const nlohmann::json& document);

// "operation_note:{customer}:{kind}:{document}", the ids as written in the key.
struct NoteKey {
  std::string customer;
  std::string kind;  // "order", "quote" or "sale"
  std::string document;
};

inline constexpr std::string_view note_key_invalid = "Vínculo de comentário inválido";

// The three parts of a comment key; note_key_invalid otherwise.
NoteKey parse_note_key(std::string_view key);

// Succeeds when the document a comment key names exists and belongs to the key's customer: by
// canonical ids when the document names a customer id, else by the trimmed upper-cased names.
// Refusals: note_key_invalid, "Cliente não encontrado", "A operação não pertence a este
// cliente", and the head reader's.
void check_note_ownership(sqlite::Connection& db, std::string_view store, std::string_view key);

// The `ux_customers` row of one customer from its document ("Nome inválido" without a text name).
void upsert_ux_customer(sqlite::Connection& db, std::string_view store, std::string_view id, std::int64_t revision,
                        const nlohmann::json& document);

// The `categories` row of a "category:" key (deleted entries too); nothing for any other key.
void upsert_key_category(sqlite::Connection& db, std::string_view store, std::string_view key,
                         const nlohmann::json& document);

// The automatic customer of a phone: the version-5 URL-namespace UUIDs of
// "vexul:auto-customer:{store}:{digits}" and of "vexul:auto-customer-event:{store}:{terminal}:{customer}".
std::string auto_customer_id(std::string_view store, std::string_view digits);
std::string auto_customer_operation(std::string_view store, std::string_view terminal, std::string_view customer);

// Ties the sale being committed to a customer record, inside the commit's transaction: a given
// `customer_id` becomes its canonical id; otherwise the first customer whose phone digits equal
// those of the document's first "phone" field (refused when inactive: "Cliente inativo. Reative o
// cadastro antes de vincular."), a new customer registered from that phone (10 or 11 digits, not
// all zeros) stamped at `now`, or, without a phone, the one active customer of that name.
void link_sale_customer(sqlite::Connection& db, const local_session::LocalSession& session,
                        document::Document& document, std::int64_t now);

}  // namespace vexul::customer_data
