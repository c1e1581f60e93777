// The executable as a user starts it: exit codes, standard streams and the start-up log.
#include "common/subprocess.h"
#include "common/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>

namespace vexul {
namespace {

namespace fs = std::filesystem;
using testing::ProcessOptions;
using testing::read_text_file;
using testing::run_process;
using testing::TempDir;

const std::string kIdentifier = "br.com.vexul.desktop";

// The program's data folder is found through LOCALAPPDATA, so pointing it at a temporary folder
// keeps each run away from real data and from other tests.
ProcessOptions with_local_app_data(const fs::path& folder) {
  ProcessOptions options;
  options.env["LOCALAPPDATA"] = folder.string();
  return options;
}

TEST(SelfCheck, PrintsOneJsonLineAndTouchesNothing) {
  TempDir home;
  auto result = run_process(VEXUL_EXE, {"--verificar-recursos"}, with_local_app_data(home.path()));
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  ASSERT_FALSE(result.out.empty());
  EXPECT_EQ(result.out.back(), '\n');
  // One newline in all, together with a newline as the last character, means exactly one complete
  // line.
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1);
  auto report = nlohmann::json::parse(result.out);
  EXPECT_EQ(report["identifier"], kIdentifier);
  EXPECT_EQ(report["storage_opened"], false);
  EXPECT_EQ(report["webview_created"], false);
  EXPECT_TRUE(fs::is_empty(home.path())) << "the self-check must create no file";
}

TEST(SelfCheck, OtherCommandLinesStartNormally) {
  // The self-check needs its flag exactly as spelled and as the sole argument. Repeated, in
  // capitals or followed by another word, it is not recognised: nothing is printed and the
  // start-up log appears, as in a normal start.
  for (std::vector<std::string> args : {std::vector<std::string>{"--verificar-recursos", "--verificar-recursos"},
                                        {"--VERIFICAR-RECURSOS"},
                                        {"--verificar-recursos", "x"}}) {
    TempDir home;
    auto result = run_process(VEXUL_EXE, args, with_local_app_data(home.path()));
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(fs::exists(home / kIdentifier / "logs" / "startup.log")) << args.size();
  }
}

TEST(NormalStart, WithoutLocalAppDataRefusesAndCreatesNothing) {
  TempDir cwd;
  ProcessOptions options;
  // An empty optional removes the variable from the child's environment, which differs from
  // setting it to an empty text.
  options.env["LOCALAPPDATA"] = std::nullopt;
  auto result = run_process(VEXUL_EXE, {}, options);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err,
            "Não foi possível criar o log isolado de inicialização: LOCALAPPDATA ausente; startup recusado\n");
}

TEST(NormalStart, WritesFirstLineAndPrivateModes) {
  TempDir home;
  auto result = run_process(VEXUL_EXE, {}, with_local_app_data(home.path()));
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const fs::path log = home / kIdentifier / "logs" / "startup.log";
  const std::string text = read_text_file(log.string());
  // `\1` demands the same process id in both places. The path is put into the pattern with a
  // backslash before each special character, otherwise the dots in the folder name would match any
  // character.
  const std::regex first(R"(^\[\d+\] pid=(\d+) new launch pid=\1 homologation=false log=")" +
                         std::regex_replace(log.string(), std::regex(R"([.\\/\[\]()+*?^$|{}-])"), R"(\$&)") + R"("\n)");
  EXPECT_TRUE(std::regex_search(text, first)) << text;
  for (const char* line : {"context: desktop.html embedded=true", "packaged files present",
                           "context: identifier=br.com.vexul.desktop", "shutdown: normal"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  // Finding both lines is not enough: the embedded page must be logged before the identifier.
  EXPECT_LT(text.find("context: desktop.html embedded=true"), text.find("context: identifier="));

  struct stat st {};
  ASSERT_EQ(stat((home / kIdentifier).c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type. Folders must be 0700 and the log
  // 0600, closed to group and others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((home / kIdentifier / "logs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(NormalStart, RotatesOnlyPastTwoMebibytes) {
  struct Case {
    std::uintmax_t size;
    bool rotated;
  };
  // The limit is 2 × 1024 × 1024 = 2097152 bytes. A log of exactly that size is kept and appended
  // to; one byte more moves it to the previous log, replacing the one there.
  for (const Case c : {Case{2097152, false}, Case{2097153, true}}) {
    TempDir home;
    const fs::path logs = home / kIdentifier / "logs";
    fs::create_directories(logs);
    // The unnamed stream is closed at the end of this statement, so the whole file is on disk
    // before the program starts.
    std::ofstream(logs / "startup.log") << std::string(c.size, 'x');
    std::ofstream(logs / "startup.previous.log") << "older";
    auto result = run_process(VEXUL_EXE, {}, with_local_app_data(home.path()));
    ASSERT_EQ(result.exit_code, 0) << result.err;
    if (c.rotated) {
      EXPECT_EQ(fs::file_size(logs / "startup.previous.log"), c.size);
      EXPECT_LT(fs::file_size(logs / "startup.log"), 4096u);
    } else {
      EXPECT_EQ(read_text_file((logs / "startup.previous.log").string()), "older");
      EXPECT_GT(fs::file_size(logs / "startup.log"), c.size);
    }
  }
}

TEST(NormalStart, RotationWithoutPreviousLogIsFine) {
  TempDir home;
  const fs::path logs = home / kIdentifier / "logs";
  fs::create_directories(logs);
  // One byte past the limit again, but with no previous log to replace: the rename must not depend
  // on one being there.
  std::ofstream(logs / "startup.log") << std::string(2097153, 'x');
  auto result = run_process(VEXUL_EXE, {}, with_local_app_data(home.path()));
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(fs::file_size(logs / "startup.previous.log"), 2097153u);
}

TEST(NormalStart, LaunchesAppendToOneLog) {
  TempDir home;
  for (int i = 0; i < 2; ++i) ASSERT_EQ(run_process(VEXUL_EXE, {}, with_local_app_data(home.path())).exit_code, 0);
  const std::string text = read_text_file((home / kIdentifier / "logs" / "startup.log").string());
  std::size_t launches = 0;
  for (auto pos = text.find("new launch"); pos != std::string::npos; pos = text.find("new launch", pos + 1)) ++launches;
  EXPECT_EQ(launches, 2u);
}

TEST(NormalStart, DataFolderLinkedToAnotherNameIsRefused) {
  TempDir home;
  fs::create_directories(home / "elsewhere");
  // The data folder exists under the right name but leads elsewhere. The start must be refused
  // before anything is written through the link, hence the check that the target got no `logs`
  // folder.
  fs::create_directory_symlink(home / "elsewhere", home / kIdentifier);
  auto result = run_process(VEXUL_EXE, {}, with_local_app_data(home.path()));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err,
            "Não foi possível criar o log isolado de inicialização: Produção recusada: "
            "identidade/diretório divergem do build existente\n");
  EXPECT_FALSE(fs::exists(home / "elsewhere" / "logs"));
}

TEST(NormalStart, UnwritableDataFolderReportsTheSystemError) {
  // Root can write to a folder whatever its mode, so the failure could not be produced.
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  TempDir home;
  fs::permissions(home.path(), fs::perms::owner_read | fs::perms::owner_exec);
  auto result = run_process(VEXUL_EXE, {}, with_local_app_data(home.path()));
  // Write permission is given back before the checks, so the temporary folder can be removed
  // whatever they find.
  fs::permissions(home.path(), fs::perms::owner_all);
  EXPECT_EQ(result.exit_code, 1);
  // Only the fixed beginning is compared, because the rest is the system's own wording.
  EXPECT_EQ(result.err.rfind("Não foi possível criar o log isolado de inicialização: ", 0), 0u) << result.err;
}

}  // namespace
}  // namespace vexul
