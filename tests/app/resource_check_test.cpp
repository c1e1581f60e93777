/*
 * Runs the check of the embedded resources against small in-memory asset tables and then against
 * the packaged one, and tests the rule that ties the storage folder to the application identifier.
 * Table rows go through check_failure, which puts the files in a MemoryAssetTable, points a
 * verification context at it and turns a thrown Failure into its text. Refusals are mostly
 * compared by their whole message, so rewording one means changing it here too.
 */
#include "app/resource_check.h"

#include "app/context_thread.h"
#include "config/generated_context.h"
#include "support/failure.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace vexul::resource_check {
namespace {

using embedded_assets::MemoryAssetTable;

// The context keeps a pointer to the table, not a copy, so the table must outlive every use of the
// returned context. Callers hold it in a local variable; passing a temporary would leave the
// pointer dangling.
generated_context::Context context_with(const MemoryAssetTable& table) {
  auto context = generated_context::generated_context_for_verification();
  // Only the asset source is swapped; everything else stays as the verification context has it.
  context.assets = &table;
  return context;
}

// An empty result means the check passed. Only Failure is caught, so an exception of another type
// leaves the helper and fails the calling test.
std::optional<std::string> check_failure(std::map<std::string, std::string> files, Depth depth = Depth::present) {
  MemoryAssetTable table(std::move(files));
  try {
    check_embedded_resources(context_with(table), depth);
    return std::nullopt;
  } catch (const Failure& f) {
    // The text is copied into a string because what() points into the exception, which is gone
    // once the handler ends.
    return std::string(f.what());
  }
}

TEST(CheckEmbeddedResources, Table) {
  const std::string page = "<!doctype html>";
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    std::optional<std::string> failure;
  };
  // Each refused row has one fault, so its message names the first thing wrong. In "listed file
  // absent" the first entry, desktop.html, is found and the second, assets/x.js, is not, so that
  // path ends the message. In the size row the manifest says 1 while the page has 15 bytes, and
  // the check still passes.
  const Case cases[] = {
      {"no entry page",
       {{"desktop-package-manifest.json", R"({"files":[]})"}},
       "desktop.html ausente dos recursos incorporados; verificar frontendDist e empacotamento"},
      {"no manifest", {{"desktop.html", page}}, "Manifesto dos assets ausente; use o gerador de produção"},
      {"files not an array",
       {{"desktop.html", page}, {"desktop-package-manifest.json", R"({"files":{}})"}},
       "Manifesto dos assets inválido"},
      {"files missing",
       {{"desktop.html", page}, {"desktop-package-manifest.json", R"({"entry":"x"})"}},
       "Manifesto dos assets inválido"},
      {"path not text",
       {{"desktop.html", page}, {"desktop-package-manifest.json", R"({"files":[{"path":3}]})"}},
       "Caminho de asset inválido"},
      {"listed file absent",
       {{"desktop.html", page},
        {"desktop-package-manifest.json", R"({"files":[{"path":"desktop.html"},{"path":"assets/x.js"}]})"}},
       "Asset listado no manifesto ausente do executável: assets/x.js"},
      {"empty list passes",
       {{"desktop.html", page}, {"desktop-package-manifest.json", R"({"files":[]})"}},
       std::nullopt},
      {"size and digest are not compared",
       {{"desktop.html", page},
        {"desktop-package-manifest.json", R"({"files":[{"path":"desktop.html","size":1,"sha256":"00"}]})"}},
       std::nullopt},
      {"leading slash is found like the same path",
       {{"desktop.html", page},
        {"assets/a.css", "a"},
        {"desktop-package-manifest.json", R"({"files":[{"path":"/assets/a.css"}]})"}},
       std::nullopt},
      {"unlisted embedded file is fine",
       {{"desktop.html", page}, {"robots.txt", "x"}, {"desktop-package-manifest.json", R"({"files":[]})"}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_failure(c.files), c.failure) << c.name;
    // Asking for the deeper check must not change any outcome or message in this table. The helper
    // takes the files by value, so this second run gets the full map again.
    EXPECT_EQ(check_failure(c.files, Depth::decodable), c.failure) << c.name << ", every file decompressed";
  }
}

// The entry page is present, so the broken manifest is what fails. Only a fragment is looked for,
// because the rest of the wording belongs to the JSON library.
TEST(CheckEmbeddedResources, ManifestThatIsNotJsonFailsWithParserText) {
  auto failure = check_failure({{"desktop.html", "x"}, {"desktop-package-manifest.json", "{nope"}});
  ASSERT_TRUE(failure.has_value());
  EXPECT_NE(failure->find("parse error"), std::string::npos) << *failure;
}

// Comparing the dumped text also pins the order of the keys and the compact spacing, which
// comparing two JSON values would ignore.
TEST(CheckEmbeddedResources, ReportKeysInByteOrder) {
  MemoryAssetTable table({{"desktop.html", "x"}, {"desktop-package-manifest.json", R"({"files":[]})"}});
  EXPECT_EQ(check_embedded_resources(context_with(table)).dump(),
            R"({"identifier":"br.com.vexul.desktop","resources_verified":true,)"
            R"("storage_identity_verified":true,"storage_opened":false,"webview_created":false})");
}

TEST(CheckEmbeddedResources, PackagedTablePasses) {
  EXPECT_NO_THROW(verify_packaged_resources());
  // build_context is handed the generating function itself, not a context already made by calling
  // it.
  EXPECT_NO_THROW(check_embedded_resources(
      context_thread::build_context(generated_context::generated_context_for_verification), Depth::present));
}

TEST(EnforceEnvironmentIsolation, Table) {
  struct Case {
    std::string identifier;
    std::string folder;
    bool accepted;
  };
  // Accepted folders, absolute or relative, end in a component equal to the identifier byte for
  // byte. Another letter case, an added ".old", one differing last letter or an empty folder is
  // refused.
  const Case cases[] = {
      {"br.com.vexul.desktop", "/data/br.com.vexul.desktop", true},
      {"br.com.vexul.desktop", "verification/br.com.vexul.desktop", true},
      {"br.com.vexul.desktop", "/data/BR.com.vexul.desktop", false},
      {"br.com.vexul.desktop", "/data/br.com.vexul.desktop.old", false},
      {"br.com.vexul.desktop", "/data/other", false},
      {"br.com.vexul.desktoq", "/data/br.com.vexul.desktop", false},
      {"br.com.vexul.desktop", "", false},
  };
  for (const auto& c : cases) {
    if (c.accepted) {
      EXPECT_NO_THROW(enforce_environment_isolation(c.identifier, c.folder)) << c.folder;
    } else {
      try {
        enforce_environment_isolation(c.identifier, c.folder);
        // Reached only when nothing was thrown. ADD_FAILURE records the error without throwing, so
        // the handler below cannot hide it.
        ADD_FAILURE() << "accepted " << c.identifier << " " << c.folder;
      } catch (const Failure& f) {
        EXPECT_STREQ(f.what(), "Produção recusada: identidade/diretório divergem do build existente");
      }
    }
  }
}

}  // namespace
}  // namespace vexul::resource_check
