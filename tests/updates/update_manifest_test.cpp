// The release manifest and the query of the endpoint: the manifest's rules as a table, then every
// kind of answer from the loopback update server over HTTPS.
#include "updates/update_manifest.h"

#include "fakes/fake_update_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

namespace vexul {
namespace update_manifest_test {
namespace {

using nlohmann::json;
using testing::FakeReply;
using update_manifest::AvailableUpdate;
using update_manifest::QueryFailed;

json entry(const std::string& url = "https://example.invalid/p.zip", const std::string& signature = "c2ln") {
  return {{"url", url}, {"signature", signature}};
}

TEST(UpdateManifest, ReadsTheManifestByItsRules) {
  struct Case {
    const char* label;
    json manifest;
    std::optional<std::string> version;  // none: invalid
  };
  const json platforms = {{"linux-x86_64", entry()}};
  const Case cases[] = {
      {"version and platforms", {{"version", "1.2.3"}, {"platforms", platforms}}, "1.2.3"},
      {"leading v removed", {{"version", "vv1.2.3-rc.1+b"}, {"platforms", platforms}}, "1.2.3-rc.1+b"},
      {"name in place of version", {{"name", "1.2.3"}, {"platforms", platforms}}, "1.2.3"},
      {"top-level package", {{"version", "1.2.3"}, {"url", "https://x.invalid/a.zip"}, {"signature", "s"}}, "1.2.3"},
      {"notes, date and unknown keys",
       {{"version", "1.2.3"},
        {"notes", "n"},
        {"pub_date", "2026-03-10T12:00:00.25-03:00"},
        {"x", 1},
        {"platforms", platforms}},
       "1.2.3"},
      {"null date", {{"version", "1.2.3"}, {"pub_date", nullptr}, {"platforms", platforms}}, "1.2.3"},
      {"platforms beside a top-level package", {{"version", "1.2.3"}, {"url", 3}, {"platforms", platforms}}, "1.2.3"},
      {"no version", {{"platforms", platforms}}, std::nullopt},
      {"version a number", {{"version", 1}, {"platforms", platforms}}, std::nullopt},
      {"version not semantic", {{"version", "1.2"}, {"platforms", platforms}}, std::nullopt},
      {"version over 256 bytes",
       {{"version", "1.2.3+" + std::string(251, 'b')}, {"platforms", platforms}},
       std::nullopt},
      {"version of 256 bytes",
       {{"version", "1.2.3+" + std::string(250, 'b')}, {"platforms", platforms}},
       "1.2.3+" + std::string(250, 'b')},
      {"month 13",
       {{"version", "1.2.3"}, {"pub_date", "2026-13-01T00:00:00Z"}, {"platforms", platforms}},
       std::nullopt},
      {"date without time", {{"version", "1.2.3"}, {"pub_date", "2026-03-10"}, {"platforms", platforms}}, std::nullopt},
      {"notes a number", {{"version", "1.2.3"}, {"notes", 5}, {"platforms", platforms}}, std::nullopt},
      {"entry without signature",
       {{"version", "1.2.3"}, {"platforms", {{"linux-x86_64", entry()}, {"windows-x86_64", {{"url", "https://x/y"}}}}}},
       std::nullopt},
      {"entry url not absolute",
       {{"version", "1.2.3"}, {"platforms", {{"linux-x86_64", entry("pacote.zip")}}}},
       std::nullopt},
      {"platforms not an object", {{"version", "1.2.3"}, {"platforms", json::array()}}, std::nullopt},
      {"no package at all", {{"version", "1.2.3"}}, std::nullopt},
      {"not an object", json::array({1}), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto manifest = update_manifest::read_manifest(c.manifest);
    EXPECT_EQ(manifest ? std::optional(manifest->version) : std::nullopt, c.version) << c.label;
  }
}

TEST(UpdateManifest, DatesAreRfc3339DateTimes) {
  for (const char* good : {"2026-03-10T12:00:00Z", "2024-02-29T23:59:59+00:00", "2026-03-10t12:00:00.123456z",
                           "2026-03-10T12:00:00-03:00"}) {
    EXPECT_TRUE(update_manifest::is_rfc3339_date_time(good)) << good;
  }
  for (const char* bad : {"2026-13-10T12:00:00Z", "2025-02-29T12:00:00Z", "2026-03-10T24:00:00Z", "2026-03-10 12:00:00",
                          "2026-03-10T12:00:00", "2026-03-10T12:00:00.Z", "2026-03-10T12:00:00+3:00",
                          "2026-3-10T12:00:00Z", "10/03/2026"}) {
    EXPECT_FALSE(update_manifest::is_rfc3339_date_time(bad)) << bad;
  }
}

TEST(UpdateManifest, EndpointPlaceholdersAndThePlatformKey) {
  EXPECT_EQ(update_manifest::fill_endpoint(
                "https://h/{{target}}/{{arch}}/%7B%7Bbundle_type%7D%7D?v={{current_version}}", "1.0.0+b"),
            "https://h/linux/x86_64/unknown?v=1.0.0%2Bb");
  auto manifest = update_manifest::read_manifest(
      {{"version", "2.0.0"},
       {"platforms",
        {{"linux-x86_64-unknown", entry("https://a.invalid/1")}, {"linux-x86_64", entry("https://a.invalid/2")}}}});
  ASSERT_TRUE(manifest);
  EXPECT_EQ(update_manifest::choose_package(*manifest)->url, "https://a.invalid/2")
      << "with an unknown bundle type only the key without it is tried";
  manifest = update_manifest::read_manifest({{"version", "2.0.0"}, {"platforms", {{"windows-x86_64", entry()}}}});
  EXPECT_FALSE(update_manifest::choose_package(*manifest));
}

TEST(UpdateSettings, ASelfHostedCloudsCertificatesServeItsUpdateEndpointOnly) {
  const std::optional<std::string> pem = "-----BEGIN CERTIFICATE-----";
  const std::initializer_list<std::string_view> own = {"https://caixa.local:54321", "https://central.local/"};
  struct Case {
    const char* host;
    std::optional<std::string> pem;
    bool trusted;
  };
  const Case cases[] = {
      {"https://caixa.local:54321", pem, true},
      {"https://caixa.local:54321/", pem, true},
      {"https://central.local", pem, true},
      {"https://atualizacoes.vexul.com.br", pem, false},
      {"https://caixa.local:54322", pem, false},
      {"", pem, false},
      {"https://caixa.local:54321", std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(update_settings::trusted_pem_for_updates(c.host, own, c.pem), c.trusted ? pem : std::nullopt) << c.host;
  }
}

class UpdateQuery : public ::testing::Test {
 protected:
  testing::FakeUpdateServer server;
  update_settings::UpdateSettings settings = server.settings("key");

  update_manifest::QueryResult ask(const FakeReply& reply, const std::string& installed = "1.2.0") {
    server.set_manifest(reply);
    return update_manifest::query(settings, installed);
  }
  json release(const std::string& version) {
    return {{"version", version}, {"platforms", {{"linux-x86_64", entry(server.package_url(), "assinatura")}}}};
  }
  // A newer release whose package entry holds a member nested `depth` deep.
  FakeReply deep_release(std::size_t depth) {
    std::string text = release("9.0.0").dump();
    const std::string entry_start = "\"linux-x86_64\":{";
    text.insert(text.find(entry_start) + entry_start.size(),
                "\"extra\":" + std::string(depth, '[') + std::string(depth, ']') + ",");
    return FakeReply::raw(text, 200, "application/json");
  }
  // A newer release whose body is exactly `size` bytes, padded by its notes.
  FakeReply sized_release(std::size_t size) {
    json manifest = release("9.0.0");
    manifest["notes"] = "";
    const std::size_t bare = manifest.dump().size();
    manifest["notes"] = std::string(size - bare, 'n');
    EXPECT_EQ(manifest.dump().size(), size);
    EXPECT_TRUE(update_manifest::read_manifest(manifest)) << "valid but for its size";
    return FakeReply::raw(manifest.dump(), 200, "application/json");
  }
};

TEST_F(UpdateQuery, EachKindOfAnswerEndsTheQueryAsTheEndpointContractSays) {
  enum Kind { none, update, failure };
  struct Case {
    const char* label;
    FakeReply reply;
    std::string installed;
    Kind kind;
  };
  const Case cases[] = {
      {"204", FakeReply::raw("", 204), "1.2.0", none},
      {"404", FakeReply::json({{"message", "x"}}, 404), "1.2.0", failure},
      {"500", FakeReply::raw("erro", 500, "text/plain"), "1.2.0", failure},
      {"an HTML page", FakeReply::raw("<html><body>manutenção</body></html>", 200, "text/html"), "1.2.0", failure},
      {"newer", FakeReply::json(release("1.3.0")), "1.2.0", update},
      {"v-prefixed newer", FakeReply::json(release("v1.3.0")), "1.2.0", update},
      {"equal", FakeReply::json(release("1.2.0")), "1.2.0", none},
      {"older, with no package for us", FakeReply::json({{"version", "1.1.0"}, {"platforms", {{"x", entry()}}}}),
       "1.2.0", none},
      {"pre-release below its release", FakeReply::json(release("1.2.0-beta.1")), "1.2.0", none},
      {"release above its pre-release", FakeReply::json(release("1.2.0")), "1.2.0-beta.1", update},
      {"newer with no package for us", FakeReply::json({{"version", "9.0.0"}, {"platforms", {{"x", entry()}}}}),
       "1.2.0", failure},
      {"invalid manifest", FakeReply::json({{"version", "9.0.0"}}), "1.2.0", failure},
      {"a valid manifest of 1 MiB", sized_release(update_manifest::manifest_size_limit), "1.2.0", update},
      {"a valid manifest over 1 MiB", sized_release(update_manifest::manifest_size_limit + 1), "1.2.0", failure},
      {"a member nested within the readers' budget", deep_release(100), "1.2.0", update},
      {"a member nested 100,000 deep", deep_release(100'000), "1.2.0", failure},
  };
  for (const auto& c : cases) {
    const auto result = ask(c.reply, c.installed);
    EXPECT_EQ(result.index(), static_cast<std::size_t>(c.kind)) << c.label;
  }
  const auto result = ask(FakeReply::json(release("v1.3.0")));
  const auto& found = std::get<AvailableUpdate>(result);
  EXPECT_EQ(found.version, "1.3.0");
  EXPECT_EQ(found.installed_version, "1.2.0");
  EXPECT_EQ(found.download_url, server.package_url());
  EXPECT_EQ(found.signature, "assinatura");
  const auto request = server.requests().back();
  EXPECT_EQ(request.header("Accept"), "application/json");
  EXPECT_EQ(request.header("User-Agent"), "vexul-updater/0.2.19");
}

TEST_F(UpdateQuery, RedirectsAreFollowedFiveTimesAtMostAndOnlyToHttps) {
  server.set_manifest(FakeReply::json(release("1.3.0")));
  settings.endpoints = {server.base_url() + "/r1"};
  for (int i = 1; i <= 5; ++i) {
    server.redirect("/r" + std::to_string(i),
                    i == 5 ? server.manifest_url() : server.base_url() + "/r" + std::to_string(i + 1));
  }
  EXPECT_TRUE(std::holds_alternative<AvailableUpdate>(update_manifest::query(settings, "1.2.0")));
  server.redirect("/r0", server.base_url() + "/r1");
  settings.endpoints = {server.base_url() + "/r0"};
  EXPECT_TRUE(std::holds_alternative<QueryFailed>(update_manifest::query(settings, "1.2.0"))) << "six redirects";

  // Plain HTTP is never asked, though its listener would serve the same valid manifest.
  httplib::Client plain(server.plain_base_url());
  const auto served = plain.Get("/producao/latest.json");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_TRUE(update_manifest::read_manifest(json::parse(served->body)));
  const auto asked_before = server.plain_request_count();
  server.redirect("/plain", server.plain_manifest_url());
  settings.endpoints = {server.base_url() + "/plain"};
  EXPECT_TRUE(std::holds_alternative<QueryFailed>(update_manifest::query(settings, "1.2.0"))) << "redirect to http";
  settings.endpoints = {server.plain_manifest_url()};
  EXPECT_TRUE(std::holds_alternative<QueryFailed>(update_manifest::query(settings, "1.2.0"))) << "http endpoint";
  EXPECT_EQ(server.plain_request_count(), asked_before);
}

TEST_F(UpdateQuery, EndpointsAreAskedInOrderUntilOneGivesAManifest) {
  server.set_manifest(FakeReply::json(release("1.3.0")));
  server.redirect("/gone", server.base_url() + "/nada");  // ends in 404: passed over
  settings.endpoints = {server.base_url() + "/gone", "https://127.0.0.1:1/", server.manifest_url()};
  EXPECT_TRUE(std::holds_alternative<AvailableUpdate>(update_manifest::query(settings, "1.2.0")));
  // A body that is not JSON ends the query at once: the endpoint after it is not asked.
  server.set_manifest(FakeReply::raw("<html/>", 200, "text/html"));
  settings.endpoints = {server.manifest_url(), server.base_url() + "/nunca"};
  EXPECT_TRUE(std::holds_alternative<QueryFailed>(update_manifest::query(settings, "1.2.0")));
  EXPECT_EQ(server.request_count("/nunca"), 0u);
}

}  // namespace
}  // namespace update_manifest_test
}  // namespace vexul
