// The check, the download and the installation through the updater host: the state and events
// each leaves behind, the download's progress, and the installation's order of refusals and locks.
#include "updates/desktop_updater.h"

#include "common/temp_dir.h"
#include "fakes/fake_update_server.h"
#include "fakes/minisign_signer.h"
#include "fakes/zip_builder.h"
#include "storage/local_store.h"
#include "updates/update_backup.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <new>
#include <thread>

// A fault on demand: once armed, the next allocation of this thread of at least that many bytes
// throws std::bad_alloc. Small allocations pass, since some are made where nothing may throw.
namespace {
// Zero means disarmed. Being thread_local, it is neither tripped nor cleared by allocations on
// other threads.
thread_local std::size_t fail_allocation_of = 0;
}

// Replaces the global operator new for the whole test program, so other tests linked into it
// allocate through here too. The threshold is cleared before the throw, which makes it one fault
// per arming and lets the handling of the exception allocate normally.
void* operator new(std::size_t size) {
  if (fail_allocation_of != 0 && size >= fail_allocation_of) {
    fail_allocation_of = 0;
    throw std::bad_alloc();
  }
  // malloc(0) may return null without having failed. Asking for at least one byte keeps null as a
  // sign of exhausted memory only.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Memory now comes from malloc, so both forms of delete must be replaced along with new and give
// it back to free. The warning is silenced because GCC sees free applied to a pointer obtained
// from new.
void operator delete(void* memory) noexcept { std::free(memory); }
// The size is not needed by free; this form exists because the compiler may call it in place of
// the one above.
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace vexul {
namespace desktop_updater_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeReply;

// Joins a desktop state in a temporary folder to a fake update server through an UpdaterHost,
// whose callbacks lead back into the fixture. Tests steer the updater by changing the server's
// replies, the session state or the window count, then read the events, the state and the staged
// package.
class Updater : public ::testing::Test {
 protected:
  // Declared first because the desktop state below is initialised from its path. Members are
  // destroyed in reverse order, so the folder also outlives whatever uses it.
  testing::TempDir dir;
  testing::FakeUpdateServer server;
  testing::MinisignKey key;
  // Stays null: the state is made without a process lock. It must be declared before desktop,
  // which takes it in its initialiser.
  std::shared_ptr<process_lock::ProcessLock> no_lock;
  desktop_state::DesktopState desktop = desktop_state::make_desktop_state(dir.path() / "vexul.sqlite3", no_lock);
  // Guards events, which the emit callback fills and the two readers below go through.
  std::mutex events_mutex;
  std::vector<std::pair<std::string, json>> events;
  std::size_t windows = 1;
  std::vector<std::string> installed;  // versions handed to the install
  // Runs inside open_windows, so a test can change the state in the middle of an installation,
  // after its first checks.
  std::function<void()> on_window_count;
  desktop_updater::UpdaterHost host;

  void SetUp() override {
    local_store::open_local_store(desktop.database_path);
    // The session state is reached through a pointer that the copy shares, so what the updater
    // writes through the host is what the tests read through desktop.
    host.desktop = desktop;
    host.settings = server.settings(key.public_key_base64());
    host.download = std::make_shared<desktop_updater::UpdateDownload>();
    // Parsing the dumped text turns the ordered payload into a plain json object, so comparisons
    // in the tests do not depend on the order of its keys.
    host.emit = [this](std::string_view event, const nlohmann::ordered_json& payload) {
      std::lock_guard lock(events_mutex);
      events.emplace_back(std::string(event), json::parse(payload.dump()));
    };
    host.open_windows = [this] {
      if (on_window_count) on_window_count();
      return windows;
    };
    // The returned text is the installer's failure, so no attempt ever succeeds and the test
    // process goes on. The list therefore records attempts and not completed installations.
    host.install = [this](const desktop_updater::AvailableUpdate& update, const std::string&) {
      installed.push_back(update.version);
      return std::string("o instalador não iniciou");
    };
    // Without configured set, each check would be refused before it asked the server.
    desktop.session_state->with_lock("x", [](local_session::SessionState& state) {
      state.update.configured = true;
      state.update.installed_version = "0.2.19";
    });
  }

  // Offers a signed package on the fake channel. The comment is part of what is signed and
  // defaults to the version: publish("0.4.0", "novo") signs "version:0.4.0", while a third
  // argument of "version:0.4.1" makes the manifest and the signature disagree.
  void publish(const std::string& version, const std::string& package, const std::string& comment = "") {
    server.set_package("vexul.zip", testing::PackageReply::of(package).in_chunks(1000));
    const std::string signature = key.signature_base64(package, comment.empty() ? "version:" + version : comment);
    server.set_manifest(FakeReply::json(
        {{"version", version},
         {"platforms", {{"linux-x86_64", {{"url", server.package_url()}, {"signature", signature}}}}}}));
  }
  // Empties the list as it reads it, so each call tells only what was sent since the last one.
  std::vector<std::string> event_names() {
    std::lock_guard lock(events_mutex);
    std::vector<std::string> out;
    for (const auto& [name, payload] : events) out.push_back(name);
    events.clear();
    return out;
  }
  // Leaves the list as it is, unlike event_names(). A test that wants the progress of one download
  // clears the events before starting it.
  std::vector<json> progress() {
    std::lock_guard lock(events_mutex);
    std::vector<json> out;
    for (const auto& [name, payload] : events) {
      if (name == "vexul-update-progress") out.push_back(payload);
    }
    return out;
  }
  // Returns a copy taken under the lock, a snapshot that later changes do not touch.
  update_entry::UpdateEntryState state() {
    return desktop.session_state->with_lock("x", [](local_session::SessionState& s) { return s.update; });
  }
  void open_session() {
    desktop.session_state->with_lock("x", [](local_session::SessionState& s) {
      s.current_session = local_session::LocalSession{"loja", "Loja", "operador", true, 1};
    });
  }
  // Gives the text of a Failure, or an empty string when nothing was thrown. Other exceptions pass
  // through, which is why the allocation fault below is checked with EXPECT_THROW.
  template <class F>
  std::string refusal(F&& f) {
    try {
      f();
    } catch (const Failure& failure) {
      return failure.what();
    }
    return "";
  }
  // Empty when nothing is staged. The version is copied out under the lock, so no reference to the
  // staged package escapes it.
  std::optional<std::string> staged_version() {
    return host.download->staged.with_lock("x", [](std::optional<desktop_updater::StagedUpdate>& staged) {
      return staged ? std::optional(staged->update.version) : std::nullopt;
    });
  }
};

TEST_F(Updater, ACheckRunsAloneAndSendsTwoEvents) {
  publish("0.3.0", "pacote");
  const auto found = desktop_updater::check_for_update(host);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version, "0.3.0");
  EXPECT_EQ(event_names(), (std::vector<std::string>{"vexul-update-state", "vexul-update-state"}));
  EXPECT_EQ(state().registered_version, "0.3.0");
  EXPECT_TRUE(state().checked);

  // While one runs (or an installation does, or updates are not configured) another is refused
  // at once and sends nothing.
  for (auto set : std::vector<std::function<void(update_entry::UpdateEntryState&)>>{
           [](auto& u) { u.check_running = true; }, [](auto& u) { u.installing = true; },
           [](auto& u) { u.configured = false; }}) {
    // The state is saved and put back in each round so that one flag is tested at a time. Left
    // set, check_running would go on causing the refusal in the rounds after it.
    const auto before = state();
    desktop.session_state->with_lock("x", [&](local_session::SessionState& s) { set(s.update); });
    EXPECT_EQ(refusal([&] { desktop_updater::check_for_update(host); }), "Verificação de atualização já em andamento.");
    EXPECT_TRUE(event_names().empty());
    desktop.session_state->with_lock("x", [&](local_session::SessionState& s) { s.update = before; });
  }

  // No update section: nothing at all, no lock taken.
  auto unconfigured = host;
  // Only the copy loses its settings; the fixture's host keeps them.
  unconfigured.settings.reset();
  // Done as the last step on the session state, since it is not undone. event_names() can still be
  // used after it because it locks events_mutex alone.
  desktop.session_state->poison();
  EXPECT_FALSE(desktop_updater::check_for_update(unconfigured));
  EXPECT_TRUE(event_names().empty());
}

TEST_F(Updater, ACheckEndedByAFaultLeavesTheNextOneFreeToRun) {
  publish("0.3.0", "pacote");
  // The fault comes as the query begins, before the endpoint is asked: a long installed version,
  // whose copy as the query reads it is the first large allocation after the opening event.
  constexpr std::size_t build_size = 100'000;
  // The prefix adds 7 characters, so the version is 100,007 long and its copy passes the threshold
  // of 100,000 set below.
  desktop.session_state->with_lock("x", [&](local_session::SessionState& s) {
    s.update.installed_version = "0.2.19+" + std::string(build_size, 'b');
  });
  // Keeps the fault to the opening event. The closing one passes through the same callback and
  // would otherwise arm it again.
  bool armed = false;
  // The capture keeps a copy of the earlier callback, since calling host.emit from inside its own
  // replacement would recurse. That callback runs before the fault is armed, so copying the
  // payload cannot use the fault up.
  host.emit = [&, emit = host.emit](std::string_view event, const nlohmann::ordered_json& payload) {
    emit(event, payload);
    if (!armed) {
      armed = true;
      fail_allocation_of = build_size;
    }
  };
  EXPECT_THROW(desktop_updater::check_for_update(host), std::bad_alloc);
  // operator new sets the threshold to zero just before it throws, so zero shows that the
  // exception came from the armed allocation.
  EXPECT_EQ(fail_allocation_of, 0u) << "the fault came";
  // Disarms in case the fault never came; otherwise a large allocation later in the test would
  // fail in its place. state() below copies the long version and is one of those.
  fail_allocation_of = 0;
  const auto after = state();
  EXPECT_FALSE(after.check_running);
  EXPECT_FALSE(after.checked) << "no outcome was recorded";
  EXPECT_FALSE(desktop.session_state->poisoned());
  EXPECT_EQ(event_names(), (std::vector<std::string>{"vexul-update-state", "vexul-update-state"}))
      << "the end of the check is sent too";
  EXPECT_EQ(server.request_count("/producao/latest.json"), 0u);

  // The long version is still installed, so this is the same check without the fault. It passes
  // only if the first one gave up its running mark.
  const auto found = desktop_updater::check_for_update(host);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version, "0.3.0");
  EXPECT_TRUE(state().checked);
}

// An HTTP 500 stands for any trouble with the query here. The caller and the recorded error get
// the same sentence, with neither the status nor the server's own text in it.
TEST_F(Updater, AFailedCheckIsRecordedWithTheOneFixedText) {
  server.set_manifest(FakeReply::raw("erro", 500, "text/plain"));
  EXPECT_EQ(refusal([&] { desktop_updater::check_for_update(host); }),
            "Não foi possível consultar atualizações. Verifique a conexão e tente novamente.");
  const auto after = state();
  EXPECT_EQ(after.error, "Não foi possível consultar atualizações. Verifique a conexão e tente novamente.");
  EXPECT_FALSE(after.check_running);
  EXPECT_EQ(event_names().size(), 2u);
}

TEST_F(Updater, ARecordThatCannotBeWrittenIsTheAnswerAndTheEventStillGoesOut) {
  publish("0.3.0", "pacote");
  desktop.session_state->with_lock("x", [&](local_session::SessionState& s) {
    // The folder "gone" is not created, so writing the record file fails while the query itself
    // succeeds.
    s.update.record_path = dir.path() / "gone" / "update-required.json";
  });
  EXPECT_EQ(refusal([&] { desktop_updater::check_for_update(host); }),
            "Não foi possível registrar a atualização neste computador.");
  EXPECT_EQ(event_names().size(), 2u);
  // The version found is kept in the session state even though its file could not be written.
  EXPECT_EQ(state().registered_version, "0.3.0");
}

TEST_F(Updater, DownloadStagesTheVerifiedPackageAndReportsEveryChunk) {
  // One event per chunk the client hands over: no step is larger than the client's chunk, though
  // the server sends more at a time.
  constexpr std::uint64_t client_chunk = CURL_MAX_WRITE_SIZE;
  // Starts from 0 and asks each event to go beyond the one before, so an empty or repeated step
  // fails as well as one that is too large.
  auto steps_are_chunks = [&](const std::vector<json>& events) {
    std::uint64_t previous = 0;
    for (const auto& event : events) {
      const auto received = event["received"].get<std::uint64_t>();
      EXPECT_GT(received, previous);
      EXPECT_LE(received - previous, client_chunk) << "after " << previous;
      previous = received;
    }
  };
  // With curl's usual limit of 16,384 bytes per write, 100,000 bytes take at least 7 events, while
  // the server's pieces of 65,536 would need only 2.
  const std::string package(100'000, 'p');
  publish("0.3.0", package);
  // Replaces the reply set by publish() to send larger pieces. The bytes are the same, so the
  // signature in the manifest still fits.
  server.set_package("vexul.zip", testing::PackageReply::of(package).in_chunks(64 * 1024));
  desktop_updater::download_desktop_update(host, "0.3.0");
  EXPECT_EQ(staged_version(), "0.3.0");
  const auto first = progress();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.back(), (json{{"received", 100'000}, {"total", 100'000}}));
  steps_are_chunks(first);
  for (const auto& event : first) EXPECT_EQ(event["total"], 100'000);
  // The download looks at the manifest before it fetches the package, so the package is the last
  // request.
  const auto request = server.requests().back();
  EXPECT_EQ(request.path, "/pacotes/vexul.zip");
  EXPECT_EQ(request.header("Accept"), "application/octet-stream");

  // The next download counts from 0 again; without Content-Length the total is null.
  events.clear();
  // A chunked reply states no length, so the updater has no total to report.
  server.set_package("vexul.zip", testing::PackageReply::of(package).chunked().in_chunks(1000));
  desktop_updater::download_desktop_update(host, "0.3.0");
  const auto second = progress();
  ASSERT_FALSE(second.empty());
  // The server's pieces are 1,000 bytes here. A counter carried over from the first download would
  // start above 100,000.
  EXPECT_LE(second.front()["received"].get<std::uint64_t>(), 1000u);
  for (const auto& event : second) EXPECT_TRUE(event["total"].is_null());
  steps_are_chunks(second);
  EXPECT_EQ(second.back()["received"], 100'000);
}

TEST_F(Updater, DownloadRefusesALengthOverTheLimitAndABodyOverItsLength) {
  const std::string package(2500, 'p');
  // 512 MiB is 536,870,912 bytes and is itself allowed: the first case states one byte more and is
  // refused for its size, the second states exactly the limit and fails only because the body ends
  // early.
  constexpr std::size_t limit = desktop_updater::package_size_limit;
  struct Case {
    const char* label;
    testing::PackageReply reply;
    std::string message;
    std::optional<std::uint64_t> total;  // of every event; none: no event at all
  };
  // The stated lengths are not sent: the connection ends after the first bytes.
  const Case cases[] = {
      {"stated over 512 MiB", testing::PackageReply::of(package).stating_length(limit + 1),
       "O pacote de atualização é maior que o permitido.", std::nullopt},
      {"stated 512 MiB, body cut short", testing::PackageReply::of(package).stating_length(limit),
       "Não foi possível baixar o pacote de atualização.", limit},
      {"more bytes than stated",
       testing::PackageReply::of(package).chunked().in_chunks(1000).with_header("Content-Length", "1000"),
       "O pacote recebido excede o tamanho anunciado.", 1000},
  };
  for (const auto& c : cases) {
    publish("0.3.0", package);
    // publish() has just set a manifest with a good signature, so what is refused is the reply
    // alone.
    server.set_package("vexul.zip", c.reply);
    events.clear();
    EXPECT_EQ(refusal([&] { desktop_updater::download_desktop_update(host, "0.3.0"); }), c.message) << c.label;
    EXPECT_FALSE(staged_version()) << c.label;
    const auto sent = progress();
    // The stated length is judged before the body is reported, so this refusal leaves no progress
    // behind.
    if (!c.total) {
      EXPECT_TRUE(sent.empty()) << c.label;
    }
    // In the last case 2,500 bytes arrive against a stated 1,000. The excess is refused before it
    // is reported, so no event goes past its total.
    for (const auto& event : sent) {
      EXPECT_EQ(event["total"], *c.total) << c.label;
      EXPECT_LE(event["received"].get<std::uint64_t>(), *c.total) << c.label;
    }
  }
}

// Version 0.3.0 is staged first and each later download fails at a different point. The staged
// package must survive all of them, so a new one may take its place only after it has been
// verified.
TEST_F(Updater, DownloadRefusalsInOrderKeepTheEarlierPackageStaged) {
  publish("0.3.0", "bom");
  desktop_updater::download_desktop_update(host, "0.3.0");
  ASSERT_EQ(staged_version(), "0.3.0");

  const testing::MinisignKey other;
  struct Case {
    const char* label;
    std::function<void()> prepare;
    std::string version;
    std::string message;
  };
  const Case cases[] = {
      {"a session is open", [&] { open_session(); }, "0.4.0",
       "A atualização será instalada antes do próximo acesso à conta."},
      {"v-prefixed version asked", [&] { publish("0.4.0", "novo"); }, "v0.4.0",
       "A versão foi alterada ou retirada do canal."},
      {"blanks around the version", [&] { publish("0.4.0", "novo"); }, " 0.4.0",
       "A versão foi alterada ou retirada do canal."},
      {"withdrawn", [&] { server.set_manifest(FakeReply::raw("", 204)); }, "0.4.0",
       "A versão foi alterada ou retirada do canal."},
      {"the signature names another version", [&] { publish("0.4.0", "novo", "version:0.4.1"); }, "0.4.0",
       "A assinatura não corresponde à versão anunciada."},
      {"another key",
       [&] {
         // Signs the same bytes and the same comment with the second key, so the key is the only
         // thing wrong.
         publish("0.4.0", "novo");
         const auto signature = other.signature_base64("novo", "version:0.4.0");
         server.set_manifest(FakeReply::json(
             {{"version", "0.4.0"},
              {"platforms", {{"linux-x86_64", {{"url", server.package_url()}, {"signature", signature}}}}}}));
       },
       "0.4.0", "O pacote foi assinado com outra chave."},
      {"tampered package",
       [&] {
         // The served "nova" has the length of the signed "novo", so only the signature over the
         // content can tell them apart.
         publish("0.4.0", "novo");
         server.set_package("vexul.zip", testing::PackageReply::of("nova"));
       },
       "0.4.0", "O pacote de atualização não confere com a assinatura."},
      {"the server refuses the package",
       [&] {
         publish("0.4.0", "novo");
         server.set_package("vexul.zip", testing::PackageReply::of("x").with_status(404));
       },
       "0.4.0", "O servidor de atualizações recusou o download (HTTP 404)."},
  };
  for (const auto& c : cases) {
    // Closes the session opened by the first case. Left open, it would be the reason for every
    // refusal after it.
    desktop.session_state->with_lock("x", [](local_session::SessionState& s) { s.current_session.reset(); });
    c.prepare();
    // Counted after prepare(), so the difference shows only what the download itself asked for.
    const auto requests_before = server.requests().size();
    EXPECT_EQ(refusal([&] { desktop_updater::download_desktop_update(host, c.version); }), c.message) << c.label;
    EXPECT_EQ(staged_version(), "0.3.0") << c.label;
    if (std::string(c.label) == "a session is open") {
      EXPECT_EQ(server.requests().size(), requests_before) << "no check is made";
    }
  }
}

TEST_F(Updater, InstallationRefusesInItsOrderAndTriesTheSharedLocksOnly) {
  publish("0.3.0", "pacote");
  EXPECT_EQ(refusal([&] { desktop_updater::install_desktop_update(host); }), "Baixe a atualização primeiro.");
  EXPECT_FALSE(fs::exists(dir.path() / "update-backups")) << "no backup without a download";
  desktop_updater::download_desktop_update(host, "0.3.0");

  // Another window: refused after the check, before any lock; held locks do not change that.
  windows = 2;
  {
    // Held until the end of the block. The refusal still names the windows and not the
    // synchronisation, which places the window count ahead of the locks.
    auto sync = desktop.sync_coordinator->hold("x");
    EXPECT_EQ(refusal([&] { desktop_updater::install_desktop_update(host); }),
              "Finalize as operações e feche as janelas auxiliares antes de atualizar.");
  }
  windows = 1;
  {
    // Both are held by this thread and the answer is about the synchronisation, so the coordinator
    // is tried before the gate. An updater that waited for either would hang here, since the
    // holder is the thread it runs on.
    auto sync = desktop.sync_coordinator->hold("x");
    auto gate = desktop.database_gate->hold("x");
    EXPECT_EQ(refusal([&] { desktop_updater::install_desktop_update(host); }),
              "Sincronização em andamento. Tente novamente.");
  }
  {
    // With the coordinator free, the gate is the next to refuse, and with a text of its own.
    auto gate = desktop.database_gate->hold("x");
    EXPECT_EQ(refusal([&] { desktop_updater::install_desktop_update(host); }),
              "Operação local em andamento. Tente novamente.");
  }
  // A session opened while the check ran.
  on_window_count = [&] { open_session(); };
  // The hook opens the session while the windows are being counted, after the first look at the
  // session. The different texts here and in the next call show that the session is looked at
  // twice.
  EXPECT_EQ(refusal([&] { desktop_updater::install_desktop_update(host); }),
            "A conta foi aberta durante a verificação. Atualize antes do próximo acesso.");
  EXPECT_EQ(refusal([&] { desktop_updater::install_desktop_update(host); }),
            "Conclua o trabalho. A atualização será instalada antes do próximo acesso à conta.");
  // The hook and the session must both go, or the refusals below would be about the open account
  // and not about the channel.
  on_window_count = nullptr;
  desktop.session_state->with_lock("x", [](local_session::SessionState& s) { s.current_session.reset(); });

  // The channel moved on, or signed the same version again.
  publish("0.4.0", "pacote");
  // The offered bytes equal the staged ones but the version does not, and that alone calls for a
  // new download.
  EXPECT_EQ(refusal([&] { desktop_updater::install_desktop_update(host); }),
            "O pacote mudou após o download. Baixe a versão novamente.");
  // Same version and same bytes with a longer comment give another signature, so comparing
  // versions would not notice this change.
  publish("0.3.0", "pacote", "version:0.3.0\tassinada de novo");
  EXPECT_EQ(refusal([&] { desktop_updater::install_desktop_update(host); }),
            "O pacote mudou após o download. Baixe a versão novamente.");
  server.set_manifest(FakeReply::raw("", 204));
  EXPECT_EQ(refusal([&] { desktop_updater::install_desktop_update(host); }),
            "A versão foi retirada do canal de atualizações.");
  // None of the refusals above got as far as the backup, and none reached the installer.
  EXPECT_FALSE(fs::exists(dir.path() / "update-backups"));
  EXPECT_TRUE(installed.empty());
  // Every lock is free again.
  EXPECT_TRUE(desktop.sync_coordinator->try_hold("x"));
  EXPECT_TRUE(desktop.database_gate->try_hold("x"));
}

TEST_F(Updater, AFailedInstallerKeepsThePackageAndEveryAttemptBacksUpAgain) {
  publish("0.3.0", "pacote");
  desktop_updater::download_desktop_update(host, "0.3.0");
  // Drops the events of the download so that the names read below belong to the installation.
  events.clear();
  EXPECT_EQ(refusal([&] { desktop_updater::install_desktop_update(host); }), "o instalador não iniciou");
  EXPECT_EQ(installed, std::vector<std::string>{"0.3.0"});
  EXPECT_FALSE(state().installing);
  EXPECT_EQ(event_names().back(), "vexul-update-state") << "sent after the attempt returned";
  EXPECT_EQ(refusal([&] { desktop_updater::install_desktop_update(host); }), "o instalador não iniciou");
  // A default-constructed iterator marks the end, so the distance is the number of entries in the
  // folder: one for each of the two attempts.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "update-backups"), fs::directory_iterator()), 2);
  // The package stays staged after a failure, which is what lets the second attempt run without
  // another download.
  EXPECT_EQ(staged_version(), "0.3.0");
}

// The backup comes before the installer, and its failure has to end the attempt with the
// installing mark cleared and the package still staged.
TEST_F(Updater, AFailedBackupInstallsNothing) {
  publish("0.3.0", "pacote");
  desktop_updater::download_desktop_update(host, "0.3.0");
  // A file where the backup folder must go.
  std::ofstream(dir.path() / "update-backups") << "x";
  const auto message = refusal([&] { desktop_updater::install_desktop_update(host); });
  // Only the opening words are compared, because the rest carries the reason for the failed
  // backup.
  EXPECT_TRUE(message.starts_with("O backup pré-atualização falhou: ")) << message;
  EXPECT_TRUE(installed.empty());
  EXPECT_FALSE(state().installing);
  EXPECT_EQ(staged_version(), "0.3.0");
}

// Text that is not wholly a number gives no value, never the part that could be read: "12a" is not
// 12. One leading plus sign is accepted, but a plus with no digits is not.
TEST(ContentLength, OnlyAPlainUnsignedNumberIsATotal) {
  EXPECT_EQ(desktop_updater::parse_content_length("2500"), 2500u);
  EXPECT_EQ(desktop_updater::parse_content_length("+7"), 7u);
  // The largest value of 64 bits, 2^64 - 1. The number one higher, in the list below, must be
  // refused and not wrap round to 0.
  EXPECT_EQ(desktop_updater::parse_content_length("18446744073709551615"), 18446744073709551615u);
  // The last entry is a digit followed by the two UTF-8 bytes of a no-break space, which must not
  // be trimmed as if it were a blank.
  for (const char* bad : {"", "+", "-5", "12a", "1 2", "0x10", "18446744073709551616", "1\xC2\xA0"}) {
    EXPECT_FALSE(desktop_updater::parse_content_length(bad)) << bad;
  }
}

}  // namespace
}  // namespace desktop_updater_test
}  // namespace vexul
