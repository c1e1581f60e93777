#include "desktop_engine/row_mappers.h"

#include "desktop_engine/sale_json.h"
#include "support/single_row.h"

#include <array>

namespace vexul::row_mappers {

namespace {

using nlohmann::json;
using sqlite::ColumnKind;
using sqlite::ColumnValue;

constexpr ColumnKind T = ColumnKind::text;
constexpr ColumnKind N = ColumnKind::text_or_null;
constexpr ColumnKind I = ColumnKind::integer;
constexpr ColumnKind B = ColumnKind::flag;

template <std::size_t Size>
std::vector<ColumnValue> read(const sqlite::Statement& row, const std::array<ColumnKind, Size>& kinds) {
  return sqlite::read_current_row(row, kinds);
}

std::string& text(std::vector<ColumnValue>& values, std::size_t i) { return std::get<std::string>(values[i]); }
std::optional<std::string>& text_or_null(std::vector<ColumnValue>& values, std::size_t i) {
  return std::get<std::optional<std::string>>(values[i]);
}
std::int64_t integer(const std::vector<ColumnValue>& values, std::size_t i) {
  return std::get<std::int64_t>(values[i]);
}

}  // namespace

json import_job_row(const sqlite::Statement& row) {
  static constexpr std::array kinds = {T, T, T, T};
  auto values = read(row, kinds);
  json plan = json::parse(text(values, 1), nullptr, /*allow_exceptions=*/false);
  if (plan.is_discarded()) plan = nullptr;
  return {{"id", std::move(text(values, 0))},
          {"plan", std::move(plan)},
          {"backup", std::move(text(values, 2))},
          {"date", std::move(text(values, 3))}};
}

std::string order_entity_id_row(const sqlite::Statement& row) {
  static constexpr std::array kinds = {T};
  auto values = read(row, kinds);
  return std::move(text(values, 0));
}

std::string sale_entity_id_row(const sqlite::Statement& row) { return order_entity_id_row(row); }

const std::array<sqlite::ColumnKind, 9> sale_product_columns = {T, T, T, N, T, I, I, T, B};

engine_records::SaleProductRow sale_product_row(const sqlite::Statement& row) {
  return sale_product_from(sqlite::read_current_row(row, sale_product_columns));
}

engine_records::SaleProductRow sale_product_from(std::vector<ColumnValue> values) {
  engine_records::SaleProductRow product;
  product.id = std::move(text(values, 0));
  product.name = std::move(text(values, 1));
  product.internal_code = std::move(text(values, 2));
  product.barcode = std::move(text_or_null(values, 3));
  product.unit = std::move(text(values, 4));
  product.price_cents = integer(values, 5);
  product.available_milliunits = integer(values, 6);
  product.storage_location = std::move(text(values, 7));
  product.no_stock_control = std::get<bool>(values[8]);
  return product;
}

json local_sale_item_row(const sqlite::Statement& row) {
  static constexpr std::array kinds = {T, T, I, I, I, T, N, T};
  auto values = read(row, kinds);
  return sale_json::local_sale_item_view(std::move(text(values, 0)), std::move(text(values, 1)), integer(values, 2),
                                         integer(values, 3), integer(values, 4), std::move(text(values, 5)),
                                         std::move(text_or_null(values, 6)), std::move(text(values, 7)));
}

json local_payment_row(const sqlite::Statement& row) {
  static constexpr std::array kinds = {T, I, I};
  auto values = read(row, kinds);
  return sale_json::sale_payment_view(text(values, 0), integer(values, 1), integer(values, 2));
}

engine_records::RetryCandidate retry_candidate_row(const sqlite::Statement& row) {
  static constexpr std::array kinds = {T, T, T, I};
  auto values = read(row, kinds);
  return {std::move(text(values, 0)), std::move(text(values, 1)), std::move(text(values, 2)), integer(values, 3)};
}

json audit_entry_row(const sqlite::Statement& row) {
  static constexpr std::array kinds = {T, T, T, T, T, T, T, N};
  auto values = read(row, kinds);
  auto error = std::move(text_or_null(values, 7));
  return {{"operation", std::move(text(values, 0))}, {"operator", std::move(text(values, 1))},
          {"at", std::move(text(values, 2))},        {"action", std::move(text(values, 3))},
          {"before", std::move(text(values, 4))},    {"after", std::move(text(values, 5))},
          {"state", std::move(text(values, 6))},     {"error", error ? json(std::move(*error)) : json(nullptr)}};
}

}  // namespace vexul::row_mappers
