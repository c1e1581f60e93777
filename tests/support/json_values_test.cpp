/*
 * Checks a JSON comparison that tells number types apart, and 64-bit arithmetic that reports
 * overflow, mostly through tables of inputs and expected answers. The comparison tables hold texts
 * parsed by nlohmann, so 2 and 2.0 arrive as different types. The arithmetic results are optional,
 * empty where the result does not fit.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "support/json_equal.h"
#include "support/json_numbers.h"

namespace vexul {
namespace {

using Json = nlohmann::json;

TEST(JsonEqual, TypeStrictNumbers) {
  // -1 and 18446744073709551615 have the same 64 bits, so a cast between signed and unsigned would
  // call them equal. 0 and -0 are the same here because Json::parse makes both the integer 0.
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {"2", "2.0", false},
      {"2.0", "2.0", true},
      {"[1,{\"a\":2}]", "[1,{\"a\":2.0}]", false},
      {"{\"a\":1,\"b\":[true,null]}", "{\"b\":[true,null],\"a\":1}", true},
      {"{\"a\":1}", "{\"b\":1}", false},
      {"{\"a\":1}", "{\"a\":1,\"b\":1}", false},
      {"[1,2]", "[1,2,3]", false},
      {"\"x\"", "\"x\"", true},
      {"null", "false", false},
      {"-1", "18446744073709551615", false},
      {"0", "-0", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(json_equal::same_json(Json::parse(c.a), Json::parse(c.b)), c.same) << c.a << " " << c.b;
  // A value built in code holds a signed integer; the same number parsed is unsigned.
  EXPECT_TRUE(json_equal::same_json(Json(std::int64_t{2}), Json::parse("2")));
  // At this depth a comparison that recursed once per level could exhaust the stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_TRUE(json_equal::same_json(Json::parse(deep), Json::parse(deep)));
}

TEST(JsonEqual, AMissingMemberCanCountAsNull) {
  // The allowance works in both directions and inside nested objects and arrays, but false is
  // still not null and 1 is still not 1.0.
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {"{\"a\":1,\"b\":null}", "{\"a\":1}", true},  {"{\"a\":1}", "{\"a\":1,\"b\":null}", true},
      {"{\"x\":{\"b\":null}}", "{\"x\":{}}", true}, {"{\"a\":1}", "{\"a\":1,\"b\":false}", false},
      {"{\"a\":1}", "{\"a\":1.0}", false},          {"[{\"b\":null}]", "[{}]", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_equal::same_json(Json::parse(c.a), Json::parse(c.b), json_equal::Missing::counts_as_null), c.same)
        << c.a << " " << c.b;
    // The two texts differ in each row, so the strict comparison is expected to say false
    // throughout.
    EXPECT_EQ(json_equal::same_json(Json::parse(c.a), Json::parse(c.b)), c.a == c.b) << "strict: " << c.a << " " << c.b;
  }
}

TEST(JsonNumbers, CheckedArithmetic) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(json_numbers::checked_add(max, 1), std::nullopt);
  EXPECT_EQ(json_numbers::checked_sub(min, 1), std::nullopt);
  // max / 2 + 1 is 2^62, and doubled it is 2^63, one more than max.
  EXPECT_EQ(json_numbers::checked_mul(max / 2 + 1, 2), std::nullopt);
  EXPECT_EQ(json_numbers::checked_mul(-3, 4), -12);
  // The result is (quantity * price + 500) / 1000, cut toward zero: 1500 x 333 gives 500000 / 1000
  // = 500, and -1500 x 333 gives -499000 / 1000 = -499. For min x -1000 the result would be 2^63,
  // one past max, so there is none.
  struct Case {
    std::int64_t quantity, price;
    std::optional<std::int64_t> result;
  } cases[] = {
      {1000, 250, 250},           {1, 1, 0},
      {1500, 333, 500},                                  // 499.5 rounds half up
      {-1500, 333, -499},                                // the division truncates toward zero
      {max, 1000, max},                                  // exact although the product leaves 64 bits
      {max, 1001, std::nullopt},  {min, 1000, min + 1},  // (min*1000 + 500) / 1000 truncates toward zero
      {min, -1000, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_numbers::milliunits_times_cents(c.quantity, c.price), c.result) << c.quantity << " x " << c.price;
  }
}

}  // namespace
}  // namespace vexul
