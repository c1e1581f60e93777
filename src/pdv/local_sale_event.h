#pragma once

// One local sale as it goes to the cloud: the record rebuilt from the sale's rows and its text
// form (the declared order), which a conversion's PDV operation carries as its sale payload.
// Reads only, on the caller's connection and inside the caller's transaction.

#include "support/json_read.h"
#include "support/sqlite.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vexul::offline_sales {

struct LocalSaleEventItem {
  std::string id;
  std::string product_id;
  std::string quantity;  // decimal text of the milliunits: "1.500"
  std::int64_t unit_price_cents = 0;
  std::int64_t discount_cents = 0;
  std::int64_t catalog_version = 0;
  std::string notes;
  std::string unit;
  bool price_override = false;
  bool no_stock_control = false;
  bool operator==(const LocalSaleEventItem&) const = default;
};

struct LocalSaleEventPayment {
  std::string id;
  std::string method;
  std::int64_t amount_cents = 0;
  std::int64_t tendered_cents = 0;
  bool operator==(const LocalSaleEventPayment&) const = default;
};

struct LocalSaleEvent {
  std::int64_t total_discount_cents = 0;
  std::string store;
  std::string operation;
  std::string sale;
  std::string terminal;
  std::string operator_id;
  std::string captured_at;
  std::vector<LocalSaleEventItem> items;        // by line id
  std::vector<LocalSaleEventPayment> payments;  // by payment id
  std::string notes;
  bool operator==(const LocalSaleEvent&) const = default;
};

// The text form: a zero total discount and false flags are left out.
constexpr auto json_record(std::type_identity<LocalSaleEventItem>) {
  using namespace json_read;
  using R = LocalSaleEventItem;
  return record<R>("LocalSaleEventItem", field<&R::id>("id"), field<&R::product_id>("product_id"),
                   field<&R::quantity>("quantity"), field<&R::unit_price_cents>("unit_price_cents"),
                   field<&R::discount_cents>("discount_cents"), field<&R::catalog_version>("catalog_version"),
                   field<&R::notes>("notes"), field<&R::unit>("unit"),
                   field<&R::price_override>("price_override", Presence::defaulted, Write::omit_empty),
                   field<&R::no_stock_control>("no_stock_control", Presence::defaulted, Write::omit_empty));
}

constexpr auto json_record(std::type_identity<LocalSaleEventPayment>) {
  using namespace json_read;
  using R = LocalSaleEventPayment;
  return record<R>("LocalSaleEventPayment", field<&R::id>("id"), field<&R::method>("method"),
                   field<&R::amount_cents>("amount_cents"), field<&R::tendered_cents>("tendered_cents"));
}

constexpr auto json_record(std::type_identity<LocalSaleEvent>) {
  using namespace json_read;
  using R = LocalSaleEvent;
  return record<R>(
      "LocalSaleEvent", field<&R::total_discount_cents>("total_discount_cents", Presence::defaulted, Write::omit_empty),
      field<&R::store>("store"), field<&R::operation>("operation"), field<&R::sale>("sale"),
      field<&R::terminal>("terminal"), field<&R::operator_id>("operator"), field<&R::captured_at>("captured_at"),
      field<&R::items>("items"), field<&R::payments>("payments"), field<&R::notes>("notes"));
}

// Whole units, a point and three digits: 2500 -> "2.500", 1 -> "0.001".
std::string quantity_text(std::int64_t milliunits);

// The text form, compact, members in declared order (the `sale_payload` of a conversion).
std::string local_sale_event_text(const LocalSaleEvent& event);

// The event of a sale recorded by this terminal, for the conversion that carries it: writes
// nothing and looks at no sync state. Every failure is the database's own (a sale of another
// terminal, or none, is its no-row error): sqlite::Error.
LocalSaleEvent build_local_sale_event(sqlite::Connection& db, std::string_view store, std::string_view sale);

}  // namespace vexul::offline_sales
