// The embedded asset table as the interface build wrote it: the browser build's crawler rules and
// icon are packaged files, and the served policy lists each module script's hash once.

#include "config/embedded_assets.h"
#include "config/generated_context.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vexul {
namespace {

using embedded_assets::packaged_assets;

// Both suffixes are needed: "/assets/worker.mjs" ends in "mjs", so it does not match ".js".
bool is_module_script(const std::string& key) {
  const auto ends = [&](std::string_view suffix) { return key.ends_with(suffix); };
  return ends(".js") || ends(".mjs");
}

std::string policy_source(const std::string& bytes) {
  // sodium_init may be called again for each script: it returns 1 once the library is ready, and
  // only a negative result is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium unavailable");
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // The length macro counts the terminating null, so 32 digest bytes need 44 characters plus one,
  // and text can be read as a C string.
  char text[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(text, sizeof text, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  // The single quotes belong to the policy's source syntax, so the result compares directly with a
  // word cut from the header.
  return "'sha256-" + std::string(text) + "'";
}

// Reads four bytes, highest first: 00 00 00 40 gives 64. The cast keeps bytes above 0x7f from
// being sign-extended into the result, and at() throws when the input is too short.
std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
  std::uint32_t out = 0;
  for (std::size_t i = 0; i < 4; ++i) out = (out << 8) | static_cast<unsigned char>(bytes.at(at + i));
  return out;
}

// A missing manifest or a missing member throws, which fails the calling test instead of handing
// it an empty list.
std::vector<std::string> manifest_paths() {
  const auto manifest = nlohmann::json::parse(packaged_assets().get("/desktop-package-manifest.json").value());
  std::vector<std::string> out;
  for (const auto& file : manifest.at("files")) out.push_back(file.at("path").get<std::string>());
  return out;
}

TEST(PackagedAssets, CrawlerRulesInFiveGroupsWithCrLf) {
  const auto robots = packaged_assets().get("/robots.txt");
  ASSERT_TRUE(robots.has_value());
  std::string expected;
  for (const char* agent : {"Googlebot", "Bingbot", "Twitterbot", "facebookexternalhit", "*"}) {
    // The blank line goes in front of every group but the first, so the file does not end with
    // one.
    if (!expected.empty()) expected += "\r\n";
    expected += std::string("User-agent: ") + agent + "\r\nAllow: /\r\n";
  }
  EXPECT_EQ(*robots, expected);
  // Each group is 24 characters plus the agent's name: 5 × 24 + 46 for the names + 4 blank lines
  // of 2 = 174.
  EXPECT_EQ(robots->size(), 174u);
  EXPECT_EQ(embedded_assets::content_type("/robots.txt"), "text/plain");
}

TEST(PackagedAssets, IconIsA64PixelRgbaPng) {
  const auto icon = packaged_assets().get("/favicon.png");
  ASSERT_TRUE(icon.has_value());
  // 33 bytes is the signature (8) plus a whole IHDR chunk (4 length, 4 type, 13 data, 4 checksum),
  // so the fixed offsets read below are in range.
  ASSERT_GE(icon->size(), 33u);
  EXPECT_EQ(icon->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(icon->substr(12, 4), "IHDR");
  EXPECT_EQ(big_endian(*icon, 16), 64u);                   // width
  EXPECT_EQ(big_endian(*icon, 20), 64u);                   // height
  EXPECT_EQ(static_cast<unsigned char>((*icon)[24]), 8u);  // bits per channel
  EXPECT_EQ(static_cast<unsigned char>((*icon)[25]), 6u);  // colour type: RGBA
  EXPECT_EQ(embedded_assets::content_type("/favicon.png"), "image/png");
}

TEST(PackagedAssets, BothAreFilesOfTheInterfaceBuild) {
  const auto paths = manifest_paths();
  for (const char* path : {"robots.txt", "favicon.png"}) {
    EXPECT_NE(std::find(paths.begin(), paths.end(), path), paths.end()) << path;
  }
  // Every listed file is in the table, plus the manifest itself.
  const auto keys = packaged_assets().keys();
  // The count catches a packaged file the manifest does not list; the loop after it catches a
  // listed file that was not packaged.
  EXPECT_EQ(keys.size(), paths.size() + 1);
  for (const auto& path : paths) EXPECT_TRUE(packaged_assets().get(path).has_value()) << path;
}

// Module scripts with the same bytes (the build emits identical stubs) share one hash, and the
// policy names each hash once.
TEST(PackagedAssets, OneScriptHashPerDistinctModuleScript) {
  // A set both drops repeated hashes and sorts them, so the comparison below also requires
  // packaged_script_hashes() to be sorted and free of repeats.
  std::set<std::string> expected;
  std::size_t scripts = 0;
  for (const auto& key : packaged_assets().keys()) {
    if (!is_module_script(key)) continue;
    ++scripts;
    expected.insert(policy_source(packaged_assets().get(key).value()));
  }
  // Without any script both sides could be empty and the comparisons would pass while checking
  // nothing.
  ASSERT_GT(scripts, 0u);
  const auto& hashes = embedded_assets::packaged_script_hashes();
  EXPECT_EQ(hashes, std::vector<std::string>(expected.begin(), expected.end()));

  const std::string policy = generated_context::generated_context_for_run().csp;
  const auto start = policy.find("script-src ");
  ASSERT_NE(start, std::string::npos);
  // If script-src is the last directive, find gives npos and the substr length simply runs to the
  // end of the policy.
  const auto end = policy.find(';', start);
  std::istringstream sources(policy.substr(start, end - start));
  std::vector<std::string> listed;
  for (std::string word; sources >> word;) {
    // The prefix test skips the directive's own name and sources that are not hashes.
    if (word.starts_with("'sha256-")) listed.push_back(word);
  }
  // Repeats are checked first, because the set comparison on the next line would hide them.
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()).size(), listed.size());
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), expected);
}

}  // namespace
}  // namespace vexul
