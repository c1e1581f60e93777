#pragma once

// The built web interface, compiled into the executable brotli-compressed. Nothing of it is read
// from disk at run time.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::embedded_assets {

struct StoredAsset {
  const char* key;            // "/" + path inside dist-desktop
  std::size_t offset;         // into the compressed blob
  std::size_t stored_size;    // compressed length
  std::size_t original_size;  // file length
};

namespace generated {
extern const unsigned char* const blob;
extern const StoredAsset table[];
extern const std::size_t table_size;
extern const char* const script_hashes[];
extern const std::size_t script_hash_count;
}  // namespace generated

// Puts a path in key form: forward slashes and exactly one leading "/".
std::string asset_key(std::string_view path);

// Content type served for a key, chosen by its extension.
std::string_view content_type(std::string_view key);

class AssetTable {
 public:
  virtual ~AssetTable() = default;
  // The decompressed bytes under the key form of `path`, or nothing.
  virtual std::optional<std::string> get(std::string_view path) const = 0;
  virtual std::vector<std::string> keys() const = 0;
};

// The table compiled into this executable.
const AssetTable& packaged_assets();

// A table held in memory, for contexts built by tests.
class MemoryAssetTable : public AssetTable {
 public:
  MemoryAssetTable() = default;
  explicit MemoryAssetTable(std::map<std::string, std::string> files);
  std::optional<std::string> get(std::string_view path) const override;
  std::vector<std::string> keys() const override;

 private:
  std::map<std::string, std::string, std::less<>> files_;
};

// The sorted CSP sources ('sha256-...') of every embedded module script.
const std::vector<std::string>& packaged_script_hashes();

}  // namespace vexul::embedded_assets
