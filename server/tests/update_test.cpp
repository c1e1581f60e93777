// The update endpoint as the program's update check meets it, and the publishing command with
// keys and signatures made by minisign itself, as the operator makes them.

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "server_fixture.h"
#include "vexul_cloud/updates.h"

namespace vexul::cloud_server::testing {
namespace {

namespace fs = std::filesystem;

// The command goes through the shell with stderr folded into stdout, so a failure's text ends up
// in the exception. Paths inside the command must already be quoted; `input` names a file to read
// from, not the text itself. With a compound command such as "umask 000; x", the redirections bind
// to the last part only.
std::string run(const std::string& command, const std::string& input = "/dev/null") {
  std::string text;
  FILE* pipe = popen((command + " 2>&1 <'" + input + "'").c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  std::array<char, 4096> buffer;
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) text += buffer.data();
  // pclose gives the wait status, so a non-zero exit and death by a signal both throw. Tests rely
  // on this to see a command refuse.
  if (pclose(pipe) != 0) throw std::runtime_error(command + " failed: " + text);
  return text;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The stream is closed when this returns, so a command started next reads the complete file. An
// earlier file of the same name is emptied first.
void write(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string base64(const std::string& bytes) {
  // The encoded length from libsodium counts a terminating NUL: 3 bytes give 4 characters plus the
  // NUL, a string of 5. The pop_back below drops that last one, which would otherwise end up in
  // the compared JSON.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

// A folder with two minisign keys (no password), packages and their signatures.
struct Signing {
  fs::path dir = temporary_folder("vexul-update");
  // Makes operator.pub/.key and other.pub/.key. The second pair exists to produce signatures that
  // are well formed but belong to a different key. -W leaves the secret key without a password, so
  // later signing never waits for one on the empty input.
  Signing() {
    for (const char* key : {"operator", "other"}) {
      run("minisign -G -W -p " + quoted(dir / (std::string(key) + ".pub")) + " -s " +
          quoted(dir / (std::string(key) + ".key")));
    }
  }
  ~Signing() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path package(const std::string& name, const std::string& bytes) {
    write(dir / name, bytes);
    return dir / name;
  }
  fs::path sign(const fs::path& file, const std::string& trusted_comment, const std::string& key = "operator") {
    // The counter gives each signature its own file, so signing one package twice yields
    // vexul.zip.1.minisig and vexul.zip.2.minisig. The refusal cases need this: they make all
    // their signatures before the first is used. The trusted comment is placed between single
    // quotes for the shell, so it must not contain one.
    const fs::path signature = file.string() + "." + std::to_string(++signed_) + ".minisig";
    run("minisign -S -s " + quoted(dir / (key + ".key")) + " -m " + quoted(file) + " -x " + quoted(signature) +
        " -t '" + trusted_comment + "'");
    return signature;
  }
  fs::path key(const std::string& name = "operator") const { return dir / (name + ".pub"); }
  int signed_ = 0;
};

// 4 + 200000 + 3 = 200007 bytes. The ZIP signature at the front gets it past the package check,
// and the distinct ending lets a range counted from the end be told from the uniform middle.
const std::string zip_bytes = std::string("PK\x03\x04", 4) + std::string(200000, 'z') + "fim";

TEST(UpdateEndpointTest, AnswersNothingThenTheManifestAndPackageOfWhatIsPublished) {
  Front front;
  // The program's check sends no API key.
  const auto none = front.request("GET", "/producao/latest.json", "", {{"Accept", "application/json"}}, false);
  // Nothing published is a normal answer for the check, 204 with no body, whereas a package asked
  // for by name is a 404.
  EXPECT_EQ(none.status, 204);
  EXPECT_TRUE(none.body.empty());
  EXPECT_EQ(front.request("GET", "/producao/pacotes/1.2.3.zip", "", {}, false).status, 404);

  Signing signing;
  const auto package = signing.package("vexul.zip", zip_bytes);
  // Both the trusted comment and the option carry a leading "v", and the comment has a second
  // field after a tab. The version must come out as 1.2.3 in the result, the manifest and the
  // package's path.
  const auto signature = signing.sign(package, "version:v1.2.3\tfile:vexul.zip");
  const auto published = publish_update(
      front.settings(), {"v1.2.3", package, signature, signing.key(), "Correções do caixa"}, 1'800'000'000);
  EXPECT_EQ(published.version, "1.2.3");

  // The package is offered on the server's public address, whatever Host the check was sent with.
  const std::string origin = "https://127.0.0.1:" + std::to_string(front.port());
  // The port is known only once the server runs, so the address is set here, after publishing. The
  // manifest below still carries it, which shows that the URL is put together when the request is
  // answered and not stored by publish_update.
  front.state().settings.public_url = origin;
  const auto reply = front.request("GET", "/producao/latest.json", "", {{"Accept", "application/json"}}, false);
  ASSERT_EQ(reply.status, 200) << reply.body;
  // A Host with another name, another port or even a path must leave the download URL untouched.
  for (const auto& [host, expected] :
       std::vector<std::pair<std::string, std::string>>{{"localhost", front.settings().public_url},
                                                        {"evil.test:443", front.settings().public_url},
                                                        {"caixa.local:54321", front.settings().public_url},
                                                        {"127.0.0.1:1/x", front.settings().public_url}}) {
    EXPECT_EQ(front.request("GET", "/producao/latest.json", "", {{"Host", host}}, false).json_body()["url"],
              expected + "/producao/pacotes/1.2.3.zip")
        << host;
  }
  const auto manifest = reply.json_body();
  // The whole object is compared, so an extra field would fail too. 1'800'000'000 seconds is
  // 2027-01-15T08:00:00Z, and the signature is the entire minisign file in base64, comment lines
  // included.
  EXPECT_EQ(manifest, (json{{"version", "1.2.3"},
                            {"notes", "Correções do caixa"},
                            {"pub_date", "2027-01-15T08:00:00Z"},
                            {"url", origin + "/producao/pacotes/1.2.3.zip"},
                            {"signature", base64(read(signature))}}));
  EXPECT_EQ(reply.header("Cache-Control"), "no-store");

  const auto bytes = front.request("GET", "/producao/pacotes/1.2.3.zip", "", {}, false);
  EXPECT_EQ(bytes.status, 200);
  EXPECT_EQ(bytes.body, zip_bytes);
  EXPECT_EQ(bytes.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(front.request("GET", "/producao/pacotes/1.2.2.zip", "", {}, false).status, 404);

  // A newer one replaces it, and only its package stays.
  const auto newer = signing.package("newer.zip", zip_bytes + "2");
  // Published with neither a public key nor notes. The version has a pre-release and a build part,
  // so its "+" must survive in the package's path instead of being read as a space.
  publish_update(
      front.settings(),
      {"1.3.0-beta.1+build.7", newer, signing.sign(newer, "version:1.3.0-beta.1+build.7"), std::nullopt, std::nullopt},
      1'800'000'100);
  const auto second = front.request("GET", "/producao/latest.json", "", {}, false).json_body();
  EXPECT_EQ(second["version"], "1.3.0-beta.1+build.7");
  // Absent notes leave the field out altogether; a null would still count as contained.
  EXPECT_FALSE(second.contains("notes"));
  EXPECT_EQ(front.request("GET", "/producao/pacotes/1.3.0-beta.1+build.7.zip", "", {}, false).body, zip_bytes + "2");
  EXPECT_EQ(front.request("GET", "/producao/pacotes/1.2.3.zip", "", {}, false).status, 404);
  // The 404 alone could come from a mere version comparison; this checks that the old package is
  // gone from the disk.
  EXPECT_FALSE(fs::exists(update_folder(front.settings()) / "packages" / "1.2.3.zip"));
}

TEST(UpdateEndpointTest, RefusesWhatTheProgramWouldRefuseAndKeepsWhatWasPublished) {
  Front front;
  Signing signing;
  const auto package = signing.package("vexul.zip", zip_bytes);
  // The baseline that each refused attempt below must leave in place.
  publish_update(front.settings(), {"2.0.0", package, signing.sign(package, "version:2.0.0"), signing.key(), {}}, 0);

  const auto other = signing.package("other.zip", zip_bytes + "x");
  const auto not_zip = signing.package("notes.txt", "not a zip");
  const auto garbage = signing.package("garbage.minisig", "untrusted comment: x\nnot base64\ntrusted comment: x\ny\n");
  // A trusted comment edited after signing, to name the version being published.
  const auto edited = signing.dir / "edited.minisig";
  {
    std::string text = read(signing.sign(package, "version:2.1.9"));
    // "version:2.1.9" is 13 characters and the replacement is as long, so only the last digit
    // changes. The signature over the package still matches; what no longer matches is minisign's
    // second signature, which covers the trusted comment.
    text.replace(text.find("version:2.1.9"), 13, "version:2.1.0");
    write(edited, text);
  }
  struct Case {
    const char* what;
    PublishOptions options;
    const char* refusal;
  };
  // Each case is meant to meet one particular refusal. The last three pass the operator's public
  // key, because a mismatch of package, comment or key shows only when there is a key to verify
  // with; the first six are refused without one.
  const Case cases[] = {
      {"a version that is no semantic version",
       {"2.1", package, signing.sign(package, "version:2.1"), {}, {}},
       "not a semantic version"},
      {"a version with leading zeros",
       {"2.01.0", package, signing.sign(package, "version:2.01.0"), {}, {}},
       "not a semantic version"},
      {"a signature naming another version",
       {"2.1.0", package, signing.sign(package, "version:2.1.1"), {}, {}},
       "names version 2.1.1, not 2.1.0"},
      {"a signature naming no version",
       {"2.1.0", package, signing.sign(package, "release 2.1.0"), {}, {}},
       "names no version"},
      {"a signature file that is not minisign's", {"2.1.0", package, garbage, {}, {}}, "signature lines"},
      {"a package that is not a ZIP file",
       {"2.1.0", not_zip, signing.sign(not_zip, "version:2.1.0"), {}, {}},
       "not a ZIP file"},
      {"the signature of another package",
       {"2.1.0", package, signing.sign(other, "version:2.1.0"), signing.key(), {}},
       "does not match the package"},
      {"a trusted comment edited after signing",
       {"2.1.0", package, edited, signing.key(), {}},
       "trusted comment was altered"},
      {"a signature by another key",
       {"2.1.0", package, signing.sign(package, "version:2.1.0", "other"), signing.key(), {}},
       "signed with another key"},
  };
  for (const auto& c : cases) {
    // ADD_FAILURE records the miss and lets the remaining cases run. An exception that is not a
    // runtime_error is not caught here and fails the test.
    try {
      publish_update(front.settings(), c.options, 0);
      ADD_FAILURE() << c.what << " was published";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << c.what << ": " << e.what();
    }
  }
  // After nine refusals both the manifest and the package bytes are still those of 2.0.0.
  const auto manifest = front.request("GET", "/producao/latest.json", "", {}, false).json_body();
  EXPECT_EQ(manifest["version"], "2.0.0");
  EXPECT_EQ(front.request("GET", "/producao/pacotes/2.0.0.zip", "", {}, false).body, zip_bytes);
}

#ifdef VEXUL_DRIVER_EXE
// The program itself (its test driver, aimed here by its test-build variables) checks, finds no
// update, then finds the published one and downloads it, which verifies the signature with the
// operator's key and the version the signature names.
TEST(UpdateEndpointTest, TheProgramsCheckAndDownloadAcceptWhatIsServed) {
  Front front;
  // Set before anything is published because the program downloads from the URL in the manifest,
  // which has to lead back to this server.
  front.state().settings.public_url = "https://127.0.0.1:" + std::to_string(front.port());
  Signing signing;
  const auto data = signing.dir / "dados";
  fs::create_directories(data / "instalado");
  // Environment assignments in front of the command, so they hold for the driver alone. Its data,
  // configuration and install folders all lie in the temporary folder. The public key file goes in
  // as base64 without quotes, which works since that alphabet has no character special to the
  // shell.
  const std::string drive = "LOCALAPPDATA=" + quoted(data) + " XDG_CONFIG_HOME=" + quoted(data / "roaming") +
                            " VEXUL_TEST_UPDATE_URL=https://127.0.0.1:" + std::to_string(front.port()) +
                            "/producao/latest.json" +
                            " VEXUL_TEST_UPDATE_CA=" + quoted(front.settings().ca_certificate) +
                            " VEXUL_TEST_UPDATE_PUBKEY=" + base64(read(signing.key())) +
                            " VEXUL_TEST_INSTALL_DIR=" + quoted(data / "instalado") + " " + VEXUL_DRIVER_EXE;
  // Each call starts a new driver process, feeds it one JSON request per line and collects its
  // answers in order. Lines that are no JSON object, such as stderr text merged in by run(), and
  // event objects are dropped, so the result can be compared with the exact list of replies.
  const auto replies = [&](const std::vector<json>& requests) {
    std::string input;
    for (const auto& r : requests) input += r.dump() + "\n";
    write(signing.dir / "requests", input);
    std::istringstream out(run(drive, (signing.dir / "requests").string()));
    std::vector<json> answers;
    for (std::string line; std::getline(out, line);) {
      const auto value = json::parse(line, nullptr, false);
      if (value.is_object() && !value.contains("event")) answers.push_back(value);
    }
    return answers;
  };
  const json check = {{"window", "main"}, {"command", "check_desktop_update"}, {"args", json::object()}};
  EXPECT_EQ(replies({check}), (std::vector<json>{json{{"ok", nullptr}}}));

  const auto package = signing.package("vexul.zip", zip_bytes);
  // A version this high is meant to be newer than whatever the driver reports as its own.
  publish_update(front.settings(), {"99.0.0", package, signing.sign(package, "version:99.0.0"), signing.key(), {}}, 0);
  const json download = {{"window", "main"}, {"command", "download_desktop_update"}, {"args", {{"version", "99.0.0"}}}};
  // The check is sent again because this is a fresh process; it answers the version found, and the
  // download after it answers null on success.
  EXPECT_EQ(replies({check, download}), (std::vector<json>{json{{"ok", "99.0.0"}}, json{{"ok", nullptr}}}));
}
#endif

// A download cut short is taken up where it stopped; the package streams, its head alone to HEAD.
TEST(UpdateEndpointTest, ThePackageIsServedByRangesAndItsHeadAlone) {
  Front front;
  Signing signing;
  const auto package = signing.package("vexul.zip", zip_bytes);
  publish_update(front.settings(), {"1.2.3", package, signing.sign(package, "version:1.2.3"), {}, {}}, 0);
  const std::string path = "/producao/pacotes/1.2.3.zip";
  const std::string size = std::to_string(zip_bytes.size());
  struct Case {
    std::string range;
    int status;
    std::string body, content_range;
  };
  // With 200007 bytes the last index is 200006. "bytes=-3" therefore gives 200004-200006, an end
  // of 99999999 is cut to 200006, and a start of 200007 lies one past the last byte, which is 416
  // with only the size in Content-Range.
  const std::vector<Case> cases = {
      {"", 200, zip_bytes, ""},
      {"bytes=0-3", 206, zip_bytes.substr(0, 4), "bytes 0-3/" + size},
      {"bytes=100000-", 206, zip_bytes.substr(100000),
       "bytes 100000-" + std::to_string(zip_bytes.size() - 1) + "/" + size},
      {"bytes=-3", 206, "fim",
       "bytes " + std::to_string(zip_bytes.size() - 3) + "-" + std::to_string(zip_bytes.size() - 1) + "/" + size},
      {"bytes=10-99999999", 206, zip_bytes.substr(10), "bytes 10-" + std::to_string(zip_bytes.size() - 1) + "/" + size},
      // Several ranges, or one of another unit: the whole file.
      {"bytes=0-1,5-6", 200, zip_bytes, ""},
      {"items=0-9", 200, zip_bytes, ""},
      {"bytes=" + size + "-", 416, "", "bytes */" + size},
  };
  for (const auto& c : cases) {
    httplib::Headers headers;
    // The empty case sends no Range header at all, which differs from sending an empty one.
    if (!c.range.empty()) headers.emplace("Range", c.range);
    const auto reply = front.request("GET", path, "", headers, false);
    EXPECT_EQ(reply.status, c.status) << c.range;
    EXPECT_EQ(reply.body, c.body) << c.range;
    EXPECT_EQ(reply.header("Content-Range"), c.content_range) << c.range;
  }
  const auto head = front.request("HEAD", path, "", {}, false);
  EXPECT_EQ(head.status, 200);
  // HEAD announces the full package size although no body follows.
  EXPECT_EQ(head.header("Content-Length"), size);
  EXPECT_TRUE(head.body.empty());
}

TEST(UpdateEndpointTest, TheCommandPublishesWithoutTheDatabase) {
  Signing signing;
  const auto config = signing.dir / "cloud.json";
  // A database that is not there: publishing touches none.
  write(config, R"({"database": "host=/nonexistent dbname=none"})");
  const auto package = signing.package("vexul.zip", zip_bytes);
  const auto signature = signing.sign(package, "version:3.0.0");
  const std::string command = std::string(VEXUL_CLOUD_EXECUTABLE) + " publish-update --config " + quoted(config) +
                              " --version 3.0.0 --package " + quoted(package) + " --signature " + quoted(signature);
  // run() throws on a non-zero exit, so this checks both the command's success and its message.
  EXPECT_NE(run(command + " --public-key " + quoted(signing.key())).find("published 3.0.0"), std::string::npos);
  // The test reads the same configuration file as the command, so both arrive at the same update
  // folder and the result is read back from the disk.
  const auto published = published_update(load_settings(config));
  ASSERT_TRUE(published);
  EXPECT_EQ(published->version, "3.0.0");
  EXPECT_EQ(read(update_folder(load_settings(config)) / "packages" / "3.0.0.zip"), zip_bytes);
  // The same package and signature are offered with the other public key; the command must exit
  // non-zero, which run() turns into the exception.
  EXPECT_THROW(run(command + " --public-key " + quoted(signing.key("other"))), std::runtime_error);
}

TEST(UpdateEndpointTest, WhatIsPublishedIsTheServersUserOnlyWhateverTheOperatorsUmask) {
  Signing signing;
  const auto config = signing.dir / "cloud.json";
  write(config, R"({"database": "host=/nonexistent dbname=none"})");
  // The first version meets no update folder yet; the second publishes into existing folders and
  // over an existing published.json. The modes must hold in both situations.
  for (const char* version : {"3.0.0", "3.0.1"}) {
    SCOPED_TRACE(version);
    const auto package = signing.package(std::string(version) + ".zip", zip_bytes + version);
    const auto signature = signing.sign(package, std::string("version:") + version);
    // A umask of 000 removes no permission bits, so the modes checked below can only come from the
    // command itself. It is set in the shell that run() starts and does not touch the test
    // process.
    run("umask 000; " + std::string(VEXUL_CLOUD_EXECUTABLE) + " publish-update --config " + quoted(config) +
        " --version " + version + " --package " + quoted(package) + " --signature " + quoted(signature));
    const fs::path folder = update_folder(load_settings(config));
    for (const auto& path : {folder, folder / "packages"}) {
      // Folders must be 0700 and the files below 0600. The mask limits the comparison to the
      // owner, group and other bits.
      EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_all) << path;
    }
    for (const auto& path : {folder / "published.json", folder / "packages" / (std::string(version) + ".zip")}) {
      EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
          << path;
    }
  }
}

}  // namespace
}  // namespace vexul::cloud_server::testing
