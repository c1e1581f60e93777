// The identity reviews of this computer: rows of primary_identity_reviews, which exists only once
// a review was recorded and whose rows can never change. Readers take a missing table for no
// review and never create it.

#include "readiness/readiness_checks.h"
#include "support/single_row.h"

namespace vexul::primary_choice {

namespace {

using nlohmann::json;

// Asks the schema table, which is present in every SQLite database, so this query works before the
// first review too.
inline constexpr sqlite::RowQuery<0, sqlite::Flag> query_review_table_exists{
    "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='primary_identity_reviews')"};
inline constexpr sqlite::RowQuery<1, sqlite::Flag> query_reviews_exist{
    "SELECT EXISTS(SELECT 1 FROM primary_identity_reviews WHERE establishment_id=?1)"};
// The order is fixed by both ids so that the same reviews come back in the same sequence, which a
// digest over them depends on.
constexpr std::string_view list_reviews_sql =
    "SELECT operation,terminal_id,actor_id,event_sha256,authority_sha256,review_operation,snapshot_before,decision,"
    "reviewed_at FROM primary_identity_reviews WHERE establishment_id=?1 ORDER BY operation,review_operation";

}  // namespace

bool identity_review_table_exists(sqlite::Connection& db) {
  return proof_reads([&] { return sqlite::read_single_row(db, query_review_table_exists); });
}

std::vector<json> list_identity_reviews(sqlite::Connection& db, std::string_view store) {
  // Must come before the prepare below: SQLite refuses to prepare a statement on a missing table,
  // and that would read as a failure instead of no reviews.
  if (!identity_review_table_exists(db)) return {};
  return proof_reads([&] {
    using K = sqlite::ColumnKind;
    static constexpr std::array columns = {K::text, K::text, K::text, K::text,   K::text,
                                           K::text, K::text, K::text, K::integer};
    // One name for each of the first eight columns, in SELECT order; terminal_id and actor_id
    // become "terminal" and "actor". A new text column has to be added to the SQL, to columns and
    // here at the same position.
    static constexpr std::array<std::string_view, 8> names = {"operation",       "terminal",         "actor",
                                                              "event_sha256",    "authority_sha256", "review_operation",
                                                              "snapshot_before", "decision"};
    auto statement = db.prepare(list_reviews_sql);
    statement.bind(1, store);
    std::vector<json> reviews;
    while (statement.step()) {
      auto row = sqlite::read_current_row(statement, columns);
      json review = json::object();
      for (std::size_t i = 0; i < names.size(); ++i) review[std::string(names[i])] = std::get<std::string>(row[i]);
      // Index 8 is the ninth column and the only integer one, so it stays outside the loop over
      // the text names.
      review["reviewed_at"] = std::get<std::int64_t>(row[8]);
      reviews.push_back(std::move(review));
    }
    return reviews;
  });
}

bool identity_reviews_exist(sqlite::Connection& db, std::string_view store) {
  // The same guard as in list_identity_reviews, needed because query_reviews_exist names the table
  // directly.
  if (!identity_review_table_exists(db)) return false;
  return proof_reads([&] { return sqlite::read_single_row(db, query_reviews_exist, store); });
}

}  // namespace vexul::primary_choice
