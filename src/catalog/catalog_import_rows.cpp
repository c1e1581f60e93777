/*
 * Turns one planned row into a product save. The row is first checked against the identity index,
 * then its related names become ids, then an update is compared with the product's current
 * revision and stock, and only then is the save called. Refusals are thrown. Registrations may
 * already be written when a later step throws, so the caller has to undo the savepoint and take
 * the entries listed in `created` out of the map.
 */
#include "catalog/catalog_import_rows.h"

#include "catalog/product_admin_read.h"
#include "catalog/product_admin_save.h"
#include "support/failure.h"
#include "support/json_equal.h"
#include "support/json_numbers.h"
#include "support/text.h"
#include "support/uuid.h"

#include <array>
#include <optional>
#include <utility>

namespace vexul::catalog_import {

using nlohmann::json;

namespace {

constexpr std::string_view oid_namespace = "6ba7b812-9dad-11d1-80b4-00c04fd430c8";
constexpr std::size_t related_name_limit = 180;

// Missing members and non-objects both read as null, so lookups can be chained without checks. The
// result refers into `object`, which must outlive it.
const json& member(const json& object, std::string_view key) {
  static const json absent;
  if (!object.is_object()) return absent;
  const auto it = object.find(key);
  return it == object.end() ? absent : *it;
}

// Links the copy to each related registration the row names, creating (or restoring) the ones the
// store does not have.
void link_related(sqlite::Connection& db, const RowContext& context, const json& row, json& copy,
                  RelatedRegistrationMap& related, CreatedRegistrations& created) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kinds = {
      {{"brand", "brand_id"}, {"category", "category_id"}, {"supplier", "supplier_id"}}};
  const json& names = member(row, "related");
  for (const auto& [kind, link] : kinds) {
    const json& given = member(names, kind);
    // A name that is not text leaves the document's own link as it is, while a blank one clears
    // the link below.
    if (!given.is_string()) continue;
    const std::string name = normalize_import_text(given.get_ref<const std::string&>());
    if (name.empty()) {
      copy[link] = nullptr;
      continue;
    }
    // The limit applies to the normalised name, which can be longer than the given one: 91 ß
    // become 182 characters and are refused.
    if (text::count_characters(name) > related_name_limit) throw Failure("Nome de cadastro relacionado muito longo");
    const std::string map_key = std::string(kind) + ":" + name;
    if (const auto* found = related.find(map_key)) {
      if (std::holds_alternative<RelatedRegistrationMap::Ambiguous>(*found))
        throw Failure("Cadastros relacionados ambíguos; revise os nomes existentes");
      copy[link] = std::get<std::string>(*found);
      continue;
    }
    // The id follows from the name, so a registration deleted earlier under this name gives the
    // same key, and its revision is found.
    const std::string id = registration_id(context.store, kind, name);
    const std::string key = std::string(kind) + ":" + id;
    // A registration of that name deleted earlier holds the id already: it is restored.
    const std::int64_t* deleted = related.deleted_revision(key);
    context.save_registration(db, key, uuid::new_v4(), deleted ? *deleted : 0, {{"name", name}, {"deleted", false}});
    // Recorded only after the save succeeded. The map entry lets later rows link to this
    // registration instead of creating it again.
    related.add(map_key, id);
    created.emplace_back(map_key, std::string(kind));
    copy[link] = id;
  }
}

}  // namespace

// `name` must already be normalised, or "Acme" and "ACME" would get different ids. Changing the
// text's layout would change the ids and cut the tie to registrations already stored.
std::string registration_id(std::string_view store, std::string_view kind, std::string_view name) {
  std::string text = "vexul:";
  text.append(store).append(":").append(kind).append(":").append(name);
  return uuid::new_v5(oid_namespace, text);
}

std::optional<json> apply_import_row(sqlite::Connection& db, const RowContext& context, const json& row,
                                     const ProductIdentityIndex& index, RelatedRegistrationMap& related,
                                     CreatedRegistrations& created) {
  // Whatever is not "create" is handled as an update.
  const bool create = member(row, "action") == "create";
  const json& id_value = member(row, "id");
  if (!id_value.is_string()) throw Failure("Identidade inválida");
  const std::string& id = id_value.get_ref<const std::string&>();

  json copy = member(row, "document");
  if (!copy.is_object()) throw Failure("Produto inválido");
  // Stock does not travel in the document: it reaches the save as `available` and `target`.
  copy.erase("stock_quantity");

  const std::string sku = normalize_import_text(text_member(copy, "external_sku"));
  const std::string barcode = text::trim_white_space(text_member(copy, "barcode"));
  // The product's own id is excluded, so an update may keep its SKU and barcode.
  if (index.used_by_other("sku", sku, id) || index.used_by_other("barcode", normalize_import_text(barcode), id))
    throw Failure("SKU/código de barras já pertence a outro produto");
  // The name decides only for a new product with neither code; otherwise equal names are accepted.
  if (create && barcode.empty() && sku.empty() &&
      index.used_by_other("name", normalize_import_text(text_member(copy, "name")), id))
    throw Failure("Produto sem identificador já possui nome equivalente; revisar");
  // The SKU is saved in its normalised form, and as an empty text when the row has none. The
  // barcode is only compared here, and the document keeps it as given.
  copy["external_sku"] = sku;

  link_related(db, context, row, copy, related, created);

  // A create keeps both zeros: it expects no earlier revision and starts from no stock.
  std::int64_t revision = 0;
  std::int64_t available = 0;
  if (!create) {
    const json view = product_admin::prepare_offline_product_edit(db, context.store, id);
    const auto planned_revision = json_numbers::json_int64(member(row, "revision"));
    if (!planned_revision) throw Failure("Revisão inválida");
    const json& seen = member(view, "revision");
    // Both revision and stock must equal what the plan recorded, so a sale made after the preview
    // refuses the row instead of being overwritten.
    if (!seen.is_number_integer() || json_numbers::json_int64(seen) != planned_revision ||
        !json_equal::same_json(member(view, "available_milliunits"), member(row, "available")))
      throw Failure("Produto/estoque mudou após a prévia; refaça a análise");
    const auto planned_available = json_numbers::json_int64(member(row, "available"));
    if (!planned_available) throw Failure("Saldo inválido");
    revision = *planned_revision;
    available = *planned_available;
  }

  // An update that keeps the stock ignores the row's target and leaves `target` equal to
  // `available`. A create reads its target even under "keep", and only there may it be negative.
  // With 3000 available, a target of 3000 needs no adjustment right, but 5000 does; a create needs
  // it for a target other than 0.
  const bool keep = member(row, "stock_policy") == "keep";
  std::int64_t target = available;
  if (create || !keep) {
    const auto planned_target = json_numbers::json_int64(member(row, "target"));
    if (!planned_target) throw Failure("Saldo alvo inválido");
    if (*planned_target < 0 && !keep) throw Failure("O saldo importado deve ser não negativo");
    target = *planned_target;
  }
  // Setting a stock is a stock adjustment: the import needs the right an adjustment needs.
  if (target != available && !context.may_adjust_stock) throw Failure("Sem permissão: stock.adjust");

  if (create) copy["_creating"] = true;
  // The operation comes from the plan rather than being generated here, so applying the same row
  // again presents the same one to the save.
  const json& operation = member(row, "operation");
  if (!operation.is_string()) throw Failure("Operação inválida");

  return product_admin::save_product_admin(db, {.store = context.store,
                                                .operator_id = context.operator_id,
                                                .terminal = context.terminal,
                                                .product = id,
                                                .operation = operation.get_ref<const std::string&>(),
                                                .expected = revision,
                                                .available = available,
                                                .target = target,
                                                .document = copy});
}

}  // namespace vexul::catalog_import
