/*
 * Decides when two catalogue texts count as the same, and answers from memory who already holds
 * one. Names and codes pass through one normalisation, and the result, prefixed with its kind, is
 * the lookup key in both the product index and the registration map. The index keeps two maps that
 * must agree, from key to holding products and from product to its keys, so a product can be
 * indexed again without searching the others. Lookups do not normalise: callers pass text that
 * already is.
 */
#include "catalog/catalog_import_identity.h"

#include "support/failure.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <memory_resource>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

namespace vexul::catalog_import {

using nlohmann::json;

namespace {

// Expects well-formed UTF-16: malformed input became U+FFFD before the case mapping, so no lone
// surrogate reaches the unchecked append.
std::string to_utf8(const std::u16string& units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t at = 0; at < units.size();) {
    UChar32 cp;
    U16_NEXT(units.data(), at, units.size(), cp);
    std::array<std::uint8_t, 4> bytes{};
    std::int32_t length = 0;
    U8_APPEND_UNSAFE(bytes.data(), length, cp);
    out.append(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(length));
  }
  return out;
}

}  // namespace

std::string normalize_import_text(std::string_view text) {
  // The pieces between white space, joined by one blank, in UTF-16 for the case mapping.
  std::u16string joined;
  // Enough for the whole text: one to three UTF-8 bytes become one unit, four become two.
  joined.reserve(text.size());
  bool pending_blank = false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t at = 0; at < length;) {
    UChar32 cp;
    U8_NEXT(bytes, at, length, cp);
    // Malformed bytes are kept as a replacement character, not refused, so they still take part in
    // comparisons.
    if (cp < 0) cp = 0xFFFD;
    if (u_isUWhiteSpace(cp)) {
      // A blank is only noted here and written before the next visible character, so leading and
      // trailing white space leave nothing.
      pending_blank = !joined.empty();
      continue;
    }
    if (pending_blank) joined.push_back(u' ');
    pending_blank = false;
    if (U_IS_BMP(cp)) {
      joined.push_back(static_cast<char16_t>(cp));
    } else {
      joined.push_back(static_cast<char16_t>(U16_LEAD(cp)));
      joined.push_back(static_cast<char16_t>(U16_TRAIL(cp)));
    }
  }
  if (joined.empty()) return {};
  // The full mapping can lengthen a text (ß gives SS); ask for the room it needs.
  std::u16string upper(joined.size() + 8, u'\0');
  // An overflow reports the full length needed, so the second attempt fits. Nine ß start with 17
  // units, need 18 and succeed on the second pass.
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t written = u_strToUpper(
        reinterpret_cast<UChar*>(upper.data()), static_cast<std::int32_t>(upper.size()),
        reinterpret_cast<const UChar*>(joined.data()), static_cast<std::int32_t>(joined.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      upper.assign(static_cast<std::size_t>(written), u'\0');
      continue;
    }
    // A result that fills the buffer exactly gives only a warning about the missing terminator,
    // which is not a failure; the second attempt relies on this.
    if (U_FAILURE(status)) throw std::runtime_error(std::string("case mapping failed: ") + u_errorName(status));
    upper.resize(static_cast<std::size_t>(written));
    return to_utf8(upper);
  }
  throw std::runtime_error("case mapping failed");
}

// The view points into `document` and must not outlive it or a change to that member.
std::string_view text_member(const json& document, std::string_view key) {
  if (!document.is_object()) return {};
  const auto it = document.find(key);
  if (it == document.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

// The index of a large catalogue is a million small strings and sets. They come from memory of the
// index's own, given back together with it: freed one by one through the heap, ending the index of
// 60,000 products took longer than a chunk of the import. The texts are kept once each, in order,
// and the maps hold views of them (whose hashes the maps keep, so that growing them hashes no text
// again).
namespace {

// The key a value of a kind is held under: "sku:IMP-1", "name:CAIXA DE SOM".
void write_identity_key(std::string& key, std::string_view kind, std::string_view value) {
  key.reserve(kind.size() + 1 + value.size());
  key.assign(kind).append(":").append(value);
}

}  // namespace

// Member order matters: `texts` and both maps draw on `memory`, so it is declared first and
// destroyed last. Replaced texts are not reclaimed one by one; their room returns when the index
// ends.
struct ProductIdentityIndex::Maps {
  std::pmr::unsynchronized_pool_resource memory;
  std::pmr::monotonic_buffer_resource texts{&memory};
  std::pmr::unordered_map<std::string_view, std::pmr::unordered_set<std::string_view>> holders{&memory};
  std::pmr::unordered_map<std::string_view, std::pmr::vector<std::string_view>> keys{&memory};

  // Copies the text so that the maps' views outlive the caller's string. Callers look the text up
  // first, which is what keeps it stored once.
  std::string_view keep(std::string_view text) {
    if (text.empty()) return {};
    char* kept = static_cast<char*>(texts.allocate(text.size(), 1));
    std::copy(text.begin(), text.end(), kept);
    return {kept, text.size()};
  }
};

// The special members are defined here because `Maps` is incomplete in the header. A moved-from
// index has no maps: it reads as empty, and index() gives it new ones.
ProductIdentityIndex::ProductIdentityIndex() : maps_(std::make_unique<Maps>()) {}
ProductIdentityIndex::ProductIdentityIndex(ProductIdentityIndex&&) noexcept = default;
ProductIdentityIndex& ProductIdentityIndex::operator=(ProductIdentityIndex&&) noexcept = default;
ProductIdentityIndex::~ProductIdentityIndex() = default;

std::size_t ProductIdentityIndex::products() const { return maps_ ? maps_->keys.size() : 0; }

// Views compare by content, so indexes with separate memory can be equal. One without maps equals
// only another without maps.
bool ProductIdentityIndex::operator==(const ProductIdentityIndex& other) const {
  if (!maps_ || !other.maps_) return !maps_ && !other.maps_;
  return maps_->holders == other.maps_->holders && maps_->keys == other.maps_->keys;
}

// Removes the product from its old keys before adding the new ones, so a changed SKU stops
// blocking others. Indexing an id twice leaves the last document's keys.
void ProductIdentityIndex::index(const std::string& product, const json& document) {
  if (!maps_) maps_ = std::make_unique<Maps>();
  Maps& maps = *maps_;
  auto entry = maps.keys.find(product);
  if (entry == maps.keys.end()) entry = maps.keys.try_emplace(maps.keep(product)).first;
  const std::string_view id = entry->first;
  auto& keys = entry->second;
  for (const auto key : keys) {
    if (auto set = maps.holders.find(key); set != maps.holders.end()) set->second.erase(id);
  }
  keys.clear();
  // Both codes share the kind "sku", so one product's external SKU collides with another's
  // internal code. If a product has the same text in both, the key is listed twice but the set
  // holds the product once.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> members = {
      {{"sku", "external_sku"}, {"sku", "internal_code"}, {"barcode", "barcode"}, {"name", "name"}}};
  std::string key;
  for (const auto& [kind, member] : members) {
    const std::string value = normalize_import_text(text_member(document, member));
    if (value.empty()) continue;
    write_identity_key(key, kind, value);
    auto set = maps.holders.find(key);
    if (set == maps.holders.end()) set = maps.holders.try_emplace(maps.keep(key)).first;
    set->second.insert(id);
    // Stores the kept view, not `key`, whose buffer is rewritten on the next pass.
    keys.push_back(set->first);
  }
}

bool ProductIdentityIndex::used_by_other(std::string_view kind, std::string_view value,
                                         std::string_view product) const {
  if (value.empty() || !maps_) return false;
  std::string key;
  write_identity_key(key, kind, value);
  const auto set = maps_->holders.find(key);
  if (set == maps_->holders.end()) return false;
  // The ids in a set are distinct, so this ends by the second holder: {A} asked for A gives false,
  // {A, B} gives true.
  for (const auto holder : set->second) {
    if (holder != product) return true;
  }
  return false;
}

ProductIdentityIndex build_product_identity_index(const std::vector<json>& documents) {
  ProductIdentityIndex index;
  for (const auto& document : documents) {
    if (!document.is_object()) continue;
    const auto id = document.find("id");
    if (id == document.end() || !id->is_string()) continue;
    index.index(id->get<std::string>(), document);
  }
  return index;
}

// A deleted entry goes only to `deleted_`, so its name neither matches nor makes a live one
// ambiguous. Only a boolean true counts as deleted.
RelatedRegistrationMap RelatedRegistrationMap::from_directory(const json& entries) {
  RelatedRegistrationMap map;
  if (!entries.is_array()) return map;
  for (const auto& entry : entries) {
    const json* document = nullptr;
    if (entry.is_object()) {
      if (const auto it = entry.find("document"); it != entry.end()) document = &*it;
    }
    if (document != nullptr && document->is_object()) {
      const auto deleted = document->find("deleted");
      if (deleted != document->end() && deleted->is_boolean() && deleted->get<bool>()) {
        const auto revision = entry.find("revision");
        if (revision != entry.end() && revision->is_number_integer())
          map.deleted_.insert_or_assign(std::string(text_member(entry, "key")), revision->get<std::int64_t>());
        continue;
      }
    }
    const std::string_view key = text_member(entry, "key");
    // Splits at the first colon: "brand:42" with the name "Acme" is stored as "brand:ACME" giving
    // "42".
    const auto colon = key.find(':');
    if (colon == std::string_view::npos) throw Failure("Cadastro inválido");
    const std::string map_key =
        std::string(key.substr(0, colon)) + ":" + normalize_import_text(document ? text_member(*document, "name") : "");
    const std::string id(key.substr(colon + 1));
    // The second registration of a name replaces the id with the ambiguous mark, and further ones
    // leave the mark in place.
    const auto [it, inserted] = map.entries_.try_emplace(map_key, id);
    if (!inserted) it->second = Ambiguous{};
  }
  return map;
}

// Looked up by id, not name. add() and remove() leave these revisions alone, so after a failed row
// the next one can still restore the registration.
const std::int64_t* RelatedRegistrationMap::deleted_revision(const std::string& registration_key) const {
  const auto it = deleted_.find(registration_key);
  return it == deleted_.end() ? nullptr : &it->second;
}

const RelatedRegistrationMap::Entry* RelatedRegistrationMap::find(const std::string& key) const {
  const auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace vexul::catalog_import
