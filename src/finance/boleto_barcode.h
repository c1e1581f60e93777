#pragma once

// The 44-digit barcode of a bank slip or of a collection (utility) slip, checked as a payable
// stores it: its layout, its general check digit and the amount it carries. Pure.

#include <cstdint>
#include <string_view>

namespace vexul::finance {

struct BoletoAmount {
  bool carries_amount = false;
  std::int64_t amount_cents = 0;
};

// Refusals: "Código de boleto inválido" (not 44 ASCII digits), "Arrecadação não suportada",
// "Dígito de arrecadação inválido", "Dígito de boleto inválido". A code that begins with 8 is a
// collection code.
BoletoAmount check_boleto_barcode(std::string_view code);

// Weights 2, 1, 2, ... from the rightmost digit, the digits of each product added;
// (10 - S mod 10) mod 10.
int modulo10_check_digit(std::string_view digits);

enum class Modulo11 { bank, collection };

// Weights 2 to 9 repeating from the rightmost digit; R = S mod 11. Bank: 1 for R 0 or 1, else
// 11 - R. Collection: 0 for R 0 or 1, else 11 - R (so 1 for R 10).
int modulo11_check_digit(std::string_view digits, Modulo11 variant);

}  // namespace vexul::finance
