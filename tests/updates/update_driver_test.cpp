// The update commands end to end: vexul-driver runs the real assembly against the loopback update
// server over HTTPS, with the update section the test build takes from its environment.
#include "access/offline_access.h"
#include "access/terminal_queries.h"
#include "platform/update_entry.h"
#include "storage/establishment_storage.h"
#include "storage/local_store.h"

#include "common/driver.h"
#include "common/temp_dir.h"
#include "fakes/fake_update_server.h"
#include "fakes/minisign_signer.h"
#include "fakes/zip_builder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vexul {
namespace update_driver_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::err;
using testing::FakeReply;
using testing::ok;
using testing::PackageReply;
using testing::request;

constexpr const char* store_a = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
// The same answer for an HTTP error, a page that is not a manifest and a manifest with a bad
// entry; the window is not told which it was.
constexpr const char* check_failed = "Não foi possível consultar atualizações. Verifique a conexão e tente novamente.";

// Gives the exact bytes, since the record is compared as text. A missing file reads as "" and so
// fails the comparison.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each run() is a new driver process over the same folder and server. What one run leaves for the
// next is therefore what it wrote to disk, as after a real restart.
class UpdateDriver : public ::testing::Test {
 protected:
  testing::TempDir dir;
  fs::path data = dir.path() / testing::identifier_folder;
  fs::path install = dir.path() / "instalado";
  testing::FakeUpdateServer server;
  testing::MinisignKey key;

  // Only the install folder is made here. A test that needs files in `data` before the driver
  // starts must create that folder itself.
  void SetUp() override { fs::create_directories(install); }

  // The driver gets the server's certificate file, this fixture's public key and the install
  // folder through its environment. Without the install folder everything up to the installation
  // still works.
  testing::DriverRun run(const std::vector<json>& requests, bool with_install_folder = true) {
    return testing::run_driver(dir.path(), requests,
                               server.process_environment(dir.path() / "update-ca.pem", key.public_key_base64(),
                                                          with_install_folder ? std::optional(install) : std::nullopt));
  }
  // Worked out by the product's own function from the same section and key the driver receives, so
  // the expected record follows a change in how channels are named.
  std::string channel() const { return update_entry::update_channel(server.settings(key.public_key_base64()).section); }
  // A manifest announcing `version` with the package `name`, signed as given.
  FakeReply release(const std::string& version, const std::string& name, const std::string& signature) const {
    // The signature is only carried here. A check does not verify it, so tests that never download
    // can pass "s".
    return FakeReply::json(
        {{"version", version},
         {"platforms", {{"linux-x86_64", {{"url", server.package_url(name)}, {"signature", signature}}}}}});
  }
  // Signs `bytes` with the key the driver trusts and names the announced version in the trusted
  // comment. It is therefore accepted as long as the server serves the same bytes under `name`.
  FakeReply signed_release(const std::string& version, const std::string& name, const std::string& bytes) const {
    return release(version, name, key.signature_base64(bytes, "timestamp:1\tversion:" + version));
  }
  static std::vector<std::string> state_events(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const auto& n : names) {
      if (n == "vexul-update-state") out.push_back(n);
    }
    return out;
  }
};

TEST_F(UpdateDriver, TheStartUpCheckRecordsItsOutcome) {
  // 204 is the endpoint's way of saying there is no update. With no requests given, the start-up
  // check is the only one that can ask.
  server.set_manifest(FakeReply::raw("", 204));
  const auto result = run({});
  ASSERT_EQ(result.process.exit_code, 0) << result.process.err;
  // Compared as text, so the member order, the absent spaces and the explicit null are all part of
  // what is checked.
  EXPECT_EQ(read_file(data / "update-required.json"),
            "{\"schema\":1,\"channel\":\"" + channel() + "\",\"version\":null}");
  EXPECT_EQ(server.request_count("/producao/latest.json"), 1u);
}

TEST_F(UpdateDriver, TheEndpointsAnswersAsTheCheckTellsThem) {
  // The entry for this platform is complete and only the other one lacks its signature, yet the
  // whole manifest is refused.
  const json incomplete = {{"version", "0.4.0"},
                           {"platforms",
                            {{"linux-x86_64", {{"url", server.package_url()}, {"signature", "s"}}},
                             {"windows-x86_64", {{"url", server.package_url()}}}}}};
  // There is no month 13. The rest of the manifest is good, so the date alone causes the refusal.
  const json bad_date = {{"version", "0.4.0"},
                         {"pub_date", "2026-13-01T00:00:00Z"},
                         {"platforms", {{"linux-x86_64", {{"url", server.package_url()}, {"signature", "s"}}}}}};
  struct Case {
    const char* label;
    FakeReply reply;
    json answer;
  };
  // Both shapes of manifest occur: `platforms` with an entry for each system, and url and
  // signature at the top level with `name` standing in for `version`. The "v" is gone from the
  // answer. Semantic versioning ranks 0.2.19-beta.1 below 0.2.19, so that row answers null, as if
  // there were no update. It must stay last, because the record and the status are read after it.
  const Case cases[] = {
      {"204", FakeReply::raw("", 204), ok(nullptr)},
      {"404", FakeReply::json({{"message", "não há"}}, 404), err(check_failed)},
      {"500", FakeReply::raw("falhou", 500, "text/plain"), err(check_failed)},
      {"an HTML page", FakeReply::raw("<html>manutenção</html>", 200, "text/html"), err(check_failed)},
      {"name for version", FakeReply::json({{"name", "0.3.0"}, {"url", server.package_url()}, {"signature", "s"}}),
       ok("0.3.0")},
      {"v-prefixed version", release("v0.3.1", "vexul.zip", "s"), ok("0.3.1")},
      {"an incomplete platforms entry", FakeReply::json(incomplete), err(check_failed)},
      {"a bad pub_date", FakeReply::json(bad_date), err(check_failed)},
      {"a pre-release below its release", release("0.2.19-beta.1", "vexul.zip", "s"), ok(nullptr)},
  };
  // One reply more than there are checks: the start-up check takes the first, so case i is served
  // by replies[i + 1].
  std::vector<FakeReply> replies = {FakeReply::raw("", 204)};  // the start-up check
  std::vector<json> requests;
  for (const auto& c : cases) {
    replies.push_back(c.reply);
    requests.push_back(request("check_desktop_update"));
  }
  server.queue_manifests(replies);
  // Asked last, so it shows the state that the final case left.
  requests.push_back(request("desktop_update_status"));
  const auto result = run(requests);
  ASSERT_EQ(result.process.exit_code, 0) << result.process.err;
  const auto replies_seen = result.replies();
  const auto events = result.events();
  // One reply for each case and one for the status. Stopping here on a short list keeps the loop
  // below from reading past its end.
  ASSERT_EQ(replies_seen.size(), std::size(cases) + 1) << result.process.out;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(replies_seen[i], cases[i].answer) << cases[i].label;
    // Two state events come before the answer of each check, whether it succeeded or failed.
    EXPECT_EQ(state_events(events[i]).size(), 2u) << cases[i].label;
  }
  // The pre-release answer rewrote the record without a version; the status says so, in order.
  EXPECT_EQ(read_file(data / "update-required.json"),
            "{\"schema\":1,\"channel\":\"" + channel() + "\",\"version\":null}");
  // The raw last line is kept because nlohmann::json sorts its members, and parsing it that way
  // would lose the order being checked.
  const std::string status_line = [&] {
    std::istringstream out(result.process.out);
    std::string line, last;
    while (std::getline(out, line)) last = line;
    return last;
  }();
  EXPECT_EQ(
      status_line,
      R"({"ok":{"configured":true,"checking":false,"blocked":false,"installing":false,"version":null,"error":null,"active_session":false}})");
  // Every state event carries the status as the windows received it, in that same member order.
  const std::vector<std::string> declared = {"configured", "checking", "blocked",       "installing",
                                             "version",    "error",    "active_session"};
  std::istringstream out(result.process.out);
  std::size_t state_lines = 0;
  for (std::string line; std::getline(out, line);) {
    // ordered_json keeps the members as they were written, which plain json would not.
    const auto parsed = nlohmann::ordered_json::parse(line);
    // Replies have no "event" member, and events of other kinds carry other payloads.
    if (!parsed.contains("event") || parsed["event"] != "vexul-update-state") continue;
    ++state_lines;
    std::vector<std::string> members;
    for (const auto& [key, value] : parsed["payload"].items()) members.push_back(key);
    EXPECT_EQ(members, declared) << line;
  }
  // Exactly the events of the requested checks: neither the start-up check nor the status request
  // adds one to the output.
  EXPECT_EQ(state_lines, 2 * std::size(cases));
}

TEST_F(UpdateDriver, ARegisteredVersionSurvivesTheRestartAndOtherWindowsAreRefused) {
  // The first process finds 0.3.0 and records it. The signature can be a dummy because nothing is
  // downloaded.
  server.set_manifest(release("0.3.0", "vexul.zip", "s"));
  ASSERT_EQ(run({}).process.exit_code, 0);
  // No network now: the record still blocks entry.
  server.set_manifest(FakeReply::raw("falhou", 500, "text/plain"));
  // A second process on the same folder, whose start-up check now fails. The third argument is the
  // window that sends the request.
  const auto result =
      run({request("desktop_update_status"), request("desktop_update_status", json::object(), "catalog"),
           request("check_desktop_update", json::object(), "catalog")});
  const auto replies = result.replies();
  ASSERT_EQ(replies.size(), 3u) << result.process.out;
  // The failed check reports its error but does not clear the version found earlier, so a lost
  // connection does not lift the block.
  EXPECT_EQ(replies[0]["ok"]["version"], "0.3.0");
  EXPECT_EQ(replies[0]["ok"]["blocked"], true);
  EXPECT_EQ(replies[0]["ok"]["error"], check_failed);
  // The permission set keeps the update commands to the main window before any rule of theirs.
  EXPECT_EQ(replies[1], err("Command desktop_update_status not allowed by ACL"));
  EXPECT_EQ(replies[2], err("Command check_desktop_update not allowed by ACL"));
  // One for each process: the check asked from the other window was refused before it reached the
  // server.
  EXPECT_EQ(server.request_count("/producao/latest.json"), 2u) << "the two start-up checks only";
}

TEST_F(UpdateDriver, DownloadReportsEachChunkAndRefusesInItsOrder) {
  const std::string good(300'000, 'g');
  // Same length, with only the last byte changed, so the size gives nothing away and the whole
  // package has to be read to notice.
  const std::string tampered = good.substr(0, good.size() - 1) + "!";
  server.set_package("bom.zip", PackageReply::of(good).in_chunks(16 * 1024));
  // Chunked transfer sends no Content-Length, so the driver cannot know the total in advance.
  server.set_package("sem-tamanho.zip", PackageReply::of(good).chunked().in_chunks(16 * 1024));
  server.set_package("adulterado.zip", PackageReply::of(tampered));
  const testing::MinisignKey other;
  const std::string signature = key.signature_base64(good, "timestamp:1\tversion:99.0.0");
  // The signature file as text, which can be edited and encoded again without touching the
  // signatures in it.
  const auto parts = testing::base64_decode(signature);
  // The trusted comment edited after signing: the global signature no longer covers it.
  std::string edited = parts;
  // 14 is the length of "version:99.0.0", and the replacement is as long, so the lines around it
  // stay as they were.
  edited.replace(edited.find("version:99.0.0"), 14, "version:99.0.1");
  // Each download asks for the manifest again, so the queue holds one for the start-up check and
  // then one for each request, in the same order. Moving an entry here means moving its request
  // and its expected reply too.
  server.queue_manifests({
      signed_release("99.0.0", "bom.zip", good),  // start-up
      signed_release("99.0.0", "bom.zip", good),
      signed_release("99.0.0", "bom.zip", good),
      release("99.0.1", "bom.zip", key.signature_base64(good, "version:99.0.0")),
      release("99.0.1", "bom.zip", testing::base64(edited)),
      release("99.0.0", "bom.zip", other.signature_base64(good, "version:99.0.0")),
      release("99.0.0", "adulterado.zip", signature),
      signed_release("99.0.0", "sem-tamanho.zip", good),
  });
  // The second asks for "v99.0.0" while the manifest says 99.0.0: the requested text must match
  // exactly, and the "v" is not dropped here. The third is announced as 99.0.1 but signed for
  // 99.0.0. In the fourth the comment was edited to name 99.0.1, so the version would agree and
  // only the global signature gives it away.
  const auto result = run({
      request("download_desktop_update", {{"version", "99.0.0"}}),
      request("download_desktop_update", {{"version", "v99.0.0"}}),
      request("download_desktop_update", {{"version", "99.0.1"}}),
      request("download_desktop_update", {{"version", "99.0.1"}}),
      request("download_desktop_update", {{"version", "99.0.0"}}),
      request("download_desktop_update", {{"version", "99.0.0"}}),
      request("download_desktop_update", {{"version", "99.0.0"}}),
  });
  ASSERT_EQ(result.process.exit_code, 0) << result.process.err;
  const auto replies = result.replies();
  ASSERT_EQ(replies.size(), 7u) << result.process.out;
  EXPECT_EQ(replies[0], ok(nullptr));
  EXPECT_EQ(replies[1], err("A versão foi alterada ou retirada do canal."));
  EXPECT_EQ(replies[2], err("A assinatura não corresponde à versão anunciada."));
  EXPECT_EQ(replies[3], err("O comentário confiável da assinatura foi alterado."));
  EXPECT_EQ(replies[4], err("O pacote foi assinado com outra chave."));
  EXPECT_EQ(replies[5], err("O pacote de atualização não confere com a assinatura."));
  EXPECT_EQ(replies[6], ok(nullptr));

  // Progress: one event per chunk, counted from 0 in each download, total from Content-Length.
  std::vector<std::vector<json>> progress(1);
  // A line without "event" is a reply and closes the list of the request it answers, so
  // progress[i] holds the events that came before reply i. The list opened after the last reply
  // stays empty.
  for (const auto& line : result.lines) {
    if (!line.contains("event")) progress.emplace_back();
    else if (line["event"] == "vexul-update-progress") progress.back().push_back(line["payload"]);
  }
  // A lambda of its own because ASSERT_GE returns from the function it is in; here that ends one
  // check and not the whole test.
  const auto check = [&](const std::vector<json>& events, const json& total) {
    ASSERT_GE(events.size(), 2u);
    // Starting from 0 makes the first event report at least one byte, and each later one must
    // report more. A repeated count fails, and the last must equal the 300,000 bytes of the
    // package.
    std::uint64_t previous = 0;
    for (const auto& event : events) {
      EXPECT_EQ(event.size(), 2u);
      EXPECT_EQ(event["total"], total);
      EXPECT_GT(event["received"].get<std::uint64_t>(), previous);
      previous = event["received"];
    }
    EXPECT_EQ(previous, good.size());
  };
  check(progress[0], good.size());
  // Without a length the total is null in each event, not 0 or a guess, while `received` counts as
  // usual.
  check(progress[6], nullptr);
  EXPECT_TRUE(progress[1].empty()) << "a refused version downloads nothing";
}

class InstallDriver : public UpdateDriver {
 protected:
  // A member, so a test can put another package here before it calls publish_package.
  std::string package = testing::program_package("nova-versao");

  // Signs the package as it is at this moment: a change to `package` afterwards needs another
  // call. The manifest is set, not queued, so it answers the start-up check and the download
  // alike, in more than one run.
  void publish_package() {
    server.set_package("vexul.zip", PackageReply::of(package));
    server.set_manifest(signed_release("0.3.0", "vexul.zip", package));
  }
  std::vector<fs::path> backups() {
    std::vector<fs::path> out;
    // Asks for a folder and not just for existence, because one test puts a plain file at this
    // path and listing that would throw.
    if (!fs::is_directory(data / "update-backups")) return out;
    for (const auto& e : fs::directory_iterator(data / "update-backups")) out.push_back(e.path());
    return out;
  }
};

TEST_F(InstallDriver, NothingIsInstalledBeforeADownloadOrWithAnotherWindowOpen) {
  publish_package();
  // A new process has nothing staged, even though the server already offers the version.
  auto result = run({request("install_desktop_update")});
  ASSERT_EQ(result.replies().size(), 1u) << result.process.out;
  EXPECT_EQ(result.replies()[0], err("Baixe a atualização primeiro."));
  EXPECT_TRUE(backups().empty());

  // The first request comes from the catalog window, and its reply is not looked at: what matters
  // is that this window is now open. The download is still accepted, and only the installation is
  // held back.
  result = run({request("stores", json::object(), "catalog"),
                request("download_desktop_update", {{"version", "0.3.0"}}), request("install_desktop_update")});
  ASSERT_EQ(result.replies().size(), 3u) << result.process.out;
  EXPECT_EQ(result.replies()[1], ok(nullptr));
  EXPECT_EQ(result.replies()[2], err("Finalize as operações e feche as janelas auxiliares antes de atualizar."));
  // Refused before the backup step, so no folder is left by an attempt that could not go on.
  EXPECT_TRUE(backups().empty());
  EXPECT_FALSE(fs::exists(install / "vexul"));
}

TEST_F(InstallDriver, AStagedPackageIsBackedUpInstalledAndStartedAndTheProcessEnds) {
  fs::create_directories(data);
  {
    // Opened by the legacy path and the store's id, and closed by the block before the driver
    // starts. The table ends up in the store's own file, which is why it is looked for under
    // establishments further down.
    auto db = establishment_storage::open_establishment_database(data / "vexul.sqlite3", store_a);
    db.exec("CREATE TABLE marca(texto TEXT)");
    db.exec("INSERT INTO marca(texto) VALUES('loja a')");
  }
  // Stands for the installed program; the text only has to differ from the new one.
  std::ofstream(install / "vexul") << "old";
  publish_package();
  // The status request is there to stay unanswered: if the process outlived the installation, its
  // reply would be the last line instead of the new program's.
  const auto result = run({request("download_desktop_update", {{"version", "0.3.0"}}),
                           request("install_desktop_update"), request("desktop_update_status")});
  EXPECT_EQ(result.process.exit_code, 0) << result.process.err;
  ASSERT_FALSE(result.lines.empty());
  // The download answered; the installation never did: the new program spoke, the old one ended.
  EXPECT_EQ(result.replies().front(), ok(nullptr));
  // The new program writes to the same output as the old one, so its line is found at the end. It
  // was started without arguments.
  EXPECT_EQ(result.lines.back(), (json{{"started", "nova-versao"}, {"args", 0}})) << result.process.out;
  EXPECT_EQ(read_file(install / "share" / "LEIA-ME.txt"), "Versão nova.\n");
  EXPECT_NE(read_file(install / "vexul"), "old");

  const auto made = backups();
  ASSERT_EQ(made.size(), 1u);
  // The legacy database and the store's are both copied, each at its own relative path.
  EXPECT_TRUE(fs::is_regular_file(made[0] / "vexul.sqlite3"));
  const fs::path copy = made[0] / "establishments" / store_a / "vexul.sqlite3";
  ASSERT_TRUE(fs::is_regular_file(copy));
  auto db = establishment_storage::open_database_read_only(copy);
  auto statement = db.prepare("SELECT texto FROM marca");
  ASSERT_TRUE(statement.step());
  EXPECT_EQ(statement.column_text(0), "loja a");
  // The log is in the data folder, so it can still be read after the process that wrote it has
  // ended.
  const std::string log = testing::read_text_file((data / "logs" / "startup.log").string());
  EXPECT_NE(log.find("update: version 0.3.0 installed and started; ending"), std::string::npos) << log;
}

TEST_F(InstallDriver, AFailedBackupOrNoInstallFolderInstallsNothing) {
  publish_package();
  fs::create_directories(data);
  // A plain file where the backup folder has to go, so creating the folder fails whatever the
  // user's permissions.
  std::ofstream(data / "update-backups") << "not a folder";
  auto result = run({request("download_desktop_update", {{"version", "0.3.0"}}), request("install_desktop_update"),
                     request("desktop_update_status")});
  ASSERT_EQ(result.process.exit_code, 0) << result.process.err;
  auto replies = result.replies();
  ASSERT_EQ(replies.size(), 3u) << result.process.out;
  ASSERT_TRUE(replies[1].contains("err"));
  EXPECT_TRUE(replies[1]["err"].get<std::string>().starts_with("O backup pré-atualização falhou: ")) << replies[1];
  // The flag is lowered again after the failure; left raised, it would show an installation that
  // is no longer running.
  EXPECT_EQ(replies[2]["ok"]["installing"], false);
  EXPECT_FALSE(fs::exists(install / "vexul"));

  // With the obstacle gone the backup can succeed, so this run reaches the next refusal. The
  // download is repeated because this is a new process.
  fs::remove(data / "update-backups");
  result = run({request("download_desktop_update", {{"version", "0.3.0"}}), request("install_desktop_update")},
               /*with_install_folder=*/false);
  replies = result.replies();
  ASSERT_EQ(replies.size(), 2u) << result.process.out;
  EXPECT_EQ(replies[1], err("Pasta de instalação não configurada; nada foi instalado."));
  // Without an install folder the attempt ends only after the copy was made, so this refusal
  // leaves a backup behind, unlike those for a missing download or an open window.
  EXPECT_EQ(backups().size(), 1u) << "the backup came first";
}

// A new program that cannot start is no installation: the previous one is put back in its place.
TEST_F(InstallDriver, ANewProgramThatCannotStartPutsThePreviousOneBack) {
  package = testing::make_zip({{"vexul", "#!/bin/sh\nexit 0\n", 0100644}, {"share/LEIA-ME.txt", "Versão nova.\n"}});
  // Called after `package` was replaced, so the signature covers this one. It passes every check
  // and fails only when started: mode 0644 has no execute bit, which gives the "Permission denied"
  // below.
  publish_package();
  std::ofstream(install / "vexul") << "#!/bin/sh\nexit 0\n";
  // Set explicitly, as a file written by a stream is not executable.
  fs::permissions(install / "vexul", fs::perms(0755));
  const auto result = run({request("download_desktop_update", {{"version", "0.3.0"}}),
                           request("install_desktop_update"), request("desktop_update_status")});
  ASSERT_EQ(result.process.exit_code, 0) << result.process.err;
  const auto replies = result.replies();
  ASSERT_EQ(replies.size(), 3u) << result.process.out;
  EXPECT_EQ(replies[1], err("Não foi possível instalar a atualização: Permission denied"));
  EXPECT_EQ(replies[2]["ok"]["installing"], false);
  EXPECT_EQ(read_file(install / "vexul"), "#!/bin/sh\nexit 0\n");
  // Both programs have the same text, so it is the mode that tells them apart: 0755 is the
  // previous one, 0644 would be the package's.
  EXPECT_EQ(fs::status(install / "vexul").permissions(), fs::perms(0755));
  EXPECT_FALSE(fs::exists(install / "share")) << "a folder the package brought goes with it";
  // Only the program is left: no temporary file and no saved copy of the replaced one stays in the
  // folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(install), fs::directory_iterator()), 1);
}

TEST_F(InstallDriver, AnOpenSessionStopsTheDownloadBeforeTheServerIsAsked) {
  fs::create_directories(data);
  {
    // Prepares what an offline login needs: this terminal bound to the store, a catalog completed
    // once and a saved access code. The block closes the database before the driver opens it.
    auto db = local_store::open_local_store(data / "vexul.sqlite3");
    db.prepare("INSERT INTO terminal_bindings(establishment_id,terminal_id,name) VALUES(?1,?2,'Caixa Frente')")
        .bind_all(store_a, terminal_queries::read_installation_id(db))
        .run();
    db.prepare("INSERT INTO catalog_state(establishment_id,last_completed_at) VALUES(?1,'2026-12-01T10:00:00.000Z')")
        .bind_all(store_a)
        .run();
    offline_access::save_establishment_offline_code(db, store_a, "22222222-2222-4222-8222-222222222222",
                                                    "codigo-do-terminal");
  }
  // No update is on offer, so a download that did reach the server would get a different refusal
  // from the one expected below.
  server.set_manifest(FakeReply::raw("", 204));
  // The access check must come first, since its success opens the session that the two requests
  // after it run into.
  const auto result =
      run({request("verify_offline_access", {{"store", store_a}, {"secret", "codigo-do-terminal"}}),
           request("download_desktop_update", {{"version", "0.3.0"}}), request("install_desktop_update")});
  const auto replies = result.replies();
  ASSERT_EQ(replies.size(), 3u) << result.process.out;
  EXPECT_EQ(replies[0], ok(true));
  EXPECT_EQ(replies[1], err("A atualização será instalada antes do próximo acesso à conta."));
  // Nothing was downloaded either, yet the answer is about the session and not "Baixe a
  // atualização primeiro.": the session is looked at first.
  EXPECT_EQ(replies[2], err("Conclua o trabalho. A atualização será instalada antes do próximo acesso à conta."));
  EXPECT_EQ(server.request_count("/producao/latest.json"), 1u) << "only the start-up check asked";
}

}  // namespace
}  // namespace update_driver_test
}  // namespace vexul
