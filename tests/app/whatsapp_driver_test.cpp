// `whatsapp_open` end to end through vexul-driver, with a recording `xdg-open` first on PATH: which
// links are handed to the browser (byte for byte, one argument each) and which are refused with
// which text, before or after the session test; and a computer without an opener.

#include "pdv/driver_store.h"
#include "window_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

namespace vexul::whatsapp_driver_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::DriverStore;
using testing::err;
using testing::ok;
using testing::request;

// The refusal depends on how far a link gets. Text that is no absolute link with a host answers
// `malformed`. A wrong scheme, host or port, a user part, a fragment, a raw space or control
// character, or too great a length answers `unsafe`. A link to the right host whose number or
// query is wrong answers `content`.
constexpr const char* unsafe = "Somente links WhatsApp seguros podem ser abertos; confira também o tamanho da mensagem";
constexpr const char* content = "Telefone ou mensagem WhatsApp inválidos";
constexpr const char* malformed = "Link WhatsApp inválido";
constexpr const char* other_store = "7d3c1b2a-0000-4000-8000-000000000077";

// The defaults describe the allowed caller, the main window asking for the driver's own store. A
// test overrides one argument at a time, so a refusal can be put down to that argument.
json open_link(const std::string& url, const std::string& store = testing::driver_store,
               const std::string& window = "main", std::optional<std::string> page = std::nullopt) {
  return request("whatsapp_open", {{"store", store}, {"url", url}}, window, std::move(page));
}

// An `xdg-open` that appends its one argument, and how many it was given, to `record`.
void write_recorder(const fs::path& folder, const fs::path& record) {
  const fs::path script = folder / "xdg-open";
  // The count comes first, so a link split by a shell would be recorded with a number other than
  // 1. The temporary stream closes at the end of this statement, so the script is complete before
  // it is made executable and run.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s %s\\n' \"$#\" \"$1\" >> '" << record.string() << "'\n";
  ::chmod(script.c_str(), 0755);
}

TEST(WhatsAppDriver, TheSafeLinksAloneReachTheBrowserAsTheyWereSent) {
  const std::string base = "https://wa.me/";
  const std::string message = "?text=Ol%C3%A1%2C%20seu%20pedido%20est%C3%A1%20pronto";
  struct Case {
    std::string url;
    std::string answer;  // "" when opened
  };
  std::string long_text = base + "5511987654321?text=";
  // The prefix is 33 bytes long, so 29967 letters bring the link to exactly 30000 bytes, which
  // still opens. One more letter in `past_limit` is refused.
  const std::string at_limit = long_text + std::string(30000 - long_text.size(), 'a');
  const std::string past_limit = at_limit + "a";
  const std::vector<Case> cases = {
      {base + "5511987654" + message, ""},             // 10 digits
      {base + "551198765432123" + message, ""},        // 15 digits
      {base + "551198765" + message, content},         // 9
      {base + "5511987654321234" + message, content},  // 16
      {base + "+5511987654321" + message, content},
      {base + "5511987654321/" + message, content},
      {base + "55119876 54321" + message, unsafe},  // a raw space
      {base + "5511987654321?text=", content},
      {base + "5511987654321?text=%20%20", content},
      {base + "5511987654321?text=+", content},
      {base + "5511987654321?text=a&text=b", content},
      {base + "5511987654321?text=a&phone=1", content},
      {base + "5511987654321?&text=Ol%C3%A1&", ""},  // empty pieces are skipped
      {base + "5511987654321", content},
      {"http://wa.me/5511987654321" + message, unsafe},
      {"https://wa.me:8443/5511987654321" + message, unsafe},
      {"https://wa.me:443/5511987654321" + message, ""},  // https's own port counts as none
      {base + "5511987654321" + message + "#", unsafe},
      {"https://ana@wa.me/5511987654321" + message, unsafe},
      {"https://@wa.me/5511987654321" + message, unsafe},
      {"https://wa.me.exemplo.com/5511987654321" + message, unsafe},
      {"https://WA.ME/5511987654321" + message, ""},  // hosts compare in lower case
      {"https://w%61.me/5511987654321" + message, unsafe},
      {"https://wá.me/5511987654321" + message, unsafe},
      {"https://wa.me\\5511987654321" + message, unsafe},
      {base + "5511987654321?text=linha\nnova", unsafe},
      {base + "5511987654321?text=\xc2\x85", unsafe},  // U+0085
      {at_limit, ""},
      {past_limit, unsafe},
      {"wa.me/5511987654321" + message, malformed},
      {"https://", malformed},
      {"", malformed},
  };
  DriverStore shop;
  testing::TempDir bin;
  const fs::path record = bin / "opened.txt";
  write_recorder(bin.path(), record);

  // These five requests take replies 0 to 4, and the table's replies start at 5. Adding or
  // removing one here means changing that offset below. The first must stay ahead of the sign-in,
  // since it tests the answer without a session.
  std::vector<json> requests = {
      open_link(base + "5511987654321" + message),  // before any session
      DriverStore::sign_in(),
      open_link(base + "5511987654321" + message, other_store),
      open_link(base + "5511987654321" + message, testing::driver_store,
                "pdv-sale-3f2b8c1e-5d4a-4b6c-9e7f-0a1b2c3d4e5f"),
      open_link(base + "5511987654321" + message, testing::driver_store, "catalog",
                std::string("vexul-catalog://localhost/catalog.html")),
  };
  for (const auto& c : cases) requests.push_back(open_link(c.url));
  const auto result =
      testing::run_driver(shop.dir.path(), requests, {{"PATH", bin.path().string() + ":" + std::getenv("PATH")}});
  ASSERT_EQ(result.process.exit_code, 0) << result.process.err;
  const auto replies = result.replies();
  ASSERT_EQ(replies.size(), requests.size()) << result.process.out;
  EXPECT_EQ(replies[0], err("Desbloqueie o terminal com sua conta ou código local"));
  // Being signed in is not enough: a request naming another store gets the same answer as one sent
  // with no session.
  EXPECT_EQ(replies[2], err("Desbloqueie o terminal com sua conta ou código local"));
  EXPECT_EQ(replies[3], err("Command whatsapp_open not allowed by ACL"));
  EXPECT_EQ(replies[4], err("Command whatsapp_open not allowed by ACL"));
  std::vector<std::string> expected_record;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // The reply of case `i` is at 5 + i, so the 10-digit case is reply 5. The link is cut to 120
    // characters in the failure message because two cases are about 30000 bytes long.
    EXPECT_EQ(replies[5 + i], c.answer.empty() ? ok(nullptr) : err(c.answer)) << c.url.substr(0, 120);
    if (c.answer.empty()) expected_record.push_back("1 " + c.url);
  }
  // Each opener's exit is awaited before the answer, so the record is whole.
  std::vector<std::string> recorded;
  std::istringstream lines(testing::read_text_file(record.string()));
  for (std::string line; std::getline(lines, line);) recorded.push_back(line);
  // Both lists are sorted, so the test fixes which links were opened and how many times, but not
  // their order. A refused link that still reached the opener would show up as an extra line.
  std::ranges::sort(recorded);
  std::ranges::sort(expected_record);
  EXPECT_EQ(recorded, expected_record);
}

TEST(WhatsAppDriver, WithoutAnOpenerOrWithAFailingOneTheLinkIsNotOpened) {
  DriverStore shop;
  testing::TempDir empty;
  testing::TempDir failing;
  const fs::path script = failing / "xdg-open";
  std::ofstream(script) << "#!/bin/sh\nexit 3\n";
  ::chmod(script.c_str(), 0755);
  // PATH is replaced here, not extended, so the computer's own opener cannot be found. The empty
  // folder gives no `xdg-open` and the other gives one that exits with 3. Both must end in the
  // same message, so a failing exit status counts as not opened.
  for (const auto& path : {empty.path().string(), failing.path().string()}) {
    const auto result = testing::run_driver(
        shop.dir.path(), {DriverStore::sign_in(), open_link("https://wa.me/5511987654321?text=Oi")}, {{"PATH", path}});
    ASSERT_EQ(result.process.exit_code, 0) << result.process.err;
    EXPECT_EQ(result.replies().at(1), err("Não foi possível abrir o WhatsApp no navegador padrão")) << path;
  }
}

}  // namespace
}  // namespace vexul::whatsapp_driver_test
