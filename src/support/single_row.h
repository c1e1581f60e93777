#pragma once

// The one single-row read of the program: every question that takes one answer from a database
// (a state, a name, a stored document, a flag, a count) is one statement with numbered parameters
// whose first row is read column by column, each column with one fixed kind. Modules keep their
// statements as named constants beside themselves:
//
//   inline constexpr sqlite::RowQuery<2, sqlite::Text> query_terminal_name{
//       "SELECT name FROM terminal_bindings WHERE establishment_id=?1 AND terminal_id=?2"};
//   std::string name = sqlite::read_single_row(db, query_terminal_name, store, terminal);
//   std::optional<std::string> maybe = sqlite::read_optional_row(db, query_terminal_name, store, terminal);
//
// Failures are sqlite::Error with fixed English texts, the same a caller answers unchanged:
//   no row (read_single_row only)    "Query returned no rows" (NoRows)
//   wrong number of values           "Wrong number of parameters passed to query. Got {}, needed {}"
//   a column of another class        "Invalid column type {Null|Integer|Real|Text|Blob} at index: {}, name: {}"
//   a negative count                 "Integer {} out of range at index {}"
//   text that is not UTF-8           "Conversion error from type Text at index: {}, {}"
//   a position beyond the row        "Invalid column index: {}"
// and SQLite's own message for a failure to prepare, bind or step.

#include "support/sqlite.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vexul::sqlite {

inline constexpr std::string_view no_rows_text = "Query returned no rows";

// A single-row read that found no row.
class NoRows : public Error {
 public:
  NoRows() : Error(SQLITE_DONE, std::string(no_rows_text)) {}
};

enum class ColumnKind {
  text,             // TEXT holding valid UTF-8
  text_or_null,     // TEXT, or NULL (absent)
  integer,          // INTEGER, signed 64-bit
  integer_or_null,  // INTEGER, or NULL (absent)
  count,            // INTEGER not below 0
  flag,             // INTEGER, true when not 0
};

// The kinds as types, so that a named statement carries the C++ type of its answer.
struct Text {
  static constexpr ColumnKind kind = ColumnKind::text;
  using Value = std::string;
};
struct TextOrNull {
  static constexpr ColumnKind kind = ColumnKind::text_or_null;
  using Value = std::optional<std::string>;
};
struct Integer {
  static constexpr ColumnKind kind = ColumnKind::integer;
  using Value = std::int64_t;
};
struct IntegerOrNull {
  static constexpr ColumnKind kind = ColumnKind::integer_or_null;
  using Value = std::optional<std::int64_t>;
};
struct Count {
  static constexpr ColumnKind kind = ColumnKind::count;
  using Value = std::uint64_t;
};
struct Flag {
  static constexpr ColumnKind kind = ColumnKind::flag;
  using Value = bool;
};

using Parameter = std::variant<std::int64_t, std::string_view>;
using ColumnValue = std::variant<std::string, std::optional<std::string>, std::int64_t, std::optional<std::int64_t>,
                                 std::uint64_t, bool>;

// The routine on a prepared statement: checks the number of values against the statement's
// parameters before binding any, binds them to ?1, ?2, ..., steps once and reads the columns of
// the first row by their kinds. Absent when the statement yields no row. The statement is reset
// whatever the outcome and stays prepared for the next read; rows after the first are never read.
std::optional<std::vector<ColumnValue>> query_single_row(Statement& statement, std::span<const Parameter> parameters,
                                                         std::span<const ColumnKind> columns);

// The columns of the row a statement stands on, read by their kinds with the routine's failures:
// the row readers of multi-row queries read each row with it.
std::vector<ColumnValue> read_current_row(const Statement& statement, std::span<const ColumnKind> columns);

// One column of that row, read by its kind with the same failures.
ColumnValue read_column(const Statement& statement, int index, ColumnKind kind);

// A TEXT column holding valid UTF-8, with the failures of the text kind, read in place instead of
// copied: for rows most of which are only looked at. The text stays valid until the statement steps
// or is reset.
std::string_view read_text_in_place(const Statement& statement, int index);

// The row of a statement that yields at most a few: its columns when it yields exactly one row,
// absent when it yields none, and `more` set (absent answered) when a second row follows, in which
// case no column of either row is checked. For a cheap unsorted list of candidates read before
// the ordered statement that would sort them. The statement is reset whatever the outcome.
std::optional<std::vector<ColumnValue>> query_lone_row(Statement& statement, std::span<const Parameter> parameters,
                                                       std::span<const ColumnKind> columns, bool& more);

// The first row of a statement run to its end, every row stepped: a failure of a later row is the
// answer, as in an ordered statement that must see every row before it answers one, and only then
// a failure to read the first row's columns. Absent for no row. The statement is reset.
std::optional<std::vector<ColumnValue>> query_first_of_all_rows(Statement& statement,
                                                                std::span<const Parameter> parameters,
                                                                std::span<const ColumnKind> columns);

// The same on the statement text, prepared for this one read and finalized after it.
std::optional<std::vector<ColumnValue>> query_single_row(Connection& db, std::string_view sql,
                                                         std::span<const Parameter> parameters,
                                                         std::span<const ColumnKind> columns);

// A named statement: its text, how many values it binds and the kinds of the columns it reads.
template <std::size_t Parameters, class... Columns>
struct RowQuery {
  static_assert(sizeof...(Columns) > 0, "a single-row read reads at least one column");
  std::string_view sql;
  static constexpr std::size_t parameters = Parameters;
  static constexpr std::array<ColumnKind, sizeof...(Columns)> columns = {Columns::kind...};
  using Answer =
      std::conditional_t<sizeof...(Columns) == 1, typename std::tuple_element_t<0, std::tuple<Columns...>>::Value,
                         std::tuple<typename Columns::Value...>>;
};

namespace detail {

inline Parameter to_parameter(std::string_view text) { return text; }
inline Parameter to_parameter(const std::string& text) { return std::string_view(text); }
inline Parameter to_parameter(const char* text) { return std::string_view(text); }
template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) Parameter to_parameter(I value) {
  return static_cast<std::int64_t>(value);
}

template <class Query, std::size_t... I>
typename Query::Answer to_answer(std::vector<ColumnValue>& values, std::index_sequence<I...>) {
  if constexpr (sizeof...(I) == 1) {
    return std::get<typename Query::Answer>(std::move(values[0]));
  } else {
    return typename Query::Answer{std::get<std::tuple_element_t<I, typename Query::Answer>>(std::move(values[I]))...};
  }
}

template <class Query, class... Args>
std::optional<typename Query::Answer> read(Connection& db, const Query& query, const Args&... args) {
  static_assert(sizeof...(Args) == Query::parameters, "one value per parameter of the statement");
  const std::array<Parameter, sizeof...(Args)> parameters = {to_parameter(args)...};
  auto values = query_single_row(db, query.sql, parameters, Query::columns);
  if (!values) return std::nullopt;
  return to_answer<Query>(*values, std::make_index_sequence<Query::columns.size()>{});
}

}  // namespace detail

// The first row's answer; NoRows when the statement yields none.
template <class Query, class... Args>
typename Query::Answer read_single_row(Connection& db, const Query& query, const Args&... args) {
  auto answer = detail::read(db, query, args...);
  if (!answer) throw NoRows();
  return std::move(*answer);
}

// The first row's answer, or absent when the statement yields none.
template <class Query, class... Args>
std::optional<typename Query::Answer> read_optional_row(Connection& db, const Query& query, const Args&... args) {
  return detail::read(db, query, args...);
}

// The answer of a statement's lone row (query_lone_row): `answer` absent for no row, and `more`
// set instead of an answer when the statement yields two rows or more.
template <class Answer>
struct LoneRow {
  std::optional<Answer> answer;
  bool more = false;
};

template <class Query, class... Args>
LoneRow<typename Query::Answer> read_lone_row(Connection& db, const Query& query, const Args&... args) {
  static_assert(sizeof...(Args) == Query::parameters, "one value per parameter of the statement");
  const std::array<Parameter, sizeof...(Args)> parameters = {detail::to_parameter(args)...};
  auto statement = db.prepare(query.sql);
  LoneRow<typename Query::Answer> row;
  auto values = query_lone_row(statement, parameters, Query::columns, row.more);
  if (values) row.answer = detail::to_answer<Query>(*values, std::make_index_sequence<Query::columns.size()>{});
  return row;
}

// The first row's answer of a statement run to its end (query_first_of_all_rows), absent for none.
template <class Query, class... Args>
std::optional<typename Query::Answer> read_first_of_all_rows(Connection& db, const Query& query, const Args&... args) {
  static_assert(sizeof...(Args) == Query::parameters, "one value per parameter of the statement");
  const std::array<Parameter, sizeof...(Args)> parameters = {detail::to_parameter(args)...};
  auto statement = db.prepare(query.sql);
  auto values = query_first_of_all_rows(statement, parameters, Query::columns);
  if (!values) return std::nullopt;
  return detail::to_answer<Query>(*values, std::make_index_sequence<Query::columns.size()>{});
}

// A named statement prepared once for many reads (one per row of a page), reset after each.
template <class Query>
class PreparedRow {
 public:
  PreparedRow(Connection& db, const Query& query) : statement_(db.prepare(query.sql)) {}

  template <class... Args>
  std::optional<typename Query::Answer> optional(const Args&... args) {
    static_assert(sizeof...(Args) == Query::parameters, "one value per parameter of the statement");
    const std::array<Parameter, sizeof...(Args)> parameters = {detail::to_parameter(args)...};
    auto values = query_single_row(statement_, parameters, Query::columns);
    if (!values) return std::nullopt;
    return detail::to_answer<Query>(*values, std::make_index_sequence<Query::columns.size()>{});
  }
  template <class... Args>
  typename Query::Answer single(const Args&... args) {
    auto answer = optional(args...);
    if (!answer) throw NoRows();
    return std::move(*answer);
  }

 private:
  Statement statement_;
};

}  // namespace vexul::sqlite
