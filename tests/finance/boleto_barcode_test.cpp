// The 44-digit slip codes a payable may carry: both layouts, their check digits and the amount
// each carries. The valid codes were computed apart from the code under test.

#include "finance/boleto_barcode.h"

#include "access/access_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace vexul::boleto_barcode_test {
namespace {

using finance::check_boleto_barcode;
using testing::failure_of;

std::string zeros(std::size_t n) { return std::string(n, '0'); }

TEST(BoletoBarcode, CodesThatPassAndTheAmountTheyCarry) {
  const struct {
    const char* name;
    std::string code;
    bool carries;
    std::int64_t amount;
  } cases[] = {
      {"bank slip",
       "12396"
       "1000"
       "0000012345" +
           zeros(25),
       true, 12'345},
      {"bank slip without amount",
       "12395"
       "1000"
       "0000000000" +
           zeros(25),
       false, 0},
      {"collection modulo 10",
       "8267"
       "00000012345" +
           zeros(29),
       true, 12'345},
      {"collection modulo 11",
       "8387"
       "00000012345" +
           zeros(29),
       true, 12'345},
      {"collection reference, modulo 10",
       "8275"
       "00000012345" +
           zeros(29),
       false, 0},
      {"collection reference, modulo 11",
       "8395"
       "00000012345" +
           zeros(29),
       false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = check_boleto_barcode(c.code);
    EXPECT_EQ(read.carries_amount, c.carries);
    EXPECT_EQ(read.amount_cents, c.amount);
  }
  // A collection value of zero carries no amount even with identifier 6.
  EXPECT_FALSE(check_boleto_barcode("8268" + zeros(40)).carries_amount);
}

TEST(BoletoBarcode, RefusalsInTheirOrder) {
  const std::string bank =
      "12396"
      "1000"
      "0000012345" +
      zeros(25);
  const struct {
    const char* name;
    std::string code;
    const char* message;
  } cases[] = {
      {"43 digits", bank.substr(1), "Código de boleto inválido"},
      {"45 digits", bank + "0", "Código de boleto inválido"},
      {"a space", bank.substr(0, 43) + " ", "Código de boleto inválido"},
      {"a dot", "1239." + bank.substr(5), "Código de boleto inválido"},
      {"the typed line", "12390000010000000000000000000000610000000012345", "Código de boleto inválido"},
      {"another check digit", "12397" + bank.substr(5), "Dígito de boleto inválido"},
      {"currency 0 with its own check digit",
       "12301"
       "1000"
       "0000012345" +
           zeros(25),
       "Dígito de boleto inválido"},
      {"segment 8", "8867" + zeros(40), "Arrecadação não suportada"},
      {"segment 0", "8067" + zeros(40), "Arrecadação não suportada"},
      {"value identifier 5", "8257" + zeros(40), "Arrecadação não suportada"},
      {"collection check digit",
       "8268"
       "00000012345" +
           zeros(29),
       "Dígito de arrecadação inválido"},
      // A valid bank slip by its 4th and 5th digits, read as the collection code it begins as.
      {"8 first is always a collection", "81694" + zeros(39), "Dígito de arrecadação inválido"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure_of([&] { check_boleto_barcode(c.code); }), c.message);
  }
}

TEST(BoletoBarcode, CheckDigits) {
  // Modulo 10: 14 adds 1 + 4. Modulo 11 bank never yields 0; collection yields 1 for R = 10.
  EXPECT_EQ(finance::modulo10_check_digit("7"), 5);  // 7 x 2 = 14 adds 5
  EXPECT_EQ(finance::modulo10_check_digit("0"), 0);
  EXPECT_EQ(finance::modulo11_check_digit("0", finance::Modulo11::bank), 1);
  EXPECT_EQ(finance::modulo11_check_digit("0", finance::Modulo11::collection), 0);
  EXPECT_EQ(finance::modulo11_check_digit("5", finance::Modulo11::bank), 1);        // R = 10 -> 11 - 10
  EXPECT_EQ(finance::modulo11_check_digit("5", finance::Modulo11::collection), 1);  // R = 10
  EXPECT_EQ(finance::modulo11_check_digit("1", finance::Modulo11::bank), 9);        // R = 2
}

}  // namespace
}  // namespace vexul::boleto_barcode_test
