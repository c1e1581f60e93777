#pragma once

// What a catalogue import compares: the normalised text of names and codes, the identities of
// the cached products (SKU, internal code, barcode, name) and the registrations (brands,
// categories, suppliers) found by name. Both live in memory: the registrations for one chunk of
// rows, the identity index from one chunk of a job to the next.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace vexul::catalog_import {

// Split at Unicode white space, the pieces joined by one blank, upper-cased with the default full
// case mapping: "  caixa   de  som " gives "CAIXA DE SOM"; white space alone gives "".
std::string normalize_import_text(std::string_view text);

// A JSON member as the import reads text: its text when it is one, else "".
std::string_view text_member(const nlohmann::json& document, std::string_view key);

class ProductIdentityIndex {
 public:
  ProductIdentityIndex();
  ProductIdentityIndex(ProductIdentityIndex&&) noexcept;
  ProductIdentityIndex& operator=(ProductIdentityIndex&&) noexcept;
  ~ProductIdentityIndex();

  // Replaces the keys of `product` with those of `document`: sku from `external_sku` and
  // `internal_code`, barcode from `barcode`, name from `name`, each normalised; empty gives none.
  void index(const std::string& product, const nlohmann::json& document);

  // Whether a non-empty `value` of `kind` is held by a product other than `product`.
  bool used_by_other(std::string_view kind, std::string_view value, std::string_view product) const;

  std::size_t products() const;
  bool operator==(const ProductIdentityIndex& other) const;

 private:
  struct Maps;
  std::unique_ptr<Maps> maps_;
};

// Every cached document that carries a text `id`, indexed.
ProductIdentityIndex build_product_identity_index(const std::vector<nlohmann::json>& documents);

// "kind:NORMALISED NAME" to the registration id, or to the ambiguous mark once two registrations
// of a kind share a name.
class RelatedRegistrationMap {
 public:
  struct Ambiguous {};
  using Entry = std::variant<std::string, Ambiguous>;

  // Built from the directory entries {key, revision, document}: deleted ones are passed over; a key
  // without ":" is "Cadastro inválido".
  static RelatedRegistrationMap from_directory(const nlohmann::json& entries);

  const Entry* find(const std::string& key) const;
  void add(const std::string& key, const std::string& id) { entries_.insert_or_assign(key, id); }
  void remove(const std::string& key) { entries_.erase(key); }

  // The revision of a deleted registration under its preference key ("brand:{id}"), when the
  // directory held one: a name that gives that id again restores it.
  const std::int64_t* deleted_revision(const std::string& registration_key) const;

 private:
  std::unordered_map<std::string, Entry> entries_;
  std::unordered_map<std::string, std::int64_t> deleted_;
};

// The registrations a row created: (map key, kind), counted when the row succeeds and taken out
// of the map when it fails.
using CreatedRegistrations = std::vector<std::pair<std::string, std::string>>;

}  // namespace vexul::catalog_import
