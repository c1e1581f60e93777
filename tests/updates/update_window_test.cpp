// The update banner in the real window on the X display the test command provides: the program
// finds a required version at start, the banner downloads it from the loopback update server with
// its bar filling, and says when it is ready. Both moments are photographed.
#include "common/subprocess.h"
#include "common/temp_dir.h"
#include "fakes/fake_update_server.h"
#include "fakes/minisign_signer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <random>

extern char** environ;

namespace vexul {
namespace update_window_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The executable with its standard output read line by line as it comes, so the test can act
// between two of its lines; standard error goes to a file.
class Program {
 public:
  Program(const std::string& exe, const std::map<std::string, std::string>& extra_env, const fs::path& err_file) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      if (!extra_env.contains(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    for (const auto& [name, value] : extra_env) env.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out[1], 1);
      if (err >= 0) ::dup2(err, 2);
      char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
      ::execve(exe.c_str(), argv, envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
  }
  ~Program() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    if (out_ >= 0) ::close(out_);
  }
  // The next line, or nothing once the program closed its output or has said nothing for two
  // minutes (then it is ended).
  std::optional<std::string> next_line() {
    for (;;) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      pollfd ready{out_, POLLIN, 0};
      if (::poll(&ready, 1, 120'000) <= 0) {
        ::kill(pid_, SIGKILL);
        return std::nullopt;
      }
      char chunk[4096];
      const ssize_t got = ::read(out_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool waited_ = false;
  std::string buffer_;
};

std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

TEST(UpdateWindow, TheBannerDownloadsWithItsBarAndSaysWhenTheUpdateIsReady) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    GTEST_SKIP() << "no X display (the test command runs ctest under xvfb-run)";
  }
  testing::TempDir home;
  testing::FakeUpdateServer server;
  testing::MinisignKey key;
  std::string package(4 << 20, '\0');
  std::mt19937 random(7);
  for (char& c : package) c = static_cast<char>(random());
  // The package stops a third of the way until the first photograph is taken.
  server.set_package("vexul.zip",
                     testing::PackageReply::of(package).in_chunks(64 * 1024).held_after(package.size() / 3));
  server.set_manifest(testing::FakeReply::json(
      {{"version", "0.3.0"},
       {"platforms",
        {{"linux-x86_64",
          {{"url", server.package_url()}, {"signature", key.signature_base64(package, "version:0.3.0")}}}}}}));

  const fs::path shots = fs::path(VEXUL_BINARY_DIR) / "screenshots";
  fs::create_directories(shots);
  const fs::path downloading = shots / "update-downloading.png";
  const fs::path ready = shots / "update-ready.png";
  fs::remove(downloading);
  fs::remove(ready);
  std::map<std::string, std::string> env = {
      {"LOCALAPPDATA", home.path().string()},
      {"XDG_CONFIG_HOME", (home.path() / "roaming").string()},
      {"VEXUL_TEST_STAY_OPEN", "1"},
      {"VEXUL_TEST_UPDATE_SHOTS",
       json::array({{{"text", "Baixando atualização…"}, {"bar", true}, {"file", downloading.string()}},
                    {{"text", "Atualização pronta para instalação."}, {"file", ready.string()}}})
           .dump()},
  };
  for (const auto& [name, value] : server.process_environment(home / "update-ca.pem", key.public_key_base64())) {
    env[name] = *value;
  }

  Program program(VEXUL_EXE, env, home / "stderr.txt");
  std::vector<std::string> lines;
  while (auto line = program.next_line()) {
    lines.push_back(*line);
    if (*line == "test: update shot 1 written") server.release_packages();
  }
  EXPECT_EQ(program.wait(), 0) << testing::read_text_file((home / "stderr.txt").string());
  const std::string log =
      testing::read_text_file((home.path() / "br.com.vexul.desktop" / "logs" / "startup.log").string());
  EXPECT_EQ(lines, (std::vector<std::string>{"test: update shot 1 written", "test: update shot 2 written"})) << log;
  EXPECT_TRUE(server.package_held()) << "the first photograph was taken while the package was held";
  // What each photograph shows, as the page reported it just before.
  const auto page = [&](int shot) {
    const std::string marker = "test: update shot " + std::to_string(shot) + " page ";
    const auto at = log.find(marker);
    if (at == std::string::npos) return json();
    const auto start = at + marker.size();
    return json::parse(log.substr(start, log.find('\n', start) - start), nullptr, false);
  };
  const json first = page(1);
  ASSERT_TRUE(first.is_object()) << log;
  EXPECT_EQ(first["found"], true);
  EXPECT_GT(first["value"].get<double>(), 0);
  EXPECT_LT(first["value"].get<double>(), first["max"].get<double>()) << "the bar is partly filled";
  EXPECT_EQ(first["max"], package.size());
  const json second = page(2);
  ASSERT_TRUE(second.is_object()) << log;
  EXPECT_EQ(second["found"], true);
  EXPECT_NE(second["text"].get<std::string>().find("Atualize agora"), std::string::npos);
  for (const auto& file : {downloading, ready}) {
    const std::string png = testing::read_text_file(file.string());
    ASSERT_GT(png.size(), 24u) << file;
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(big_endian(png, 16), 1280u) << "width of the visible web view";
  }
}

}  // namespace
}  // namespace update_window_test
}  // namespace vexul
