// The origin rule shared by the command check and the navigation guards.
#include "commands/command_origin.h"
#include "support/failure.h"

#include <gtest/gtest.h>

namespace vexul {
namespace {

using namespace command_origin;

// The hyphenated lower-case form, 36 characters; the label tables derive the braced, URN and
// cut-short spellings from it.
constexpr const char* kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(OriginRule, LabelFamiliesAndOrigins) {
  struct Case {
    std::string label;
    std::string scheme;
    // No value means a URL without a host, which must be refused even when label and scheme match.
    std::optional<std::string> host;
    // No value is the only port that can be allowed.
    std::optional<std::uint16_t> port;
    bool allowed;
  };
  const std::string u = kUuid;
  // A family's suffix must be a whole UUID: hyphenated in either case, 32 bare digits, braced, or
  // after "urn:uuid:". "pdv-order-new" is a fixed label, so "pdv-order-novo" fails as a suffix
  // that is no UUID. The refused spellings are near misses: one character too many, 35 instead of
  // 36, a last digit "g", and a brace without its partner. "pdv-sale" passes alone, but
  // "pdv-sale-" with nothing after the hyphen does not.
  const std::vector<Case> cases = {
      {"main", "app", "localhost", std::nullopt, true},
      {"pdv-sale", "app", "localhost", std::nullopt, true},
      {"pdv-order-new", "app", "localhost", std::nullopt, true},
      {"pdv-sale-" + u, "app", "localhost", std::nullopt, true},
      {"pdv-edit-" + u, "app", "localhost", std::nullopt, true},
      {"pdv-order-" + u, "app", "localhost", std::nullopt, true},
      {"pdv-rapid-" + u, "app", "localhost", std::nullopt, true},
      {"product-edit-" + u, "app", "localhost", std::nullopt, true},
      {"print-" + u, "app", "localhost", std::nullopt, true},
      {"pdv-sale-0F8FAD5B-D9CB-469F-A165-70867728950E", "app", "localhost", std::nullopt, true},
      {"print-0f8fad5bd9cb469fa16570867728950e", "app", "localhost", std::nullopt, true},
      {"print-{" + u + "}", "app", "localhost", std::nullopt, true},
      {"print-urn:uuid:" + u, "app", "localhost", std::nullopt, true},
      {"catalog", "vexul-catalog", "localhost", std::nullopt, true},
      // Any port refuses, the scheme's own included.
      {"main", "app", "localhost", 8080, false},
      {"catalog", "vexul-catalog", "localhost", 80, false},
      // Each family only on its own origin.
      {"catalog", "app", "localhost", std::nullopt, false},
      {"main", "vexul-catalog", "localhost", std::nullopt, false},
      {"main", "https", "example.com", std::nullopt, false},
      {"main", "app", std::nullopt, std::nullopt, false},
      {"main", "app", "LOCALHOST", std::nullopt, false},
      {"catalog", "vexul-catalog", "LOCALHOST", std::nullopt, false},
      // The virtual-host forms mean nothing here and would reach any local web server.
      {"main", "http", "app.localhost", std::nullopt, false},
      {"main", "https", "app.localhost", std::nullopt, false},
      {"catalog", "https", "vexul-catalog.localhost", std::nullopt, false},
      // Labels outside the families.
      {"Main", "app", "localhost", std::nullopt, false},
      {"main ", "app", "localhost", std::nullopt, false},
      {"pdv-sale-", "app", "localhost", std::nullopt, false},
      {"pdv-sale-" + u + "x", "app", "localhost", std::nullopt, false},
      {"pdv-salex", "app", "localhost", std::nullopt, false},
      {"pdv-order-novo", "app", "localhost", std::nullopt, false},
      {"print-", "app", "localhost", std::nullopt, false},
      {"print-" + u.substr(0, 35), "app", "localhost", std::nullopt, false},
      {"print-urn:uuid:" + u + "}", "app", "localhost", std::nullopt, false},
      {"print-{" + u, "app", "localhost", std::nullopt, false},
      {"pdv-sale-0f8fad5b-d9cb-469f-a165-70867728950g", "app", "localhost", std::nullopt, false},
      {"settings", "app", "localhost", std::nullopt, false},
      {"", "app", "localhost", std::nullopt, false},
  };
  for (const auto& c : cases) {
    // Keeps a missing host distinct from an empty one. The view borrows the string in the table,
    // which outlives the call.
    std::optional<std::string_view> host;
    if (c.host) host = *c.host;
    // A missing port is printed as 0 in the failure text; the call itself still gets the empty
    // optional.
    EXPECT_EQ(is_allowed_local_origin(c.label, c.scheme, host, c.port), c.allowed)
        << c.label << " " << c.scheme << "://" << c.host.value_or("(none)") << ":" << (c.port ? *c.port : 0);
  }
}

TEST(OriginRule, UrlParsing) {
  struct Case {
    std::string url;
    // When false, the columns after it are fillers and are not compared.
    bool parses;
    std::string scheme;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    // A plain string, so a URL without a user and one with an empty user both read as "".
    std::string username;
    // An empty password counts as none: "user:@" gives no value, while ":pw@" gives "pw" with an
    // empty user.
    std::optional<std::string> password;
    std::string path;
  };
  // Schemes are lower-cased, but hosts only for the web schemes: "APP.LOCALHOST" under https is
  // folded, "LocalHost" under vexul-catalog is kept, and the origin rule then refuses it. Port 80
  // disappears from an http URL as its default, while 443 on app stays because that scheme has no
  // default. A bare ":" means no port; 99999 does not fit 16 bits and fails the parse. The path
  // leaves out query and fragment.
  const std::vector<Case> cases = {
      {"app://localhost/desktop.html?x=1#y", true, "app", "localhost", std::nullopt, "", std::nullopt, "/desktop.html"},
      {"APP://localhost/", true, "app", "localhost", std::nullopt, "", std::nullopt, "/"},
      {"vexul-catalog://LocalHost/catalog.html", true, "vexul-catalog", "LocalHost", std::nullopt, "", std::nullopt,
       "/catalog.html"},
      {"HTTPS://APP.LOCALHOST/X", true, "https", "app.localhost", std::nullopt, "", std::nullopt, "/X"},
      {"http://app.localhost:80/", true, "http", "app.localhost", std::nullopt, "", std::nullopt, "/"},
      {"https://app.localhost:8080/", true, "https", "app.localhost", 8080, "", std::nullopt, "/"},
      {"app://localhost:443/", true, "app", "localhost", 443, "", std::nullopt, "/"},
      {"app://localhost:/", true, "app", "localhost", std::nullopt, "", std::nullopt, "/"},
      {"app://user@localhost/", true, "app", "localhost", std::nullopt, "user", std::nullopt, "/"},
      {"app://user:pw@localhost/", true, "app", "localhost", std::nullopt, "user", "pw", "/"},
      {"app://:pw@localhost/", true, "app", "localhost", std::nullopt, "", "pw", "/"},
      {"app://user:@localhost/", true, "app", "localhost", std::nullopt, "user", std::nullopt, "/"},
      {"http://[::1]:8080/", true, "http", "[::1]", 8080, "", std::nullopt, "/"},
      {"about:blank", true, "about", std::nullopt, std::nullopt, "", std::nullopt, "blank"},
      {"app://localhost:99999/", false, "", std::nullopt, std::nullopt, "", std::nullopt, ""},
      {"app://localhost:8o/", false, "", std::nullopt, std::nullopt, "", std::nullopt, ""},
      {"https:///x", false, "", std::nullopt, std::nullopt, "", std::nullopt, ""},
      {"desktop.html", false, "", std::nullopt, std::nullopt, "", std::nullopt, ""},
      {"", false, "", std::nullopt, std::nullopt, "", std::nullopt, ""},
      {"1app://localhost/", false, "", std::nullopt, std::nullopt, "", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto parts = parse_url(c.url);
    // Ends the test on disagreement, since the fields below cannot be read from an empty result.
    ASSERT_EQ(parts.has_value(), c.parses) << c.url;
    // Here an empty result is the expected one, so the row is finished.
    if (!parts) continue;
    EXPECT_EQ(parts->scheme, c.scheme) << c.url;
    EXPECT_EQ(parts->host, c.host) << c.url;
    EXPECT_EQ(parts->port, c.port) << c.url;
    EXPECT_EQ(parts->username, c.username) << c.url;
    EXPECT_EQ(parts->password, c.password) << c.url;
    EXPECT_EQ(parts->path, c.path) << c.url;
  }
}

TEST(OriginRule, CallerOriginTexts) {
  struct Case {
    std::string label;
    std::optional<std::string> url;
    // No value means the caller is accepted and nothing is thrown.
    std::optional<std::string> failure;
  };
  const std::string refused(origin_refused);
  const std::string invalid(invalid_window);
  // The two texts separate two situations. A URL that parses but is not the window's own origin is
  // refused, "about:blank" included; one that is absent, empty or unparsable makes the window
  // invalid. User info needs its own check in verify_caller_origin, because
  // is_allowed_local_origin takes only label, scheme, host and port and could not see it.
  const std::vector<Case> cases = {
      {"main", "app://localhost/desktop.html", std::nullopt},
      {"main", "app://localhost/desktop.html?purchase=1", std::nullopt},
      {"print-" + std::string(kUuid), "app://localhost/desktop.html?print=1", std::nullopt},
      {"catalog", "vexul-catalog://localhost/catalog.html", std::nullopt},
      {"main", "app://localhost:8080/desktop.html", refused},
      {"main", "app://user@localhost/desktop.html", refused},
      {"main", "app://user:pw@localhost/desktop.html", refused},
      {"main", "vexul-catalog://localhost/catalog.html", refused},
      {"catalog", "app://localhost/desktop.html", refused},
      {"main", "about:blank", refused},
      {"main", "https://example.com/", refused},
      {"main", std::nullopt, invalid},
      {"main", "", invalid},
      {"main", "not a url", invalid},
  };
  for (const auto& c : cases) {
    // Stays empty unless a Failure is caught, so acceptance and refusal go through the same
    // comparison. Another exception type is not caught here and fails the test.
    std::optional<std::string> got;
    try {
      verify_caller_origin(c.label, c.url);
    } catch (const Failure& f) {
      got = f.what();
    }
    EXPECT_EQ(got, c.failure) << c.label << " " << c.url.value_or("(none)");
  }
}

TEST(OriginRule, ADownloadIsOnlyAFileOfThePagesOwn) {
  // The decision takes all three texts together: the window's label, the page it shows and the
  // address to be saved.
  struct Case {
    std::string label;
    std::string page;
    std::string url;
    bool saved;
  };
  const std::string page = "app://localhost/desktop.html";
  // A blob URL carries the origin that made it, followed by a UUID; both parts are checked.
  const std::string blob = std::string("blob:app://localhost/") + kUuid;
  const std::string pdv = "pdv-sale-" + std::string(kUuid);
  const std::vector<Case> cases = {
      {"main", page, blob, true},
      {"main", page + "?section=financeiro", "data:text/csv;base64,QQ==", true},
      {"main", page, "data:image/png;base64,iVBORw0KGgo=", true},
      {pdv, page + "?pdv=sale", blob, true},
      // A blob of another origin, or not of a UUID.
      {"main", page, std::string("blob:https://example.com/") + kUuid, false},
      {"main", page, std::string("blob:app://localhost:8080/") + kUuid, false},
      {"main", page, "blob:app://localhost/desktop.html", false},
      {"main", page, "blob:app://localhost/", false},
      {"main", page, std::string("blob:vexul-catalog://localhost/") + kUuid, false},
      // Anything else a page may point at.
      {"main", page, "https://example.com/boleto.pdf", false},
      {"main", page, "app://localhost/desktop.html", false},
      {"main", page, "file:///etc/passwd", false},
      {"main", page, "javascript:alert(1)", false},
      // A page that is not one of ours saves nothing, its own blobs included.
      {"main", "https://example.com/", "data:text/plain,x", false},
      {"main", "", blob, false},
      {"catalog", page, blob, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_page_download(c.label, c.page, c.url), c.saved) << c.label << " " << c.url;
}

TEST(OriginRule, MainWindowRuleIsExact) {
  EXPECT_NO_THROW(require_main_window("main"));
  // "mai" and "main " rule out prefix matching and trimming. The catalog and print labels pass the
  // origin rule on their own pages, yet must fail here.
  for (const char* label : {"Main", "main ", "mai", "catalog", "print-0f8fad5b-d9cb-469f-a165-70867728950e"}) {
    try {
      require_main_window(label);
      // Reached only when nothing was thrown; it records the label and lets the loop go on to the
      // next one.
      ADD_FAILURE() << label;
    } catch (const Failure& f) {
      // Compares characters; EXPECT_EQ on two C strings would compare their addresses.
      EXPECT_STREQ(f.what(), "Ação permitida somente na janela principal");
    }
  }
}

}  // namespace
}  // namespace vexul
