/*
 * Validates the shape of a barcode, then takes the collection or the bank branch; each recomputes
 * the check digit over the other 43 digits before it reads the amount. The digit helpers subtract
 * '0' without testing, so the shape check has to come first.
 */
#include "finance/boleto_barcode.h"

#include "support/failure.h"

#include <string>

namespace vexul::finance {

namespace {

// Has no overflow check: the callers pass 10 or 11 digits, which fit in 64 bits.
std::int64_t decimal(std::string_view digits) {
  std::int64_t value = 0;
  for (const char c : digits) value = value * 10 + (c - '0');
  return value;
}

}  // namespace

int modulo10_check_digit(std::string_view digits) {
  int sum = 0;
  int weight = 2;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    const int product = (*it - '0') * weight;
    // A product is at most 18, so tens plus units suffice: 9 * 2 = 18 adds 1 + 8 = 9.
    sum += product / 10 + product % 10;
    weight = weight == 2 ? 1 : 2;
  }
  // The outer modulo turns 10 into 0. For "261" the sum is 2 + 6 + 4 = 12, giving 8.
  return (10 - sum % 10) % 10;
}

int modulo11_check_digit(std::string_view digits, Modulo11 variant) {
  int sum = 0;
  int weight = 2;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    sum += (*it - '0') * weight;
    weight = weight == 9 ? 2 : weight + 1;
  }
  const int r = sum % 11;
  // For 0 or 1 the subtraction below would give 11 or 10, which is no single digit.
  if (r < 2) return variant == Modulo11::bank ? 1 : 0;
  return 11 - r;
}

BoletoAmount check_boleto_barcode(std::string_view code) {
  bool digits = code.size() == 44;
  for (const char c : code) digits = digits && c >= '0' && c <= '9';
  if (!digits) throw Failure("Código de boleto inválido");

  if (code[0] == '8') {
    const char value_id = code[2];
    const char segment = code[1];
    if (value_id < '6' || segment == '0' || segment == '8') throw Failure("Arrecadação não suportada");
    // Index 3 is the check digit itself, so it is cut out before the calculation.
    const std::string checked = std::string(code.substr(0, 3)) + std::string(code.substr(4));
    const int digit = value_id == '6' || value_id == '7' ? modulo10_check_digit(checked)
                                                         : modulo11_check_digit(checked, Modulo11::collection);
    if (digit != code[3] - '0') throw Failure("Dígito de arrecadação inválido");
    // With 7 or 9 the field holds a reference, not an amount.
    const std::int64_t amount = decimal(code.substr(4, 11));
    const bool carries = (value_id == '6' || value_id == '8') && amount > 0;
    return {carries, carries ? amount : 0};
  }

  if (code[3] != '9') throw Failure("Dígito de boleto inválido");
  const std::string checked = std::string(code.substr(0, 4)) + std::string(code.substr(5));
  if (modulo11_check_digit(checked, Modulo11::bank) != code[4] - '0') throw Failure("Dígito de boleto inválido");
  // Digits 6 to 9, the due-date factor, are not examined.
  const std::int64_t amount = decimal(code.substr(9, 10));
  // Ten digits such as "0000012345" give 12345 cents; all zeros means the slip carries no amount.
  return {amount != 0, amount};
}

}  // namespace vexul::finance
