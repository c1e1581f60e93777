#include "support/uuid.h"

#include <gtest/gtest.h>

namespace vexul::uuid {
namespace {

TEST(Uuid, ParseTable) {
  struct Case {
    const char* text;
    std::optional<std::string> canonical;
  };
  const Case cases[] = {
      {"6F9619FF-8B86-D011-B42D-00C04FC964FF", "6f9619ff-8b86-d011-b42d-00c04fc964ff"},
      {"00000000-0000-0000-0000-000000000000", "00000000-0000-0000-0000-000000000000"},
      {"6f9619ff8b86d011b42d00c04fc964ff", std::nullopt},
      {"6f9619ff-8b86-d011-b42d-00c04fc964ff ", std::nullopt},
      {"6f9619ff-8b86-d011-b42d-00c04fc964fg", std::nullopt},
      {"../../etc/passwd-0000-0000-000000000", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.canonical) << c.text;
}

TEST(Uuid, OutsideIdentifiersInTheirFourForms) {
  struct Case {
    const char* text;
    std::optional<std::string> canonical;
  };
  const std::string canonical = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
  const Case cases[] = {
      {"6F9619FF-8B86-D011-B42D-00C04FC964FF", canonical},
      {"6f9619ff8b86d011b42d00C04FC964FF", canonical},
      {"{6f9619ff-8b86-d011-b42d-00c04fc964ff}", canonical},
      {"urn:uuid:6F9619FF-8B86-D011-B42D-00C04FC964FF", canonical},
      {"URN:UUID:6f9619ff-8b86-d011-b42d-00c04fc964ff", std::nullopt},
      {"{6f9619ff8b86d011b42d00c04fc964ff}", std::nullopt},
      {"urn:uuid:6f9619ff8b86d011b42d00c04fc964ff", std::nullopt},
      {"{6f9619ff-8b86-d011-b42d-00c04fc964ff", std::nullopt},
      {"6f9619ff8b86d011b42d00c04fc964f-", std::nullopt},
      {"6f9619ff-8b86d011-b42d-00c04fc964ff", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_any_form(c.text), c.canonical) << c.text;
    EXPECT_EQ(is_uuid(c.text), c.canonical.has_value()) << c.text;
  }
}

TEST(Uuid, NewV4IsCanonicalVersion4) {
  auto id = new_v4();
  EXPECT_EQ(parse(id), id);
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(new_v4(), id);
}

TEST(Uuid, NewV5IsStable) {
  // RFC 4122 DNS namespace, name "python.org": the well-known v5 vector.
  EXPECT_EQ(new_v5("6ba7b810-9dad-11d1-80b4-00c04fd430c8", "python.org"), "886313e1-3b8a-5372-9b90-0c9aee199e5d");
}

}  // namespace
}  // namespace vexul::uuid
