// The shared checks of the readiness judgements and the report's JSON form.

#include "readiness/readiness_checks.h"

#include "access/access_fixture.h"

#include <gtest/gtest.h>

namespace vexul::readiness_checks_test {
namespace {

using nlohmann::json;
using namespace primary_choice;

TEST(ReadinessChecks, CanonicalUuidsOnly) {
  const std::string id = "3f2b8c1e-9d4a-4b6e-8f10-2a7c5e9d0b41";
  struct Case {
    std::string text;
    bool canonical;
  };
  // The second id is accepted although its version and variant digits are zero, so only the form
  // counts, while the all-zero id is refused. Surrounding spaces are not trimmed. The last id
  // before the empty one has the right length but a letter where a hyphen belongs.
  const Case cases[] = {
      {id, true},
      {"00000000-0000-0000-0000-000000000001", true},
      {"3F2B8C1E-9D4A-4B6E-8F10-2A7C5E9D0B41", false},
      {"{" + id + "}", false},
      {"urn:uuid:" + id, false},
      {"3f2b8c1e9d4a4b6e8f102a7c5e9d0b41", false},
      {"00000000-0000-0000-0000-000000000000", false},
      {"3f2b8c1e-9d4a-4b6e-8f10-2a7c5e9d0b4g", false},
      {" " + id, false},
      {id + " ", false},
      {"3f2b8c1e-9d4a-4b6e-8f10a2a7c5e9d0b41", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_canonical_uuid(c.text), c.canonical) << "'" << c.text << "'";
}

TEST(ReadinessChecks, ExactKeysWhateverTheValues) {
  const auto six = [](const json& value) {
    return has_exact_keys(value, {"protocol", "operation", "store", "intent", "captured_at", "before"});
  };
  // Null, false and empty values still count as present, because only the member names are
  // compared.
  const json event = {{"before", nullptr}, {"captured_at", 1},  {"intent", {}},
                      {"operation", "x"},  {"protocol", false}, {"store", json::array()}};
  EXPECT_TRUE(six(event));
  // One name too many and one too few are both refused, so the names must match as a set.
  json seventh = event;
  seventh["extra"] = 1;
  EXPECT_FALSE(six(seventh));
  json fifth = event;
  fifth.erase("before");
  EXPECT_FALSE(six(fifth));
  // An array listing the same six names is not an object with those members, and a bare string is
  // not one either.
  EXPECT_FALSE(six(json::array({"protocol", "operation", "store", "intent", "captured_at", "before"})));
  EXPECT_FALSE(six("protocol"));
  EXPECT_FALSE(has_exact_keys(json::object(), {"text"}));
}

// Whitespace around the value is allowed, but anything else after it is refused, even a second
// complete value or a comma. Blank text fails and is not read as null.
TEST(ReadinessChecks, StoredDocumentsAreOneJsonValue) {
  EXPECT_EQ(parse_readiness_document("null"), json(nullptr));
  EXPECT_EQ(parse_readiness_document("{\"a\":1}\n"), (json{{"a", 1}}));
  EXPECT_EQ(parse_readiness_document(" \t[1,\"x\"] "), (json{1, "x"}));
  for (const char* text : {"{\"a\":1}{\"b\":2}", "{\"a\":1},", "", "   ", "{\"a\":", "nul", "'x'"}) {
    EXPECT_EQ(testing::failure_of([&] { parse_readiness_document(text); }), invalid_document) << text;
  }
  // Any depth is a document.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  // 300 nested arrays must parse, so a depth limit below that would break this check.
  EXPECT_TRUE(parse_readiness_document(deep).is_array());
}

TEST(ReadinessChecks, TheReportReadsKeyByKeyAndKeepsEveryFinding) {
  ReadinessReport report;
  report.terminal_id = "3f2b8c1e-9d4a-4b6e-8f10-2a7c5e9d0b41";
  report.snapshot_hash = std::string(64, 'a');
  // Empty lists are written as [] and not left out, and the schema number is present although the
  // test never sets it.
  EXPECT_EQ(to_json(report).dump(), "{\"blockers\":[],\"identity_reviewable\":[],\"schema\":1,\"snapshot_hash\":\"" +
                                        std::string(64, 'a') +
                                        "\",\"terminal_id\":\"3f2b8c1e-9d4a-4b6e-8f10-2a7c5e9d0b41\",\"warnings\":[]}");
  // The first two findings share queue and operation and differ only in code. All three must
  // survive in the given order, so findings are not merged by row.
  report.blockers = {new_readiness_item("pdv_operations", "op", "A"), new_readiness_item("pdv_operations", "op", "B"),
                     new_readiness_item("cash_sessions", "s", "A")};
  report.identity_reviewable = {"r"};
  const json value = to_json(report);
  EXPECT_EQ(value["blockers"].size(), 3u);
  EXPECT_EQ(value["blockers"][0].dump(), "{\"code\":\"A\",\"operation\":\"op\",\"queue\":\"pdv_operations\"}");
  EXPECT_EQ(value["identity_reviewable"], json::array({"r"}));
}

}  // namespace
}  // namespace vexul::readiness_checks_test
