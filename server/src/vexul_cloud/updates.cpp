/*
 * Publishes a signed ZIP into the update folder and answers requests for its manifest and its
 * bytes. publish_update finishes its checks of version, signature and package before it creates a
 * folder, then puts the package in place and only after that replaces published.json. That record
 * links the two sides: requests read it afresh through published_update and open the package it
 * names, so a new publication takes effect without a restart. Failed checks while publishing throw
 * std::runtime_error, whereas update_route turns an unreadable record into a 500 for the manifest
 * and a 404 for a package.
 */
#include "vexul_cloud/updates.h"

#include <sodium.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "vexul_cloud/private_files.h"

namespace vexul::cloud_server {

namespace fs = std::filesystem;

namespace {

// What the program downloads at most.
constexpr std::uint64_t package_size_limit = 512ull * 1024 * 1024;
// Equals the longest version the package pattern in update_route accepts. Raise both together, or
// a published package could not be fetched.
constexpr std::size_t version_size_limit = 256;
constexpr const char* manifest_path = "/producao/latest.json";
// The pattern in update_route and the prefix in is_update_path spell this path out again, so all
// three must change together.
constexpr const char* package_prefix = "/producao/pacotes/";

// Being noreturn, it lets callers dereference an optional right after the test that refuses an
// empty one.
[[noreturn]] void refuse(const std::string& why) { throw std::runtime_error(why); }

// Works on its own copy and strips every leading "v": "vv1.2.3" becomes "1.2.3". The result serves
// as a file name and as part of a URL, and the pattern admits only letters, digits, dots, hyphens
// and plus signs, so it cannot contain a slash.
std::string canonical_version(std::string text) {
  while (text.starts_with('v')) text.erase(0, 1);
  // Numeric parts may not have leading zeros: "01.2.3" and "1.0.0-01" are refused, while
  // "1.0.0-0a" passes because that identifier contains a letter.
  static const std::regex semver(
      R"(^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*))"
      R"((-(0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*)(\.(0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*))*)?)"
      R"((\+[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?$)");
  // The length is tested first, so the pattern never runs on a longer text.
  if (text.size() > version_size_limit || !std::regex_match(text, semver)) {
    refuse("the version is not a semantic version (major.minor.patch[-pre-release][+build])");
  }
  return text;
}

std::string read_file(const fs::path& path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) refuse("cannot read " + path.string());
  std::string text;
  std::array<char, 4096> buffer;
  // The last read is usually short and sets the stream's fail state, yet gcount still reports its
  // bytes. Without the second condition the tail of the file would be lost.
  while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
    text.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
    // Checked after each piece, so an oversized file is abandoned at most one buffer past the
    // limit. A file of exactly `limit` bytes passes.
    if (text.size() > limit) refuse(path.string() + " is too large to be what it should be");
  }
  return text;
}

std::optional<std::string> from_base64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  // No characters are ignored and no end pointer is given, so libsodium fails unless the whole
  // text is valid, padded base64. Decoded data is shorter than its text, so a buffer of
  // text.size() suffices.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::string to_base64(std::string_view bytes) {
  // The length macro counts the terminating NUL that libsodium writes.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// A CR before the newline is dropped, so files with Windows line ends parse too. Left in place, it
// would spoil the base64 lines and become part of the trusted comment the global signature is
// checked over. A final newline adds no extra line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Holds decoded bytes, not base64. The trusted comment is kept without its "trusted comment: "
// label, the form the global signature covers.
struct Signature {
  bool prehashed = true;
  std::string key_id;     // 8 bytes
  std::string signature;  // 64 bytes
  std::string trusted_comment;
  std::string global_signature;  // 64 bytes
};

// A minisign signature file: an untrusted comment, "ED" (over the BLAKE2b-512 of the file) or
// "Ed" (over the file) with the key id and the signature, the trusted comment, the global
// signature over the signature and the trusted comment.
Signature read_signature(const std::string& text) {
  const auto lines = lines_of(text);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment: ") || !lines[2].starts_with("trusted comment: ")) {
    refuse(
        "the signature file is not a minisign signature (four lines: untrusted comment, signature, trusted "
        "comment, global signature)");
  }
  // Empty lines after the fourth are tolerated; anything else there is refused.
  for (std::size_t i = 4; i < lines.size(); ++i) {
    if (!lines[i].empty()) refuse("the signature file has more than four lines");
  }
  const auto line = from_base64(lines[1]);
  const auto global = from_base64(lines[3]);
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature. These exact sizes make the
  // substr calls below and the length-less verification in ed25519_verifies valid.
  if (!line || line->size() != 74 || !global || global->size() != 64) {
    refuse("the signature file's signature lines are not minisign's");
  }
  Signature s;
  const std::string algorithm = line->substr(0, 2);
  if (algorithm != "ED" && algorithm != "Ed") refuse("the signature's algorithm is not minisign's Ed25519");
  s.prehashed = algorithm == "ED";
  s.key_id = line->substr(2, 8);
  s.signature = line->substr(10, 64);
  s.trusted_comment = lines[2].substr(std::string_view("trusted comment: ").size());
  s.global_signature = *global;
  return s;
}

// The value of the first tab-separated field of the trusted comment that begins with "version:",
// leading "v"s removed: the program refuses a package whose signature names another version.
std::optional<std::string> signed_version(const std::string& trusted_comment) {
  // "timestamp:1<tab>version:v1.2.3" gives "1.2.3". The first matching field decides, and its
  // value is not checked for form here: publish_update compares it with the canonical version.
  std::istringstream in(trusted_comment);
  for (std::string field; std::getline(in, field, '\t');) {
    if (!field.starts_with("version:")) continue;
    std::string value = field.substr(8);
    while (value.starts_with('v')) value.erase(0, 1);
    return value;
  }
  return std::nullopt;
}

struct PublicKey {
  std::string key_id;  // 8 bytes
  std::string key;     // 32 bytes
};

PublicKey read_public_key(const std::string& text) {
  const auto lines = lines_of(text);
  std::optional<std::string> line;
  if (lines.size() >= 2 && lines[0].starts_with("untrusted comment: ")) line = from_base64(lines[1]);
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key. An empty `line` covers a file that is
  // too short, a missing comment line and bad base64 alike.
  if (!line || line->size() != 42 || line->substr(0, 2) != "Ed") refuse("the public-key file is not minisign's");
  return PublicKey{line->substr(2, 8), line->substr(10, 32)};
}

// libsodium takes no length for the signature or the key and reads 64 and 32 bytes, so pass only
// values whose sizes read_signature and read_public_key have checked.
bool ed25519_verifies(const std::string& signature, const std::string& message, const std::string& key) {
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     reinterpret_cast<const unsigned char*>(key.data())) == 0;
}

struct Digests {
  std::uint64_t size = 0;
  std::string sha256;   // hex
  std::string blake2b;  // 64 bytes, the message of an "ED" signature
};

// Computes size and both digests in one pass over 64 KiB pieces, so a large package is never held
// in memory and all three values describe the same bytes.
Digests digest_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) refuse("cannot read " + path.string());
  crypto_hash_sha256_state sha;
  crypto_generichash_state blake;
  crypto_hash_sha256_init(&sha);
  // Unkeyed and at the full 64 bytes, which is the BLAKE2b-512 that an "ED" signature is made
  // over.
  crypto_generichash_init(&blake, nullptr, 0, crypto_generichash_BYTES_MAX);
  Digests d;
  std::vector<char> buffer(1 << 16);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    const auto n = static_cast<std::size_t>(in.gcount());
    d.size += n;
    crypto_hash_sha256_update(&sha, reinterpret_cast<const unsigned char*>(buffer.data()), n);
    crypto_generichash_update(&blake, reinterpret_cast<const unsigned char*>(buffer.data()), n);
  }
  unsigned char sha_out[crypto_hash_sha256_BYTES];
  unsigned char blake_out[crypto_generichash_BYTES_MAX];
  crypto_hash_sha256_final(&sha, sha_out);
  crypto_generichash_final(&blake, blake_out, sizeof blake_out);
  char hex[2 * crypto_hash_sha256_BYTES + 1];
  sodium_bin2hex(hex, sizeof hex, sha_out, sizeof sha_out);
  d.sha256 = hex;
  // Assigned with an explicit length because the raw digest may contain zero bytes.
  d.blake2b.assign(reinterpret_cast<const char*>(blake_out), sizeof blake_out);
  return d;
}

// Formats in UTC, whatever the server's time zone: 0 gives 1970-01-01T00:00:00Z.
std::string iso_date(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

fs::path record_file(const Settings& settings) { return update_folder(settings) / "published.json"; }
// Joins the version into the path as it is, so it must be one that canonical_version has passed.
fs::path package_file(const Settings& settings, const std::string& version) {
  return update_folder(settings) / "packages" / (version + ".zip");
}

// Written beside, then renamed over: a reader sees the old file or the new one, never a part.
void replace_file(const fs::path& path, const std::string& text) {
  // In the same folder as the target, hence on the same file system, which rename needs to replace
  // the file in one step.
  const fs::path partial = path.string() + ".partial";
  write_owner_only_file(partial, text);
  fs::rename(partial, path);
}

}  // namespace

fs::path update_folder(const Settings& settings) { return settings.file.parent_path() / "updates"; }

// The order matters: the new package is in place before the record names it, and older packages go
// only after the record has changed. A stop in between when moving to a new version leaves the old
// record with its package still there.
PublishedUpdate publish_update(const Settings& settings, const PublishOptions& options, std::int64_t now) {
  PublishedUpdate update;
  update.version = canonical_version(options.version);
  update.notes = options.notes;
  update.pub_date = iso_date(now);

  const std::string signature_text = read_file(options.signature, 64 * 1024);
  const Signature signature = read_signature(signature_text);
  // Compared as exact text with the canonical version, build metadata included, so "1.2.3+a" does
  // not match "1.2.3".
  const auto named = signed_version(signature.trusted_comment);
  if (!named) {
    refuse("the signature's trusted comment names no version: sign with -t 'version:" + update.version + "'");
  }
  if (*named != update.version) {
    refuse("the signature's trusted comment names version " + *named + ", not " + update.version);
  }

  std::error_code ec;
  const auto size = fs::file_size(options.package, ec);
  // file_size reports through `ec` instead of throwing, so a missing package gets the same message
  // as one that is not a regular file.
  if (ec || !fs::is_regular_file(options.package)) refuse("cannot read the package " + options.package.string());
  if (size > package_size_limit) refuse("the package is larger than the program downloads (512 MiB)");
  {
    std::ifstream in(options.package, std::ios::binary);
    char magic[4] = {};
    in.read(magic, 4);
    // A ZIP with at least one entry begins with this local file header. A file shorter than four
    // bytes fails on gcount.
    if (in.gcount() != 4 || std::string_view(magic, 4) != std::string_view("PK\x03\x04", 4)) {
      refuse("the package is not a ZIP file");
    }
  }
  const Digests digests = digest_file(options.package);
  // Without a public key, only the signature file's form and the version it names have been
  // checked.
  if (options.public_key) {
    const PublicKey key = read_public_key(read_file(*options.public_key, 4096));
    if (key.key_id != signature.key_id) refuse("the package was signed with another key");
    // An "ED" signature needs just the digest already computed. An "Ed" one covers the file
    // itself, so the whole package is read into memory, up to the size limit.
    const std::string message = signature.prehashed ? digests.blake2b : read_file(options.package, package_size_limit);
    if (!ed25519_verifies(signature.signature, message, key.key)) {
      refuse("the signature does not match the package");
    }
    // The package's signature does not cover the trusted comment, so this second check is what
    // ties the version named there to the key.
    if (!ed25519_verifies(signature.global_signature, signature.signature + signature.trusted_comment, key.key)) {
      refuse("the signature's trusted comment was altered");
    }
  }
  // Encodes the signature file whole, comments included, and not just its signature line.
  update.signature = to_base64(signature_text);
  update.size = digests.size;
  update.sha256 = digests.sha256;

  // Only the server's user reads what is published, whatever the operator's umask.
  const fs::path folder = update_folder(settings);
  make_owner_only_folder(folder);
  make_owner_only_folder(folder / "packages");
  const fs::path target = package_file(settings, update.version);
  const fs::path partial = target.string() + ".partial";
  copy_to_owner_only_file(options.package, partial);
  // The source may have changed since it was digested, so the copy is hashed again and compared
  // with the bytes that were checked.
  if (digest_file(partial).sha256 != update.sha256) {
    // An error in removing the copy goes into `ec`, so the refusal below is what the operator
    // sees.
    fs::remove(partial, ec);
    refuse("the package changed while it was copied");
  }
  fs::rename(partial, target);
  json record = {{"version", update.version},
                 {"pub_date", update.pub_date},
                 {"signature", update.signature},
                 {"size", update.size},
                 {"sha256", update.sha256}};
  if (update.notes) record["notes"] = *update.notes;
  replace_file(record_file(settings), record.dump(2) + "\n");
  // Only the published package is kept.
  for (const auto& entry : fs::directory_iterator(folder / "packages")) {
    // Also clears .partial files left by an interrupted run. Failures are ignored, since the new
    // version is already published. A download under way keeps its open file, because POSIX frees
    // the data only at the last close.
    if (entry.path() != target) fs::remove(entry.path(), ec);
  }
  return update;
}

// A record that cannot be opened counts as nothing published, while one that is not a JSON object
// throws.
std::optional<PublishedUpdate> published_update(const Settings& settings) {
  std::ifstream in(record_file(settings), std::ios::binary);
  if (!in) return std::nullopt;
  // With exceptions off, malformed JSON gives a discarded value, which the is_object test below
  // rejects.
  const auto record = json::parse(in, nullptr, false);
  if (!record.is_object()) throw std::runtime_error("the published update's record is unreadable");
  PublishedUpdate update;
  // value() falls back only when the key is absent. A field of the wrong type throws, which
  // update_route catches.
  update.version = record.value("version", "");
  update.pub_date = record.value("pub_date", "");
  update.signature = record.value("signature", "");
  update.size = record.value("size", std::uint64_t{0});
  update.sha256 = record.value("sha256", "");
  if (record.contains("notes") && record["notes"].is_string()) update.notes = record["notes"].get<std::string>();
  return update;
}

Answer update_manifest_answer(const Settings& settings) {
  const auto update = published_update(settings);
  if (!update) return Answer::empty(204);
  // Never the request's Host: whoever sends one must not choose where the package is fetched.
  const std::string& origin = settings.public_url;
  json manifest = {{"version", update->version},
                   {"pub_date", update->pub_date},
                   {"url", origin + package_prefix + update->version + ".zip"},
                   {"signature", update->signature}};
  if (update->notes) manifest["notes"] = *update->notes;
  Answer answer = Answer::of_json(manifest);
  // Keeps caches from answering with an older version after a new one is published.
  answer.headers.emplace_back("Cache-Control", "no-store");
  return answer;
}

// rfind with position 0 tests only the start of the path. Other paths under the prefix also match
// and get their 404 from update_route.
bool is_update_path(const std::string& path) { return path.rfind("/producao/", 0) == 0; }

namespace {

// Shared by a malformed name, a version other than the published one, an unreadable record and a
// package file that does not open.
Answer no_such_package() { return Answer::of_json({{"message", "no such package"}}, 404); }

// One range of bytes=first-last, first- or -suffix, within a file of `size` bytes: [offset, end).
// nullopt when it is not of that form (the whole file is then served, as for several ranges);
// an empty range when none of it lies within the file.
std::optional<std::pair<std::uint64_t, std::uint64_t>> byte_range(const std::string& text, std::uint64_t size) {
  // At most 19 digits, so stoull cannot overflow 64 bits. A list of ranges contains a comma and
  // does not match.
  static const std::regex form(R"(^bytes=([0-9]{0,19})-([0-9]{0,19})$)");
  std::smatch parts;
  if (!std::regex_match(text, parts, form) || (parts[1].length() == 0 && parts[2].length() == 0)) return std::nullopt;
  if (parts[1].length() == 0) {
    const std::uint64_t suffix = std::stoull(parts[2]);
    if (suffix == 0) return std::make_pair(size, size);
    // Of 1000 bytes, "bytes=-200" gives [800, 1000), and "bytes=-5000" is cut to the whole file.
    return std::make_pair(size - std::min(suffix, size), size);
  }
  const std::uint64_t first = std::stoull(parts[1]);
  // "bytes=500-" of 1000 runs to byte 999 and gives [500, 1000). For an empty file size - 1 wraps
  // around, but the first >= size test returns before the value is used.
  std::uint64_t last = parts[2].length() == 0 ? size - 1 : std::stoull(parts[2]);
  // A reversed range such as 9-5 counts as malformed, so the whole file is served and not a 416.
  if (parts[2].length() != 0 && last < first) return std::nullopt;
  if (first >= size) return std::make_pair(size, size);
  // "bytes=900-5000" of 1000 ends at the last byte and gives [900, 1000).
  last = std::min(last, size - 1);
  return std::make_pair(first, last + 1);
}

}  // namespace

UpdateAnswer update_route(const Settings& settings, const Request& request) {
  UpdateAnswer out;
  if (request.path == manifest_path) {
    try {
      out.answer = update_manifest_answer(settings);
    } catch (const std::exception&) {
      out.answer = Answer::of_json({{"message", "the published update cannot be read"}}, 500);
    }
    return out;
  }
  static const std::regex package(R"(^/producao/pacotes/([0-9A-Za-z.+-]{1,256})\.zip$)");
  std::smatch parts;
  if (!std::regex_match(request.path, parts, package)) {
    out.answer = no_such_package();
    return out;
  }
  std::optional<PublishedUpdate> update;
  try {
    update = published_update(settings);
  } catch (const std::exception&) {
  }
  auto file = std::make_shared<std::ifstream>();
  // The path is built from the record's version; the requested name is only compared with it.
  if (update && parts[1] == update->version) file->open(package_file(settings, update->version), std::ios::binary);
  if (!file->is_open()) {
    out.answer = no_such_package();
    return out;
  }
  // The size of the file opened, whatever was published since.
  file->seekg(0, std::ios::end);
  // Measuring leaves the stream at its end, so whoever sends the bytes must first seek to
  // `offset`, even when it is 0.
  const auto size = static_cast<std::uint64_t>(file->tellg());
  out.answer.content_type = "application/octet-stream";
  out.file = std::move(file);
  out.length = size;
  // A download cut short is taken up again from where it stopped.
  const auto asked = request.header("Range");
  const auto range = asked ? byte_range(*asked, size) : std::nullopt;
  // An empty range means nothing asked for lies within the file. The file is released and the
  // length zeroed, so no package bytes go with the 416.
  if (range && range->first >= range->second) {
    out.answer.status = 416;
    out.answer.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    out.file.reset();
    out.length = 0;
  } else if (range) {
    // Content-Range names the last byte inclusively, hence the minus one: [800, 1000) of 1000
    // reads "bytes 800-999/1000" with a length of 200.
    out.answer.status = 206;
    out.answer.headers.emplace_back(
        "Content-Range",
        "bytes " + std::to_string(range->first) + "-" + std::to_string(range->second - 1) + "/" + std::to_string(size));
    out.offset = range->first;
    out.length = range->second - range->first;
  }
  return out;
}

}  // namespace vexul::cloud_server
