/*
 * Turns a request for a named function into one SQL statement and its result into a JSON answer.
 * `call_function` checks the name and body first, then, inside `as_caller`, asks the catalogue for
 * the overloads, lets `match` pick one by the request's keys and has `call_sql` write the
 * statement. The catalogue remembers overloads by name behind a mutex and is read again when the
 * remembered ones do not fit. Values travel in the single bound parameter and do not enter the SQL
 * text.
 */
#include "vexul_cloud/rpc.h"

#include <set>

namespace vexul::cloud_server {

// 63 bytes is the longest identifier PostgreSQL keeps by default. Capitals are refused, so a
// function created under a quoted mixed-case name cannot be called this way.
bool is_function_name(const std::string& name) {
  if (name.empty() || name.size() > 63) return false;
  if (!(name[0] == '_' || (name[0] >= 'a' && name[0] <= 'z'))) return false;
  for (char c : name) {
    if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Returns a copy, because another thread may replace the remembered entry at any moment. A name
// without functions is remembered as an empty list, which the caller answers with a refresh.
std::vector<FunctionSignature> FunctionCatalogue::lookup(Connection& db, const std::string& name, bool refresh) {
  if (!refresh) {
    std::lock_guard lock(mutex_);
    auto found = known_.find(name);
    if (found != known_.end()) return found->second;
  }
  // Input parameters only (modes i, b, v or none); their names and types in declaration order.
  auto rows = db.exec(
      "select p.oid, p.pronargdefaults, p.proretset, p.prorettype = 'void'::regtype,"
      " coalesce((select json_agg(json_build_object('name', coalesce(a.name, ''), 'type', format_type(a.type, null))"
      "           order by a.ord)"
      "  from unnest(coalesce(p.proallargtypes, p.proargtypes::oid[]), coalesce(p.proargmodes, '{}'::\"char\"[]),"
      "              coalesce(p.proargnames, '{}'::text[])) with ordinality as a(type, mode, name, ord)"
      "  where coalesce(a.mode, 'i') in ('i', 'b', 'v')), '[]')::text"
      " from pg_proc p join pg_namespace n on n.oid = p.pronamespace"
      " where n.nspname = 'public' and p.proname = $1 and p.prokind = 'f' order by p.oid",
      {name});
  std::vector<FunctionSignature> found;
  for (int i = 0; i < rows.size(); ++i) {
    FunctionSignature sig;
    // Columns follow the select list, with 0 the oid that fixes the order of overloads; booleans
    // arrive as the text "t" or "f".
    sig.with_default = static_cast<std::size_t>(std::stoul(rows.text(i, 1)));
    sig.returns_set = rows.text(i, 2) == "t";
    sig.returns_void = rows.text(i, 3) == "t";
    for (const auto& p : json::parse(rows.text(i, 4))) {
      sig.parameters.push_back({p["name"].get<std::string>(), p["type"].get<std::string>()});
    }
    found.push_back(std::move(sig));
  }
  // The lock was not held during the query, so a slow database does not stop lookups of other
  // names. Two threads may read the same name at once; the later result stays.
  std::lock_guard lock(mutex_);
  known_[name] = found;
  return found;
}

namespace {

// The overload whose parameters take exactly the given keys; ambiguous when several do.
const FunctionSignature* match(const std::vector<FunctionSignature>& overloads, const std::set<std::string>& keys,
                               bool& ambiguous) {
  // The result points into `overloads`, which must outlive it. For f(a, b, c) with one default,
  // keys {a, b} fit: c has index 2, not below 3 - 1, and may be missing. Keys {a, c} fail, as b at
  // index 1 is required.
  const FunctionSignature* chosen = nullptr;
  ambiguous = false;
  for (const auto& sig : overloads) {
    std::size_t matched = 0;
    bool fits = true;
    for (std::size_t i = 0; i < sig.parameters.size(); ++i) {
      const auto& p = sig.parameters[i];
      if (p.name.empty()) {
        fits = false;  // an unnamed parameter cannot be given by name
        break;
      }
      if (keys.count(p.name)) {
        ++matched;
      } else if (i < sig.parameters.size() - sig.with_default) {
        fits = false;
        break;
      }
    }
    // A key that is no parameter shows up as a count: {a, b, x} matches 2 of 3 and the overload is
    // passed over.
    if (!fits || matched != keys.size()) continue;
    // f(a) and f(a, b default 0) both fit {a}. The last fit is still returned, so a caller must
    // read the flag before using it.
    if (chosen != nullptr) ambiguous = true;
    chosen = &sig;
  }
  return chosen;
}

// The set is sorted, so the message lists the keys alphabetically, not in the order sent.
std::string signature_text(const std::string& name, const std::set<std::string>& keys) {
  std::string list;
  for (const auto& key : keys) list += (list.empty() ? "" : ", ") + key;
  return "public." + name + "(" + list + ")";
}

// For add(a integer, b integer) the arguments become "a" := a."a", "b" := a."b", read from
// json_to_record with the columns "a" integer, "b" integer. A parameter not given is left out, so
// PostgreSQL applies its default.
std::string call_sql(const std::string& name, const FunctionSignature& sig, const std::set<std::string>& keys) {
  std::string arguments;
  std::string record;
  for (const auto& p : sig.parameters) {
    if (!keys.count(p.name)) continue;
    const std::string id = quote_identifier(p.name);
    arguments += (arguments.empty() ? "" : ", ") + id + " := a." + id;
    // format_type gives a type name PostgreSQL reads back; variadic arrays keep their [].
    record += (record.empty() ? "" : ", ") + id + " " + p.type;
  }
  const std::string call = "public." + quote_identifier(name) + "(" + arguments + ")";
  // Without keys there is no record to open and no $1; `call_function` binds its parameter under
  // the same condition, and the two must stay in step.
  const std::string from = keys.empty() ? "" : " from json_to_record($1::json) as a(" + record + ")";
  if (sig.returns_void) return "select " + call + "::text" + from;
  if (sig.returns_set) {
    // json_agg over no rows is null, so coalesce turns an empty set into an empty array.
    return "select coalesce(json_agg(r), '[]')::text from (select " + call + " as r" + from + ") s";
  }
  return "select to_json(" + call + ")::text" + from;
}

}  // namespace

Answer call_function(ServerState& state, const Caller& caller, const std::string& name, const std::string& body,
                     const char* role_override) {
  if (!is_function_name(name)) {
    return postgrest_error(404, "PGRST202", "Could not find the function public." + name + " in the schema cache");
  }
  json args = json::object();
  // An empty body means a call without arguments, the same as {}.
  if (!body.empty()) {
    auto parsed = parse_json_body(body);
    if (!parsed) return postgrest_error(400, "PGRST102", "Empty or invalid json");
    if (!parsed->is_object()) {
      return postgrest_error(400, "PGRST102", "The request body must be a JSON object of named arguments");
    }
    args = std::move(*parsed);
  }
  std::set<std::string> keys;
  for (const auto& [key, value] : args.items()) keys.insert(key);
  return as_caller(
      state, caller,
      [&](Connection& db) -> Answer {
        bool ambiguous = false;
        auto overloads = state.functions->lookup(db, name, false);
        const FunctionSignature* sig = match(overloads, keys, ambiguous);
        // The function may have been created or changed since it was remembered, so a miss is
        // tried once more against the database. `match` has to run again because `sig` points into
        // the replaced vector.
        if (sig == nullptr) {
          overloads = state.functions->lookup(db, name, true);
          sig = match(overloads, keys, ambiguous);
        }
        if (sig == nullptr) {
          return postgrest_error(404, "PGRST202",
                                 "Could not find the function " + signature_text(name, keys) + " in the schema cache",
                                 "Searched for the function public." + name +
                                     " with the given parameter names, but no matches were found in the schema cache.");
        }
        if (ambiguous) {
          return postgrest_error(300, "PGRST203",
                                 "Could not choose the best candidate function for " + signature_text(name, keys));
        }
        std::vector<Param> params;
        // Invalid UTF-8 is replaced in the dump, where the default handler would throw.
        if (!keys.empty()) params.push_back(args.dump(-1, ' ', false, json::error_handler_t::replace));
        auto rows = db.exec_and_commit(call_sql(name, *sig, keys), params);
        if (sig->returns_void) return Answer::empty(204);
        Answer answer;
        // No row and an SQL null both become the JSON value null, so the body is valid JSON.
        answer.body = rows.size() == 0 || rows.is_null(0, 0) ? "null" : rows.text(0, 0);
        return answer;
      },
      role_override);
}

}  // namespace vexul::cloud_server
