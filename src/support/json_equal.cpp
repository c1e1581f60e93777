/*
 * Compares two JSON trees by working through a list of node pairs still to be checked: a container
 * adds the pairs of its children, a leaf is settled at once, and the first mismatch ends the walk.
 * The trees are equal when the list runs empty. The list holds pointers into both trees, so
 * neither may change during a call.
 */
#include "support/json_equal.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace vexul::json_equal {

namespace {

using Json = nlohmann::json;
using V = Json::value_t;

bool is_integer(V t) { return t == V::number_integer || t == V::number_unsigned; }

// A mixed pair goes through std::cmp_equal, so signed -1 does not match unsigned
// 18446744073709551615, as it would after a plain conversion.
bool same_integer(const Json& a, const Json& b) {
  const bool a_signed = a.type() == V::number_integer;
  const bool b_signed = b.type() == V::number_integer;
  if (a_signed && b_signed) return a.get<std::int64_t>() == b.get<std::int64_t>();
  if (!a_signed && !b_signed) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  const std::int64_t s = a_signed ? a.get<std::int64_t>() : b.get<std::int64_t>();
  const std::uint64_t u = a_signed ? b.get<std::uint64_t>() : a.get<std::uint64_t>();
  return std::cmp_equal(s, u);
}

}  // namespace

bool same_json(const Json& a, const Json& b, Missing missing) {
  static const Json null;
  std::vector<std::pair<const Json*, const Json*>> pending{{&a, &b}};
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    const V tx = x->type();
    const V ty = y->type();
    // Comes before the type test, which would tell signed 5 from unsigned 5.
    if (is_integer(tx) && is_integer(ty)) {
      if (!same_integer(*x, *y)) return false;
      continue;
    }
    if (tx != ty) return false;
    switch (tx) {
      case V::array:
        if (x->size() != y->size()) return false;
        for (std::size_t i = 0; i < x->size(); ++i) pending.emplace_back(&(*x)[i], &(*y)[i]);
        break;
      case V::object: {
        // Sizes are not compared here: {"a":1,"b":null} equals {"a":1}, because b is paired with
        // the shared null. The second loop adds the members only y has.
        if (missing == Missing::counts_as_null) {
          for (auto i = x->begin(); i != x->end(); ++i) {
            const auto j = y->find(i.key());
            pending.emplace_back(&i.value(), j == y->end() ? &null : &j.value());
          }
          for (auto j = y->begin(); j != y->end(); ++j) {
            if (!x->contains(j.key())) pending.emplace_back(&null, &j.value());
          }
          break;
        }
        // Both objects iterate in key order, so equal key sets line up side by side; equal sizes
        // keep j from passing y's end.
        if (x->size() != y->size()) return false;
        auto i = x->begin();
        auto j = y->begin();
        for (; i != x->end(); ++i, ++j) {
          if (i.key() != j.key()) return false;
          pending.emplace_back(&i.value(), &j.value());
        }
        break;
      }
      case V::number_float:
        if (x->get<double>() != y->get<double>()) return false;
        break;
      default:
        if (*x != *y) return false;
    }
  }
  return true;
}

}  // namespace vexul::json_equal
