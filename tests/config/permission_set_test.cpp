/*
 * Checks which window may run which command, at two levels. Tests of the embedded set compare
 * check() with a handwritten matrix and with tables of unusual labels, names and page addresses;
 * nullopt means allowed, and a string is the refusal text. One test compares the embedded files
 * with the permissions folder on disk. The compile tests leave the embedded set alone and build
 * small sets from a Fixture, first to show how identifiers resolve to commands and operations,
 * then to show that inconsistent input is refused with a telling message.
 */
#include "config/permission_set.h"

#include "config/app_config.h"
#include "config/command_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vexul::permission_set {
namespace {

using ::testing::HasSubstr;

constexpr bool yes = true;
constexpr bool no = false;

// Which window may call which application command, written down independently of permissions/.
// Columns: main-offline-access (main), local-catalog-only (catalog), pdv-local (PDV windows),
// print-local (print windows), product-admin-local (product edit windows).
struct MatrixRow {
  const char* command;
  // The position is the column number, and column_windows uses the same numbering. Reordering one
  // without the other would test the wrong windows.
  std::array<bool, 5> allowed;
};
// Rows stand in the same order as the command table, which a test below compares element by
// element. The main window is refused just two commands, product_admin_open and
// purchase_preview_read, while local_session and stores are open to all five columns.
const MatrixRow matrix[] = {
    {"auth_diagnostic", {yes, yes, yes, no, no}},
    {"card_fees_commit", {yes, no, no, no, no}},
    {"card_fees_commit_batch", {yes, no, no, no, no}},
    {"card_fees_read", {yes, no, no, no, no}},
    {"cash_closing", {yes, yes, yes, no, no}},
    {"cash_commit", {yes, yes, yes, no, no}},
    {"cash_details", {yes, yes, yes, no, no}},
    {"cash_read", {yes, yes, yes, no, no}},
    {"cash_state", {yes, yes, yes, no, no}},
    {"catalog_import_begin", {yes, no, no, no, no}},
    {"catalog_import_chunk", {yes, no, no, no, no}},
    {"catalog_import_jobs", {yes, no, no, no, no}},
    {"catalog_import_mapping", {yes, no, no, no, no}},
    {"check_desktop_update", {yes, no, no, no, no}},
    {"close_local_session", {yes, yes, yes, no, no}},
    {"cloud_configuration", {yes, yes, yes, no, no}},
    {"cloud_request", {yes, yes, yes, no, no}},
    {"cloud_session_storage", {yes, no, yes, no, no}},
    {"connect", {yes, yes, yes, no, no}},
    {"create_offline_sale", {yes, yes, yes, no, no}},
    {"customer_history", {yes, yes, yes, no, no}},
    {"desktop_update_status", {yes, no, no, no, no}},
    {"document_print", {yes, yes, yes, no, no}},
    {"download_desktop_update", {yes, no, no, no, no}},
    {"enroll_operator_offline", {yes, no, no, no, no}},
    {"exclude_offline_sales", {yes, yes, yes, no, no}},
    {"export_file", {yes, no, no, no, no}},
    {"finance_commit", {yes, no, no, no, no}},
    {"finance_read", {yes, no, no, no, no}},
    {"install_desktop_update", {yes, no, no, no, no}},
    {"installation", {yes, yes, yes, no, no}},
    {"local_session", {yes, yes, yes, yes, yes}},
    {"lookup", {yes, yes, yes, no, no}},
    {"open_local_session", {yes, yes, yes, no, no}},
    {"open_operator_offline", {yes, no, no, no, no}},
    {"operation_note_read", {yes, yes, yes, no, no}},
    {"operational_access", {yes, no, yes, no, no}},
    {"operational_payment", {yes, no, no, no, no}},
    {"operational_read", {yes, no, no, no, no}},
    {"operational_save", {yes, no, no, no, no}},
    {"order_advance_print", {yes, no, yes, no, no}},
    {"order_advances_commit", {yes, no, yes, no, no}},
    {"order_advances_read", {yes, no, yes, no, no}},
    {"order_advances_resolve", {yes, no, yes, no, no}},
    {"patch30_read", {yes, no, yes, yes, yes}},
    {"patch30_save", {yes, no, yes, yes, yes}},
    {"pdv_audit", {yes, yes, yes, no, no}},
    {"pdv_commit", {yes, yes, yes, no, no}},
    {"pdv_draft", {yes, yes, yes, no, no}},
    {"pdv_head", {yes, yes, yes, yes, no}},
    {"pdv_open", {yes, yes, yes, no, no}},
    {"pdv_operation_exists", {yes, yes, yes, no, no}},
    {"pdv_orders", {yes, yes, yes, no, no}},
    {"postal_code_lookup", {yes, no, no, no, no}},
    {"print_context", {yes, yes, no, yes, no}},
    {"print_open", {yes, yes, yes, no, no}},
    {"printer_settings", {yes, yes, yes, no, no}},
    {"product_admin_open", {no, no, yes, no, no}},
    {"product_admin_read", {yes, no, no, no, yes}},
    {"product_admin_save", {yes, no, no, no, yes}},
    {"product_image_encode", {yes, no, no, no, yes}},
    {"purchase_preview_open", {yes, no, no, no, no}},
    {"purchase_preview_read", {no, no, no, yes, no}},
    {"readiness_report", {yes, no, no, no, no}},
    {"readiness_review", {yes, no, no, no, no}},
    {"receipt_print", {yes, yes, yes, no, no}},
    {"receipt_printers", {yes, yes, no, no, no}},
    {"refresh", {yes, yes, yes, no, no}},
    {"remember_access_read", {yes, no, no, no, no}},
    {"remember_access_write", {yes, no, no, no, no}},
    {"reports_period_read", {yes, no, no, no, no}},
    {"reports_read", {yes, no, no, no, no}},
    {"sale_day_summary", {yes, yes, yes, yes, no}},
    {"sale_history", {yes, yes, yes, yes, no}},
    {"sale_operation", {yes, yes, yes, no, no}},
    {"sale_period_views", {yes, yes, yes, yes, no}},
    {"sale_products", {yes, yes, yes, no, no}},
    {"sale_session_list", {yes, yes, yes, yes, no}},
    {"sale_status", {yes, yes, yes, no, no}},
    {"sale_view", {yes, yes, yes, yes, no}},
    {"sale_waiting_count", {yes, yes, yes, yes, no}},
    {"seller_list", {yes, no, yes, no, no}},
    {"stores", {yes, yes, yes, yes, yes}},
    {"sync_cycle", {yes, yes, yes, no, no}},
    {"sync_offline_sales", {yes, yes, yes, no, no}},
    {"ux_conflict_preview", {yes, yes, yes, no, no}},
    {"ux_customers", {yes, yes, yes, no, no}},
    {"ux_read", {yes, yes, yes, no, no}},
    {"ux_resolve_conflict", {yes, yes, yes, no, no}},
    {"ux_save", {yes, yes, yes, no, no}},
    {"verify_offline_access", {yes, yes, yes, no, no}},
    {"whatsapp_open", {yes, no, no, no, no}},
};

// Every kind of label a column's windows carry, with the page each one shows.
struct Window {
  std::string label;
  std::string url;
};
// A sample tail for labels that match a prefix pattern. It and desktop_page must stay above
// column_windows, which is built from them, because globals in one source file are initialised
// from top to bottom.
const std::string uuid = "3f2b8c1e-9d4a-4b6e-8f10-2a7c5e9d0b41";
const std::string desktop_page = "app://localhost/desktop.html";
// The third column has six labels because its capability has five patterns: pdv-sale matches only
// itself, the others match by prefix, and pdv-order-* is tried with two different tails.
const std::array<std::vector<Window>, 5> column_windows = {{
    {{"main", desktop_page}},
    {{"catalog", "vexul-catalog://localhost/catalog.html"}},
    {{"pdv-sale", desktop_page + "?window=pdv"},
     {"pdv-sale-" + uuid, desktop_page + "?window=pdv"},
     {"pdv-order-new", desktop_page + "?window=pdv"},
     {"pdv-order-" + uuid, desktop_page + "?window=pdv"},
     {"pdv-rapid-" + uuid, desktop_page + "?window=pdv"},
     {"pdv-edit-" + uuid, desktop_page + "?window=pdv"}},
    {{"print-" + uuid, desktop_page + "?window=print&printkind=sale"}},
    {{"product-edit-" + uuid, desktop_page + "?window=product"}},
}};

// Builds the result expected from check(): nothing when allowed, otherwise the exact refusal text.
// It covers known names only, since an unknown name gets a "not found" message instead.
std::optional<std::string> refusal(bool allowed, const std::string& name) {
  if (allowed) return std::nullopt;
  return "Command " + name + " not allowed by ACL";
}

TEST(PermissionMatrix, EveryCommandFromEveryWindow) {
  // The five columns hold ten windows in all, so 92 rows make 920 checks. A failure prints the
  // command and the label.
  for (const auto& row : matrix)
    for (std::size_t column = 0; column < 5; ++column)
      for (const auto& window : column_windows[column])
        EXPECT_EQ(check(window.label, window.url, row.command), refusal(row.allowed[column], row.command))
            << row.command << " from " << window.label;
}

// The vectors are compared in order, so a command that is missing, extra or out of place in the
// matrix fails here. Without this test a new command could be added to the table and never be
// checked against any window.
TEST(PermissionMatrix, ListsExactlyTheCommandTable) {
  std::vector<std::string_view> from_matrix;
  for (const auto& row : matrix) from_matrix.push_back(row.command);
  std::vector<std::string_view> from_table;
  for (const auto& command : command_table::commands()) from_table.push_back(command.name);
  EXPECT_EQ(from_matrix, from_table);
}

TEST(PermissionMatrix, CommandsPerCapability) {
  std::array<int, 5> counts{};
  // Each true adds 1 to its column. For the first column, 92 rows less the two refused ones give
  // 90.
  for (const auto& row : matrix)
    for (std::size_t column = 0; column < 5; ++column) counts[column] += row.allowed[column];
  EXPECT_EQ(counts, (std::array<int, 5>{90, 50, 58, 13, 7}));
  // Counts the rows whose only true is in the first column. Opening one of these commands to a
  // second window lowers this total and raises that window's count above, so both expectations
  // need changing.
  const auto main_only = std::count_if(std::begin(matrix), std::end(matrix), [](const MatrixRow& row) {
    return row.allowed[0] && !row.allowed[1] && !row.allowed[2] && !row.allowed[3] && !row.allowed[4];
  });
  EXPECT_EQ(main_only, 28);
}

TEST(PermissionSet, EntriesFollowTheEnabledCapabilityOrder) {
  // local_session is granted by every capability, so its entries show the whole enabled order.
  const auto entries = embedded().entries("local_session");
  std::vector<std::string> capabilities;
  for (const auto& entry : entries) capabilities.push_back(entry.capability);
  EXPECT_EQ(capabilities, app_config::capabilities());
  // A fatal check, because entries[2] below needs at least three entries.
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[2].windows,
            (std::vector<std::string>{"pdv-edit-*", "pdv-order-*", "pdv-rapid-*", "pdv-sale", "pdv-sale-*"}));

  std::vector<std::string> closers;
  // Here product-admin-local comes before print-local, while the matrix columns have them the
  // other way round. A matrix column number is therefore no index into entries.
  for (const auto& entry : embedded().entries("plugin:window|close")) closers.push_back(entry.capability);
  EXPECT_EQ(closers, (std::vector<std::string>{"pdv-local", "product-admin-local", "print-local"}));
}

TEST(PermissionSet, LabelsMatchExactlyOrByPrefix) {
  // `stores` is granted to every capability, so only the label decides.
  struct Case {
    std::string label;
    bool allowed;
  };
  // A pattern ending in a star matches any label that starts with the text before it, even with
  // nothing after, so "pdv-sale-" passes through pdv-sale-*. "pdv-sales" fails because it neither
  // equals pdv-sale nor starts with "pdv-sale-". "pdv-order" fails because that name exists only
  // as a prefix with its hyphen. Case and spaces count.
  const Case cases[] = {
      {"main", yes},       {"catalog", yes},  {"pdv-sale", yes},      {"pdv-sale-", yes}, {"pdv-order-new", yes},
      {"pdv-order-", yes}, {"print-", yes},   {"product-edit-", yes}, {"pdv-sales", no},  {"pdv-salex", no},
      {"pdv-order", no},   {"pdv-rapid", no}, {"pdv-edit", no},       {"print", no},      {"product-edit", no},
      {"Main", no},        {"main ", no},     {" main", no},          {"catalog-2", no},  {"", no},
      {"mainx", no},       {"pdv", no},
  };
  // The same page is used for every label, catalog included, so the check does not tie a label to
  // the page that window normally shows.
  for (const auto& c : cases)
    EXPECT_EQ(check(c.label, desktop_page, "stores"), refusal(c.allowed, "stores")) << "label '" << c.label << "'";
}

TEST(PermissionSet, FrameworkOperationsPerWindow) {
  struct Case {
    std::string name;
    std::array<bool, 5> allowed;
  };
  const std::array<bool, 5> everywhere{yes, yes, yes, yes, yes};
  // True for the PDV, print and product edit columns, false for main and catalog.
  const std::array<bool, 5> secondary_only{no, no, yes, yes, yes};
  // These names are known but granted to no window, so they are refused by the ACL rather than
  // reported as not found. The next test shows the contrast: plugin:updater|Check, with a capital,
  // is not found.
  const std::array<bool, 5> nowhere{no, no, no, no, no};
  const Case cases[] = {
      {"plugin:event|listen", everywhere},
      {"plugin:event|unlisten", everywhere},
      {"plugin:event|emit", everywhere},
      {"plugin:event|emit_to", everywhere},
      {"plugin:window|inner_size", everywhere},
      {"plugin:window|is_maximized", everywhere},
      {"plugin:window|internal_toggle_maximize", everywhere},
      {"plugin:webview|get_all_webviews", everywhere},
      {"plugin:app|version", everywhere},
      {"plugin:path|join", everywhere},
      {"plugin:image|new", everywhere},
      {"plugin:menu|popup", everywhere},
      {"plugin:tray|new", everywhere},
      {"plugin:resources|close", everywhere},
      // The main and catalog windows close through their frame only.
      {"plugin:window|close", secondary_only},
      {"plugin:window|destroy", secondary_only},
      // Updates go through the application's own commands, never the plugin's.
      {"plugin:updater|check", nowhere},
      {"plugin:updater|download", nowhere},
      {"plugin:updater|install", nowhere},
      {"plugin:updater|download_and_install", nowhere},
  };
  for (const auto& c : cases)
    for (std::size_t column = 0; column < 5; ++column)
      for (const auto& window : column_windows[column])
        EXPECT_EQ(check(window.label, window.url, c.name), refusal(c.allowed[column], c.name))
            << c.name << " from " << window.label;
}

TEST(PermissionSet, UnknownNamesAreNotFound) {
  // The list covers wrong case, stray spaces, a permission identifier in place of a command, an
  // unknown plugin, an unknown operation of a known plugin, and a missing plugin: prefix.
  const char* names[] = {"Pdv_commit",
                         "pdv_commit ",
                         " pdv_commit",
                         "pdv-commit",
                         "allow-pdv-commit",
                         "unknown_command",
                         "",
                         "plugin:window|frobnicate",
                         "plugin:updater|Check",
                         "plugin:window|close ",
                         "plugin:nothing|listen",
                         "window|close"};
  for (const char* name : names) {
    // For the empty name the expected text has two spaces in a row, as nothing stands between
    // "Command " and " not found".
    EXPECT_EQ(check("main", desktop_page, name), "Command " + std::string(name) + " not found") << name;
    // A page from elsewhere learns nothing more.
    EXPECT_EQ(check("main", "https://example.com/", name), "Command " + std::string(name) + " not found") << name;
  }
}

TEST(PermissionSet, OnlyLocalPagesMatch) {
  struct Case {
    std::string url;
    bool local;
  };
  // After the scheme and localhost the address may end or go on with a slash, question mark or
  // hash. A port, a user name or a longer host such as localhost.example.com makes it foreign, and
  // so does a scheme in capitals. Both local schemes count for any window, so main passes with a
  // catalog page.
  const Case cases[] = {
      {"app://localhost/desktop.html", yes},
      {"app://localhost/desktop.html?window=pdv", yes},
      {"app://localhost", yes},
      {"app://localhost?x=1", yes},
      {"app://localhost#top", yes},
      {"vexul-catalog://localhost/catalog.html", yes},
      {"vexul-catalog://localhost/", yes},
      {"https://example.com/desktop.html", no},
      {"http://localhost/desktop.html", no},
      {"http://localhost:8080/", no},
      {"app://localhost:8080/desktop.html", no},
      {"app://user@localhost/desktop.html", no},
      {"app://localhost.example.com/", no},
      {"app://other/desktop.html", no},
      {"APP://localhost/desktop.html", no},
      {"vexul-catalog://evil/catalog.html", no},
      {"about:blank", no},
      {"", no},
  };
  for (const auto& c : cases) {
    // The page test is checked by itself first and then through check(), where a foreign page
    // turns a granted command into an ACL refusal.
    EXPECT_EQ(is_local_page(c.url), c.local) << c.url;
    EXPECT_EQ(check("main", c.url, "stores"), refusal(c.local, "stores")) << c.url;
    // This uses pdv-sale because main may not close its window through this operation. With main,
    // the refusal would come back for local pages too and say nothing about the address.
    EXPECT_EQ(check("pdv-sale", c.url, "plugin:window|close"), refusal(c.local, "plugin:window|close")) << c.url;
  }
}

TEST(PermissionSet, EmbeddedFilesAreThoseOfThePermissionsFolder) {
  // VEXUL_SOURCE_DIR has to be defined by the build and point at the source tree, since the folder
  // is read when the test runs.
  const std::filesystem::path root = std::filesystem::path(VEXUL_SOURCE_DIR) / "permissions";
  std::vector<std::string> on_disk;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root))
    if (item.is_regular_file() && item.path().extension() == ".json")
      on_disk.push_back(item.path().lexically_relative(root).generic_string());
  // Directory iteration has no fixed order, so the paths are sorted. The embedded list is compared
  // as it comes and must therefore already be in the same order.
  std::sort(on_disk.begin(), on_disk.end());
  std::vector<std::string> embedded_paths;
  for (const auto& file : embedded_files()) {
    embedded_paths.emplace_back(file.path);
    // Binary mode keeps line endings as they are, so the comparison is byte for byte.
    std::ifstream in(root / std::string(file.path), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), file.text) << file.path;
  }
  // Comparing the path lists also catches a JSON file that is on disk but not embedded, which the
  // loop above cannot see.
  EXPECT_EQ(embedded_paths, on_disk);
}

// A small set in the same form as permissions/, to show what compiling refuses.
struct Fixture {
  // The manifest knows two operations but only listen is in its default, so emit is a known name
  // that core:default does not grant.
  std::string framework = R"({"manifests": [{"identifier": "core:event", "plugin": "event",
      "operations": ["listen", "emit"], "default": ["listen"]}],
      "sets": [{"identifier": "core:default", "permissions": ["core:event:default"]}]})";
  // The identifier must equal both the file name used in compile() and the entry in enabled.
  std::string capability = R"({"identifier": "a", "context": "local", "windows": ["main", "pdv-*"],
      "permissions": ["core:default", "allow-alpha"]})";
  // Path and text of further files, added after the two standard ones.
  std::vector<std::pair<std::string, std::string>> extra;
  std::vector<std::string> enabled{"a"};

  // The unchanged fixture compiles, so a test that alters one member knows that a refusal comes
  // from that change. The only commands known here are alpha and beta_gamma.
  PermissionSet compile() const {
    std::vector<SourceFile> files{{"capabilities/a.json", capability}, {"framework/core.json", framework}};
    for (const auto& [path, text] : extra) files.push_back({path, text});
    const std::vector<std::string_view> commands{"alpha", "beta_gamma"};
    return PermissionSet::compile(files, enabled, commands);
  }
};

TEST(PermissionSetCompile, ResolvesIdentifiersAgainstTheCommandsAndManifests) {
  // The grant for listen takes three steps: core:default is a set that names core:event:default,
  // which stands for the manifest's default list, which holds listen.
  const PermissionSet set = Fixture{}.compile();
  EXPECT_EQ(set.check("main", true, "alpha"), std::nullopt);
  EXPECT_EQ(set.check("pdv-x", true, "plugin:event|listen"), std::nullopt);
  // emit, beta_gamma and the catalog label show the three ways to an ACL refusal: a known
  // operation not granted, a known command not granted, and a window matching no pattern. gamma is
  // not in the command list at all, so it is not found.
  EXPECT_EQ(set.check("main", true, "plugin:event|emit"), "Command plugin:event|emit not allowed by ACL");
  EXPECT_EQ(set.check("main", true, "beta_gamma"), "Command beta_gamma not allowed by ACL");
  EXPECT_EQ(set.check("catalog", true, "alpha"), "Command alpha not allowed by ACL");
  EXPECT_EQ(set.check("main", true, "gamma"), "Command gamma not found");

  Fixture hyphenated;
  // Hyphens in the identifier stand for underscores in the command, so allow-beta-gamma grants
  // beta_gamma. A single operation can be granted outside the default list, as emit is here. alpha
  // is refused because this capability replaces the one that granted it.
  hyphenated.capability = R"({"identifier": "a", "context": "local", "windows": ["main"],
      "permissions": ["allow-beta-gamma", "core:event:allow-emit"]})";
  const PermissionSet other = hyphenated.compile();
  EXPECT_EQ(other.check("main", true, "beta_gamma"), std::nullopt);
  EXPECT_EQ(other.check("main", true, "plugin:event|emit"), std::nullopt);
  EXPECT_EQ(other.check("main", true, "alpha"), "Command alpha not allowed by ACL");
}

TEST(PermissionSetCompile, RefusesInconsistentFiles) {
  struct Case {
    const char* what;
    Fixture fixture;
    // Only a part of the error text is expected, so wording around it may change without breaking
    // the test.
    const char* message;
  };
  // Replaces the capability text and leaves the valid manifest, file name and enabled list in
  // place.
  auto with_capability = [](std::string text) {
    Fixture f;
    f.capability = std::move(text);
    return f;
  };
  // b is enabled, but only capabilities/a.json is supplied.
  Fixture missing_file;
  missing_file.enabled = {"a", "b"};
  // The reverse of the case above: a file for b is supplied while only a is enabled.
  Fixture stray_file;
  stray_file.extra = {{"capabilities/b.json", R"({"identifier": "b", "context": "local", "windows": ["x"]})"}};
  Fixture bad_json;
  bad_json.framework = "{\"manifests\": [";
  // The text is valid JSON, so the refusal is about the folder the file lies in and not its
  // content.
  Fixture stray_kind;
  stray_kind.extra = {{"notes/readme.json", "{}"}};
  // The default names emit, which the operations leave out. The set is empty and nothing refers to
  // this default, so the manifest is refused for its own content even when unused.
  Fixture bad_default;
  bad_default.framework =
      R"({"manifests": [{"identifier": "core:event", "plugin": "event", "operations": ["listen"],
          "default": ["listen", "emit"]}], "sets": [{"identifier": "core:default", "permissions": []}]})";

  // Identifiers must match exactly: allow-beta_gamma is unknown although the command is spelt with
  // an underscore. deny-alpha is refused even though alpha exists, and a star is accepted in a
  // window pattern only at the end.
  const Case cases[] = {
      {"misspelt command",
       with_capability(
           R"({"identifier": "a", "context": "local", "windows": ["main"], "permissions": ["allow-alfa"]})"),
       "unknown permission allow-alfa"},
      {"underscore instead of hyphen",
       with_capability(
           R"({"identifier": "a", "context": "local", "windows": ["main"], "permissions": ["allow-beta_gamma"]})"),
       "unknown permission allow-beta_gamma"},
      {"deny permission",
       with_capability(
           R"({"identifier": "a", "context": "local", "windows": ["main"], "permissions": ["deny-alpha"]})"),
       "deny permission deny-alpha"},
      {"remote context",
       with_capability(R"({"identifier": "a", "context": "remote", "windows": ["main"], "permissions": []})"),
       "context is not local"},
      {"star inside a pattern",
       with_capability(R"({"identifier": "a", "context": "local", "windows": ["pdv-*-x"], "permissions": []})"),
       "window pattern pdv-*-x"},
      {"no windows", with_capability(R"({"identifier": "a", "context": "local", "windows": [], "permissions": []})"),
       "no windows"},
      {"identifier and file name differ",
       with_capability(R"({"identifier": "b", "context": "local", "windows": ["main"], "permissions": []})"),
       "file name differs"},
      {"enabled capability without file", missing_file, "enabled capability b has no file"},
      {"capability file not enabled", stray_file, "capabilities/b.json: capability is not enabled"},
      {"unreadable JSON", bad_json, "framework/core.json: not valid JSON"},
      {"file of no known kind", stray_kind, "notes/readme.json"},
      {"default of an unknown operation", bad_default, "default names unknown operation emit"},
  };
  // Failures here are not fatal, so one run reports every case that goes wrong.
  for (const auto& c : cases) {
    try {
      c.fixture.compile();
      ADD_FAILURE() << c.what << ": compiled";
    } catch (const std::logic_error& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.message)) << c.what;
    }
  }
}

}  // namespace
}  // namespace vexul::permission_set
