/*
 * Serves the embedded files by path, decompressing a fresh copy for each request. Both tables pass
 * paths through `asset_key`, so they accept the same spellings. The packaged one bisects the
 * generated table, which must be sorted by key, while the memory one uses a map.
 */
#include "config/embedded_assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace vexul::embedded_assets {

// Leading slashes of either kind collapse into one, so `\\a\b` becomes "/a/b" and an empty path
// becomes "/". Doubled slashes further in are kept.
std::string asset_key(std::string_view path) {
  std::string key = "/";
  std::size_t start = 0;
  while (start < path.size() && (path[start] == '/' || path[start] == '\\')) ++start;
  for (std::size_t i = start; i < path.size(); ++i) key.push_back(path[i] == '\\' ? '/' : path[i]);
  return key;
}

// The comparison is case-sensitive: "/logo.PNG" falls through to the generic type.
std::string_view content_type(std::string_view key) {
  auto ends = [&](std::string_view suffix) {
    return key.size() >= suffix.size() && key.substr(key.size() - suffix.size()) == suffix;
  };
  if (ends(".html")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".json")) return "application/json";
  if (ends(".png")) return "image/png";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".ttf")) return "font/ttf";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".txt")) return "text/plain";
  return "application/octet-stream";
}

namespace {

class PackagedTable : public AssetTable {
 public:
  std::optional<std::string> get(std::string_view path) const override {
    const std::string key = asset_key(path);
    const StoredAsset* begin = generated::table;
    const StoredAsset* end = generated::table + generated::table_size;
    const StoredAsset* hit =
        std::lower_bound(begin, end, key, [](const StoredAsset& a, const std::string& k) { return a.key < k; });
    // `lower_bound` may stop at the next greater key, so equality is checked, after the end test.
    if (hit == end || key != hit->key) return std::nullopt;
    std::string out(hit->original_size, '\0');
    // Goes in as the buffer's capacity and comes back as the bytes written; a shorter result is as
    // much a mismatch as a failed decode.
    std::size_t decoded = out.size();
    auto result = BrotliDecoderDecompress(hit->stored_size, generated::blob + hit->offset, &decoded,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
    // The table is build output: a corrupt entry is a defect of the build, not of the data.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != hit->original_size) {
      throw std::logic_error("embedded asset corrupt: " + key);
    }
    return out;
  }

  std::vector<std::string> keys() const override {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < generated::table_size; ++i) out.emplace_back(generated::table[i].key);
    return out;
  }
};

}  // namespace

const AssetTable& packaged_assets() {
  static const PackagedTable table;
  return table;
}

MemoryAssetTable::MemoryAssetTable(std::map<std::string, std::string> files) {
  // `emplace` keeps the first of two paths with the same key. Given "/a" and "a", the map order
  // puts "/a" first, so its bytes stay.
  for (auto& [path, bytes] : files) files_.emplace(asset_key(path), std::move(bytes));
}

std::optional<std::string> MemoryAssetTable::get(std::string_view path) const {
  auto it = files_.find(asset_key(path));
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> MemoryAssetTable::keys() const {
  std::vector<std::string> out;
  for (const auto& [key, _] : files_) out.push_back(key);
  return out;
}

const std::vector<std::string>& packaged_script_hashes() {
  static const std::vector<std::string> hashes = [] {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < generated::script_hash_count; ++i) out.emplace_back(generated::script_hashes[i]);
    return out;
  }();
  return hashes;
}

}  // namespace vexul::embedded_assets
