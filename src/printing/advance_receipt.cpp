/*
 * Turns one stored advance event into the printed lines of its receipt: the event is read by store
 * and operation, parsed, checked for its kind, and its fields are formatted and wrapped. The small
 * readers give an empty string or no value for a member that is missing or of another type, so a
 * gap in the event prints as blank or zero instead of stopping the receipt. Amounts stay whole
 * cents from the JSON to the text, so no rounding enters.
 */
#include "printing/advance_receipt.h"

#include "advances/advance_queries.h"
#include "printing/thermal_layout.h"
#include "support/failure.h"
#include "support/single_row.h"
#include "support/text.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>

namespace vexul::advance_receipt {

using nlohmann::json;

namespace {

std::string text_of(const json& object, std::string_view key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Reals such as 12.0 count as absent. The unsigned test has to come first, because
// is_number_integer is also true for unsigned values and get<std::int64_t> would convert them
// without a range check.
std::optional<std::int64_t> integer_of(const json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  if (found->is_number_unsigned()) {
    const auto wide = found->get<std::uint64_t>();
    if (wide > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(wide);
  }
  if (found->is_number_integer()) return found->get<std::int64_t>();
  return std::nullopt;
}

// Works in 128 bits, for which std::to_string has no overload. The do-while makes zero come out as
// "0", not as an empty string.
std::string decimal(unsigned __int128 value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  return digits;
}

// Anything unlisted takes the last wording, including the null json passed when the event has no
// method.
std::string payment_word(const json& method) {
  if (method == "cash") return "DINHEIRO";
  if (method == "debit") return "DEBITO";
  if (method == "credit") return "CREDITO";
  if (method == "pix") return "PIX";
  return "CREDITO DO CLIENTE";
}

}  // namespace

std::string receipt_money(__int128 cents) {
  const bool negative = cents < 0;
  // Adding 1 before negating keeps the most negative value from overflowing. For -1234: -(-1233) +
  // 1 = 1234, which splits into 12 and 34 and prints "R$ -12,34".
  const unsigned __int128 magnitude =
      negative ? static_cast<unsigned __int128>(-(cents + 1)) + 1 : static_cast<unsigned __int128>(cents);
  const auto rest = static_cast<int>(magnitude % 100);
  return std::string("R$ ") + (negative ? "-" : "") + decimal(magnitude / 100) + "," + (rest < 10 ? "0" : "") +
         std::to_string(rest);
}

std::vector<std::string> order_advance_receipt_lines(sqlite::Connection& db, std::string_view store,
                                                     std::string_view operation) {
  const std::string stored = sqlite::read_single_row(db, order_advances::queries::event_document, store, operation);
  const json event = json::parse(stored, nullptr, /*allow_exceptions=*/false);
  if (event.is_discarded()) throw Failure("Comprovante inválido");
  const json none = json::object();
  // Valid JSON that is not an object is read as an empty one, so it is refused by the kind check
  // below.
  const json& fields = event.is_object() ? event : none;
  const std::string kind = text_of(fields, "kind");
  if (kind != "receive" && kind != "credit_use") throw Failure("Selecione um recebimento para imprimir");
  const bool credit = kind == "credit_use";
  const auto document_it = fields.find("document");
  const json& document = document_it != fields.end() && document_it->is_object() ? *document_it : none;

  const auto store_name = fields.find("store_name");
  const auto number = integer_of(fields, "order_number");
  const std::int64_t total = integer_of(fields, "order_total_cents").value_or(0);
  const std::int64_t accumulated = integer_of(fields, "accumulated_cents").value_or(0);
  // Widened first, since the difference of two 64-bit values may not fit in 64 bits. A total of
  // 50000 with 20000 accumulated leaves 30000, "R$ 300,00"; a negative balance prints as zero.
  const __int128 left = static_cast<__int128>(total) - accumulated;
  const auto method = document.find("method");

  const std::vector<std::string> lines = {
      store_name != fields.end() && store_name->is_string() ? store_name->get<std::string>() : "VEXUL",
      credit ? "COMPROVANTE DE USO DE CREDITO" : "COMPROVANTE DE SINAL",
      "NAO E DOCUMENTO FISCAL",
      "Pedido: " +
          (number ? std::to_string(*number) : std::string(text::first_characters(text_of(fields, "order"), 8))),
      "Data: " + text_of(fields, "captured_at"),
      "Cliente: " + text_of(fields, "customer"),
      "Moto: " + text_of(fields, "motorcycle"),
      "Total do pedido: " + receipt_money(total),
      std::string(credit ? "Credito aplicado" : "Sinal recebido") + ": " +
          receipt_money(integer_of(document, "amount_cents").value_or(0)),
      "Forma: " + payment_word(method != document.end() ? *method : json()),
      "Acumulado: " + receipt_money(accumulated),
      "Saldo restante: " + receipt_money(left < 1 ? 0 : left),
      "Comprovante: " + std::string(operation),
  };
  return thermal_layout::wrap_receipt_lines(lines, 48);
}

}  // namespace vexul::advance_receipt
