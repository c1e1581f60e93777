/*
 * Exercises UUID parsing and generation: a strict parser, a lenient one with its matching
 * predicate, random version 4 ids and name-based version 5 ids. The parse tables pair each text
 * with its canonical lower-case form, or with nullopt where it must be refused. The strict parser
 * then judges the generator, since an id that parses to itself is already canonical.
 */
#include "support/uuid.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <set>
#include <string_view>

namespace vexul::uuid {
namespace {

TEST(Uuid, ParseTable) {
  struct Case {
    const char* text;
    std::optional<std::string> canonical;
  };
  // Only the hyphenated form passes, in either letter case. The path-like row is exactly 36
  // characters long, so a check of the length alone would let it through.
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
  // The prefix is matched in lower case only, and braces or prefix require the hyphenated form
  // inside. The row ending in "-" has the 32 characters of the bare form, but the last is no hex
  // digit.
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
  // Index 14 opens the third group (8 + 1 + 4 + 1), where the version digit stands.
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(new_v4(), id);
}

// Enough ids to read the kernel's bytes many times over: each is a distinct canonical version 4
// UUID of the RFC variant, and every one of its 122 random bits' digits takes many values.
TEST(Uuid, NewV4IdsAreDistinctAndRandomInEveryDigit) {
  std::set<std::string> ids;
  std::array<std::set<char>, 36> digits;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = new_v4();
    // ASSERT leaves the test at once, so the indexing below runs only on a well-formed id of 36
    // characters.
    ASSERT_EQ(parse(id), id);
    ASSERT_EQ(id[14], '4') << id;
    // Index 19 opens the fourth group. The variant fixes its top two bits to 10, which leaves 8,
    // 9, a and b.
    ASSERT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;
    ids.insert(id);
    for (std::size_t p = 0; p < id.size(); ++p) digits[p].insert(id[p]);
  }
  EXPECT_EQ(ids.size(), 1000u);
  for (std::size_t p = 0; p < 36; ++p) {
    if (p == 8 || p == 13 || p == 14 || p == 18 || p == 23) continue;
    // Position 19 must show all four of its values; the others need 12 of 16, a wide margin for
    // 1000 draws.
    EXPECT_GE(digits[p].size(), p == 19 ? 4u : 12u) << "digit " << p;
  }
}

// A child made by fork does not hand out the ids its parent has read ahead.
TEST(Uuid, AForkedChildMakesOtherIdsThanItsParent) {
  new_v4();  // the parent has ids read ahead
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string id = new_v4();
    const bool written = write(pipe_ends[1], id.data(), id.size()) == static_cast<ssize_t>(id.size());
    // _exit keeps the child from running the remaining tests or flushing output buffers copied
    // from the parent.
    _exit(written ? 0 : 1);
  }
  // With the parent's write end closed, the read below sees end of file instead of blocking if the
  // child dies without writing.
  close(pipe_ends[1]);
  const std::string parents = new_v4();
  std::string childs(36, '\0');
  ASSERT_EQ(read(pipe_ends[0], childs.data(), childs.size()), 36);
  close(pipe_ends[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(parse(childs), childs);
  EXPECT_NE(childs, parents);
}

TEST(Uuid, NewV5IsStable) {
  // RFC 4122 DNS namespace, name "python.org": the well-known v5 vector.
  EXPECT_EQ(new_v5("6ba7b810-9dad-11d1-80b4-00c04fd430c8", "python.org"), "886313e1-3b8a-5372-9b90-0c9aee199e5d");
}

}  // namespace
}  // namespace vexul::uuid
