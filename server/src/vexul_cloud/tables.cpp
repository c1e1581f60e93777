/*
 * Turns PostgREST-style query strings and JSON bodies into SQL and wraps the single result row in
 * an Answer. Reading and inserting both check the profile headers, then run a lambda through
 * as_caller that loads the table's columns from the catalogue and tests requested names against
 * them before any SQL text is built. Identifiers enter that text quoted, and values travel as
 * numbered parameters. Helpers that can fail fill an Answer and return nullopt, which the lambda
 * passes on at once. Test is_served_table before insert_rows, which looks the table up with at().
 */
#include "vexul_cloud/tables.h"

#include <map>
#include <set>

namespace vexul::cloud_server {

namespace {

// The tables the interface reads and writes directly, and whether it may insert into them.
const std::map<std::string, bool>& served_tables() {
  // A table mapped to false can be read but is answered 405 by insert_rows.
  static const std::map<std::string, bool> tables = {{"user_roles", false}, {"establishments", true}};
  return tables;
}

// Column name to its type, from the catalogue.
std::map<std::string, std::string> table_columns(Connection& db, const std::string& table) {
  // System columns such as ctid have attnum below 1, and dropped columns keep a catalogue row, so
  // both are filtered out. format_type yields a name usable in a cast, such as "character
  // varying(20)", and read_table pastes it behind the filter parameters.
  auto rows = db.exec(
      "select a.attname, format_type(a.atttypid, a.atttypmod) from pg_attribute a"
      " where a.attrelid = ('public.' || quote_ident($1))::regclass and a.attnum > 0 and not a.attisdropped",
      {table});
  std::map<std::string, std::string> columns;
  for (int i = 0; i < rows.size(); ++i) columns[rows.text(i, 0)] = rows.text(i, 1);
  return columns;
}

// Searches for a substring, so the media type may stand in a list or carry parameters. Without an
// Accept header the answer is an array.
bool wants_object(const Request& request) {
  const auto accept = request.header("Accept");
  return accept && accept->find("application/vnd.pgrst.object+json") != std::string::npos;
}

// Accept-Profile / Content-Profile: only the schema public is served.
std::optional<Answer> profile_refusal(const Request& request) {
  for (const char* name : {"Accept-Profile", "Content-Profile"}) {
    auto value = request.header(name);
    if (value && *value != "public") {
      return postgrest_error(406, "PGRST106", "The schema must be one of the following: public");
    }
  }
  return std::nullopt;
}

// 42703 is PostgreSQL's own code for an undefined column, used here although the name is refused
// before any query runs.
Answer column_missing(const std::string& table, const std::string& column) {
  return postgrest_error(400, "42703", "column " + table + "." + column + " does not exist");
}

// Empty parts are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty part. The
// result therefore has at least one element, which order_clause relies on when it reads parts[0].
std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    auto at = text.find(by, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return parts;
}

// `rows` is the count the database reported for `array_text`. Zero rows or two are refused with
// 406, so at(0) is reached only when there is exactly one element.
Answer single_object(const std::string& array_text, int rows, int status) {
  if (rows != 1) {
    return postgrest_error(406, "PGRST116", "JSON object requested, multiple (or no) rows returned",
                           "The result contains " + std::to_string(rows) + " rows");
  }
  auto rows_json = json::parse(array_text);
  Answer answer = Answer::of_json(rows_json.at(0), status);
  answer.content_type = "application/vnd.pgrst.object+json; charset=utf-8";
  return answer;
}

// The select list of `select=`: "*" or column names of the table.
std::optional<std::string> select_list(const std::optional<std::string>& select,
                                       const std::map<std::string, std::string>& columns, const std::string& table,
                                       Answer& refusal) {
  if (!select || *select == "*" || select->empty()) return std::string("*");
  std::string list;
  for (const auto& name : split(*select, ',')) {
    // The whole item between two commas must be a column name, so an alias, a cast or a space
    // beside the comma is refused as a missing column.
    if (!columns.count(name)) {
      refusal = column_missing(table, name);
      return std::nullopt;
    }
    list += (list.empty() ? "" : ", ") + quote_identifier(name);
  }
  return list;
}

// `order=a.desc,b.asc.nullslast`: columns of the table, each with an optional direction and an
// optional place for nulls, as the client library writes them.
std::optional<std::string> order_clause(const std::string& value, const std::map<std::string, std::string>& columns,
                                        const std::string& table, Answer& refusal) {
  std::string clause;
  for (const auto& item : split(value, ',')) {
    const auto parts = split(item, '.');
    const std::string& column = parts[0];
    std::string direction, nulls;
    // An empty column name fails here, which also covers an empty `order=`. Three parts is the
    // longest form: column, direction, nulls.
    bool parsed = !column.empty() && parts.size() <= 3;
    for (std::size_t i = 1; parsed && i < parts.size(); ++i) {
      // The direction must precede the place for nulls and neither may repeat: "a.desc.nullslast"
      // parses, "a.nullslast.desc" does not.
      if ((parts[i] == "asc" || parts[i] == "desc") && direction.empty() && nulls.empty()) {
        direction = parts[i];
      } else if ((parts[i] == "nullsfirst" || parts[i] == "nullslast") && nulls.empty()) {
        nulls = parts[i] == "nullsfirst" ? " nulls first" : " nulls last";
      } else {
        parsed = false;
      }
    }
    // These characters belong to JSON paths, embedded resources and casts, so "data->>x" is
    // reported as an unserved form of ordering and not as a missing column.
    if (!parsed || column.find_first_of("->()*:") != std::string::npos) {
      refusal = postgrest_error(400, "PGRST100", "\"failed to parse order (" + value + ")\"",
                                "Only ordering by columns of the table, asc or desc, nullsfirst or nullslast, "
                                "is served");
      return std::nullopt;
    }
    if (!columns.count(column)) {
      refusal = column_missing(table, column);
      return std::nullopt;
    }
    // With no direction given, asc is written out. "a.desc,b.asc.nullslast" becomes order by a
    // desc, b asc nulls last, with both names quoted.
    clause += (clause.empty() ? " order by " : ", ") + quote_identifier(column) +
              (direction == "desc" ? " desc" : " asc") + nulls;
  }
  return clause;
}

// `Prefer: count=exact` (or planned, or estimated: this server counts exactly for each).
bool wants_count(const Request& request) {
  const auto prefer = request.header("Prefer");
  if (!prefer) return false;
  for (const char* form : {"count=exact", "count=planned", "count=estimated"}) {
    if (prefer->find(form) != std::string::npos) return true;
  }
  return false;
}

// PostgREST's range of an answer: `first-last/total`, `*` for no rows or an unknown total.
Answer with_range(Answer answer, long first, int rows, std::optional<long> total) {
  // Offset 20 with 10 rows of 57 gives 20-29/57. With no rows `last` falls below `first`, but then
  // `some` is false and "*" is written.
  const long last = first + rows - 1;
  const bool some = rows > 0 && (!total || *total != 0);
  answer.headers.emplace_back("Content-Range", (some ? std::to_string(first) + "-" + std::to_string(last) : "*") + "/" +
                                                   (total ? std::to_string(*total) : "*"));
  // Only a known total can show that the page is partial. Without a count the status stays as it
  // came.
  if (total && rows < *total) answer.status = 206;
  return answer;
}

}  // namespace

// Guards the at() lookup in insert_rows, which throws std::out_of_range for a name missing from
// the map.
bool is_served_table(const std::string& name) { return served_tables().count(name) > 0; }

Answer read_table(ServerState& state, const Caller& caller, const std::string& table, const Request& request) {
  if (auto refused = profile_refusal(request)) return *refused;
  return as_caller(state, caller, [&](Connection& db) -> Answer {
    const auto columns = table_columns(db, table);
    const std::string quoted_table = quote_identifier(table);
    Answer refusal;
    const auto list = select_list(query_value(request, "select"), columns, table, refusal);
    if (!list) return refusal;
    std::string where;
    std::string order;
    std::vector<Param> params;
    std::optional<long> limit;
    std::optional<long> offset;
    // Reserved keys are handled before the column lookup, so a column named like one of them, such
    // as "limit", cannot be filtered on. Filters accumulate, while a later order, limit or offset
    // replaces an earlier one.
    for (const auto& [key, value] : request.query) {
      if (key == "select") continue;
      if (key == "order") {
        const auto clause = order_clause(value, columns, table, refusal);
        if (!clause) return refusal;
        order = *clause;
        continue;
      }
      if (key == "or" || key == "and" || key == "not.or" || key == "not.and") {
        return postgrest_error(400, "PGRST100", "\"failed to parse logic tree (" + value + ")\"",
                               "Logical filters (or, and) are not served; filters are joined by and");
      }
      if (const auto dot = key.find('.'); dot != std::string::npos) {
        const std::string resource = key.substr(0, dot);
        return postgrest_error(400, "PGRST108", "'" + resource + "' is not an embedded resource in this request",
                               std::nullopt,
                               "Embedded resources are not served here: ask public." + resource + " by itself");
      }
      if (key == "limit" || key == "offset") {
        char* end = nullptr;
        const long n = std::strtol(value.c_str(), &end, 10);
        // strtol stops at the first character it cannot use, so "10x" leaves `end` on the x and is
        // refused. An empty value needs its own test because it would parse as 0, and an
        // overflowing number comes back as LONG_MAX, which the upper bound catches.
        if (value.empty() || *end != '\0' || n < 0 || n > 100000) {
          return postgrest_error(400, "PGRST100", "\"failed to parse " + key + " parameter (" + value + ")\"");
        }
        (key == "limit" ? limit : offset) = n;
        continue;
      }
      if (!columns.count(key)) return column_missing(table, key);
      if (!value.starts_with("eq.")) {
        return postgrest_error(400, "PGRST100", "\"failed to parse filter (" + value + ")\"",
                               "Only the operator eq is served");
      }
      // Pushed first so that params.size() is already this filter's placeholder number. "id=eq.7"
      // on an integer column gives where id = $1::integer with "7" bound. Everything after "eq."
      // is the value, dots included, so "eq.1.5" binds "1.5".
      params.push_back(value.substr(3));
      where += std::string(where.empty() ? " where " : " and ") + quote_identifier(key) + " = $" +
               std::to_string(params.size()) + "::" + columns.at(key);
    }
    // Shared by the page and the total, so both see the same filters and placeholders, while limit
    // and offset apply to the page alone.
    const std::string from = " from public." + quoted_table + where;
    const bool counted = wants_count(request);
    // An aggregate without group by returns one row even when nothing matches, so row 0 can be
    // read below. json_agg gives null over no rows, hence the coalesce to an empty array. The
    // limit sits in the inner select so that rows are cut before they are aggregated.
    std::string sql = "select coalesce(json_agg(t), '[]')::text, count(*)" +
                      (counted ? ", (select count(*)" + from + ")" : std::string()) + " from (select " + *list + from +
                      order + (limit ? " limit " + std::to_string(*limit) : "") +
                      (offset ? " offset " + std::to_string(*offset) : "") + ") t";
    auto rows = db.exec(sql, params);
    const int count = std::stoi(rows.text(0, 1));
    const std::optional<long> total = counted ? std::optional<long>(std::stol(rows.text(0, 2))) : std::nullopt;
    const long first = offset.value_or(0);
    if (total && first > *total) {
      return postgrest_error(416, "PGRST103", "Requested range not satisfiable",
                             "An offset of " + std::to_string(first) + " was requested, but there are only " +
                                 std::to_string(*total) + " rows.");
    }
    Answer answer;
    if (wants_object(request)) {
      answer = single_object(rows.text(0, 0), count, 200);
      if (answer.status != 200) return answer;
    } else {
      answer = with_range(Answer{}, first, count, total);
      answer.body = rows.text(0, 0);
    }
    // HEAD: the same headers, no body.
    if (request.method == "HEAD") answer.body.clear();
    return answer;
  });
}

Answer insert_rows(ServerState& state, const Caller& caller, const std::string& table, const Request& request) {
  if (!served_tables().at(table)) {
    return postgrest_error(405, "PGRST205", "Inserting into public." + table + " is not served");
  }
  if (auto refused = profile_refusal(request)) return *refused;
  auto parsed = parse_json_body(request.body);
  if (!parsed || !(parsed->is_object() || parsed->is_array())) {
    return postgrest_error(400, "PGRST102", "Empty or invalid json");
  }
  // A single object becomes an array of one, so the rest handles one shape.
  json rows_in = parsed->is_array() ? *parsed : json::array({*parsed});
  if (rows_in.empty() || rows_in.size() > 1000) return postgrest_error(400, "PGRST102", "Empty or invalid json");
  // The union of the keys of all rows, each once and in sorted order. A row lacking one of them
  // gets null there, and a column no row names is left out of the insert and takes its default.
  std::set<std::string> keys;
  for (const auto& row : rows_in) {
    if (!row.is_object()) return postgrest_error(400, "PGRST102", "All object keys must match");
    for (const auto& [key, value] : row.items()) keys.insert(key);
  }
  const std::string prefer = request.header("Prefer").value_or("");
  const bool representation = prefer.find("return=representation") != std::string::npos;
  return as_caller(state, caller, [&](Connection& db) -> Answer {
    const auto columns = table_columns(db, table);
    std::string names;
    for (const auto& key : keys) {
      if (!columns.count(key)) {
        return postgrest_error(400, "PGRST204",
                               "Could not find the '" + key + "' column of '" + table + "' in the schema cache");
      }
      names += (names.empty() ? "" : ", ") + quote_identifier(key);
    }
    const std::string target = "public." + quote_identifier(table);
    // The whole body is bound as $1, and only checked, quoted names enter the text. null::table
    // supplies the row type by which json_populate_recordset converts each field to its column's
    // type.
    std::string sql = "insert into " + target + " (" + names + ") select " + names +
                      " from json_populate_recordset(null::" + target + ", $1::json)";
    // The select list is checked before the insert runs, so an unknown column in it writes
    // nothing.
    if (representation) {
      Answer refusal;
      const auto list = select_list(query_value(request, "select"), columns, table, refusal);
      if (!list) return refusal;
      sql = "with inserted as (" + sql +
            " returning *) select coalesce(json_agg(t), '[]')::text, count(*) from (select " + *list +
            " from inserted) t";
    }
    // The replace handler turns invalid UTF-8 into the replacement character, where the default
    // handler would throw.
    auto rows = db.exec(sql, {rows_in.dump(-1, ' ', false, json::error_handler_t::replace)});
    if (!representation) return Answer::empty(201);
    if (wants_object(request)) return single_object(rows.text(0, 0), std::stoi(rows.text(0, 1)), 201);
    Answer answer;
    answer.status = 201;
    answer.body = rows.text(0, 0);
    return answer;
  });
}

}  // namespace vexul::cloud_server
