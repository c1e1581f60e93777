// The store-profile read over a long history of many operators' and terminals' edits, answered
// whole. Some rows are stored as the dump writes them and some as other hands write JSON (spaced,
// members out of order, escapes, fractions, a repeated member), so every way a stored text is read
// is taken. Each refusal names a field of its own, so the summary's list of fields is exactly the
// list of refusals the history left open, in queue order.

#include "profile/historical_profile.h"
#include "profile/scope_documents.h"

#include "profile/profile_fixture.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vexul::long_history_test {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testing::op_id;
using testing::operator_1;
using testing::operator_2;
using testing::store_a;

// The same value with every object's members in reverse order, as another writer may keep them.
ordered_json reversed(const json& value) {
  // The plain json type keeps object members sorted by key, so walking it backwards into an
  // ordered_json gives a fixed order that differs from what dump() writes.
  if (value.is_object()) {
    ordered_json out = ordered_json::object();
    for (auto it = value.rbegin(); it != value.rend(); ++it) out[it.key()] = reversed(*it);
    return out;
  }
  if (value.is_array()) {
    // Elements keep their order, because in an array the order is part of the value.
    ordered_json out = ordered_json::array();
    for (const auto& element : value) out.push_back(reversed(element));
    return out;
  }
  // Scalars cross to the other json type through their text, which keeps 80.0 a fraction and does
  // not turn it into the integer 80.
  return ordered_json::parse(value.dump());
}

// How a row's texts are stored.
enum class Form { dumped, spaced, reversed, repeated_operation };

std::string stored(const json& value, Form form) {
  switch (form) {
    case Form::dumped: return value.dump();
    case Form::spaced: return value.dump(1);
    case Form::reversed: return reversed(value).dump();
    // substr(1) drops the opening brace so that the extra member can go in front of the rest. The
    // object needs at least one member, or the text would end in a stray comma. A value that is
    // not an object is written plainly.
    case Form::repeated_operation:
      // A first "operation" that the last one overrides for one reader and not for another.
      return value.is_object() ? R"({"operation":"other",)" + value.dump().substr(1) : value.dump();
  }
  return value.dump();
}

class LongHistory : public testing::ProfileFixture {
 protected:
  local_session::LocalSession session{store_a, "Loja da Ana", operator_1, true, 1};
  // A fixed seed makes the history the same in every run, which is what allows the answer below to
  // be written out in full.
  std::uint32_t seed = 20261218;

  // A linear congruential generator that relies on unsigned 32-bit wraparound and takes the upper
  // half, since the low bits of such a generator repeat quickly. It returns 0 to n - 1, and n must
  // not be zero. Adding, removing or moving a single call shifts the draws after it and so changes
  // the expected answer.
  std::uint32_t pick(std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  }
  template <class T>
  const T& one_of(const std::vector<T>& list) {
    // The list must not be empty. A value repeated in a list is drawn more often, which is how the
    // lists below set their weights.
    return list[pick(static_cast<std::uint32_t>(list.size()))];
  }

  // Writes the texts exactly as given. Building them here from json values would lose the spacing,
  // the member order and the repeated member that the forms exist for.
  void insert(const std::string& operation, const std::string& operator_id, const std::string& terminal_id,
              const std::string& state, std::int64_t at, const std::string& intent,
              const std::optional<std::string>& receipt) {
    db.prepare(
          "INSERT INTO patch30_outbox(operation,establishment_id,operator_id,terminal_id,scope,document_key,intent,"
          "captured_at,state,server_receipt) VALUES(?1,?2,?3,?4,'profile','store_profile',?5,?6,?7,?8)")
        .bind_all(operation, store_a, operator_id, terminal_id, intent, at, state, receipt)
        .run();
  }

  void write_history(int rows) {
    sqlite::Transaction transaction(db);
    // Stored at revision 100, which splits the revisions drawn below into those within reach and
    // those beyond it, such as 101 and 120.
    put_remote_base({{"name", "LOJA CENTRO"},
                     {"phone", "2222"},
                     {"city", "Recife"},
                     {"tax_id", "12.345.678/0001-90"},
                     {"email", "loja@exemplo.com.br"},
                     {"complement", "SALA \"B\""}},
                    100);
    put_local_profile({{"name", "LOJA CENTRO"}, {"phone", ""}}, 7);
    const std::vector<std::string> operators = {operator_1, operator_2, "operador-3"};
    const std::vector<std::string> terminals = {terminal, "terminal-b", "terminal-c"};
    // The quote and the line feed have to be escaped in JSON, so a reader that compares raw text
    // without undoing escapes would go wrong on them.
    const std::vector<std::string> phones = {"2222", "3333", "2\"22", "4444\n"};
    const std::vector<std::string> names = {"loja centro", " Loja Centro ", "LOJA NOVA", "Ação Ótica", "loja\tcentro"};
    const std::vector<std::string> cities = {"Recife", "Olinda", "recife"};
    const std::vector<std::string> tax_ids = {"12.345.678/0001-90", "12345678000190", "98.765.432/0001-10", "", "123"};
    // The three usable values 40, 80 and 99 come three times each so that many edits stay
    // eligible. The tail holds the edges: equal to the remote revision, above it, a fraction, a
    // negative number and a text.
    const std::vector<json> expected_revisions = {40, 80, 99, 40, 80, 99, 40, 80, 99, 100, 120, 80.0, -1, "80"};
    // A receipt has to be newer than the revision its edit expected: 50 can serve an edit that
    // expected 40 but not one that expected 80, and 30 is below the usable expected values.
    const std::vector<json> accepted_revisions = {50, 90, 100, 50, 90, 100, 101, 100.0, 30};
    const std::vector<std::string> codes = {"revision_conflict",      "revision_conflict",
                                            "revision_conflict",      "revision_conflict",
                                            "base_revision_unproven", "commercial_identity_review_required",
                                            "field_conflict"};
    const std::vector<Form> forms = {
        Form::dumped, Form::dumped, Form::dumped, Form::dumped, Form::spaced, Form::reversed, Form::repeated_operation};

    // Document and base are drawn by separate calls, so a field may be equal in both, differ or be
    // missing from one. About one in thirty gets a key outside the profile, and as many get a null
    // member, either of which makes an edit ineligible.
    const auto some_profile = [&] {
      json document = json::object();
      if (pick(3) != 0) document["phone"] = one_of(phones);
      if (pick(3) == 0) document["name"] = one_of(names);
      if (pick(5) == 0) document["city"] = one_of(cities);
      if (pick(8) == 0) document["tax_id"] = one_of(tax_ids);
      if (pick(9) == 0) document["complement"] = "SALA \"B\"";
      if (pick(30) == 0) document["site"] = "fora do cadastro";
      if (pick(30) == 0) document["email"] = nullptr;
      return document;
    };

    // An accepted common event, now and then flawed in one of the ways that keep it from counting.
    const auto accepted = [&](const std::string& operation, const std::string& operator_id,
                              const std::string& terminal_id, std::int64_t at, const json& document,
                              const json& base_document, Form form) {
      json event = {{"key", "store_profile"},
                    {"operation", operation},
                    {"operator", operator_id},
                    {"terminal", terminal_id},
                    {"sync_contract", "store_profile_common_v1"},
                    {"expected_revision", 49},
                    {"document", document},
                    {"base_document", base_document}};
      if (pick(20) == 0) event["sync_contract"] = "store_profile_common_v0";
      // Picks an operator other than the row's own, whichever that is, so the event contradicts
      // the row that carries it.
      if (pick(20) == 0) event["operator"] = operators[0] == operator_id ? operators[1] : operators[0];
      json canonical = document;
      // Here the cloud's document differs from what was sent, so this receipt cannot confirm the
      // phone that the event asked for.
      if (pick(6) == 0) canonical["phone"] = "9999";
      json receipt = {{"status", pick(15) == 0 ? "rejected" : "accepted"},
                      {"receipt_contract", "store_profile_common_v1"},
                      {"establishment_id", store_a},
                      {"operator", operator_id},
                      {"operation", operation},
                      {"source_document", document},
                      {"base_document", base_document},
                      {"base_revision", pick(8) == 0 ? json(48) : json(49)},
                      {"revision", one_of(accepted_revisions)},
                      {"canonical_document", pick(20) == 0 ? json("none") : canonical}};
      // Replaces whatever was drawn above, even a 48. As a number it equals the event's 49, but
      // the stored text carries a fraction.
      if (pick(8) == 0) receipt["base_revision"] = 49.0;
      // No phone in the list has this trailing blank, so the receipt's source document is sure to
      // differ from the event's.
      if (pick(10) == 0) receipt["source_document"]["phone"] = "2222 ";
      const json intent = {{"scope", "profile"}, {"operation", operation}, {"common_event", event}};
      insert(operation, operator_id, terminal_id, "confirmed", at, stored(intent, form), stored(receipt, form));
    };

    // Most refusals are followed a few rows later by an accepted event of the same operator and
    // terminal that made the same change: whether they settle turns on that one event.
    struct Later {
      int due;
      std::string operator_id, terminal_id;
      json document, base_document;
    };
    std::vector<Later> later;

    for (int n = 1; n <= rows; ++n) {
      const std::string operation = op_id(n);
      // Integer division gives rows 2 and 3 the time 1001, rows 4 and 5 the time 1002, and so on.
      // An event can therefore share the second of the refusal just before it, where the time
      // alone does not tell which came first.
      const std::int64_t at = 1000 + n / 2;  // pairs share a second
      const Form form = one_of(forms);
      // Looks at the front entry alone and takes at most one per row. An entry that is due may
      // wait behind one that is not, or behind another that is also due, which is why the test is
      // <= and not ==.
      if (!later.empty() && later.front().due <= n) {
        // The copy is needed, since erasing the front entry would leave a reference to it
        // dangling.
        const Later due = later.front();
        later.erase(later.begin());
        accepted(operation, due.operator_id, due.terminal_id, at, due.document, due.base_document, form);
        // The row is spent on the event, so its number is missing from the refusals and the draws
        // further down do not happen.
        continue;
      }
      const std::string& operator_id = one_of(operators);
      const std::string& terminal_id = one_of(terminals);
      const json document = some_profile();
      const json base_document = some_profile();
      // One receipt in twenty names the next operation and not its own, which keeps it from
      // counting for this row.
      const json refused_receipt = {{"status", "conflict"},
                                    {"operation", pick(20) == 0 ? op_id(n + 1) : operation},
                                    {"code", one_of(codes)},
                                    {"fields", {"f" + std::to_string(n)}}};
      json intent = {{"scope", "profile"},
                     {"operation", operation},
                     {"operator", operator_id},
                     {"terminal", terminal_id},
                     {"expected", one_of(expected_revisions)},
                     {"document", document},
                     {"base_document", base_document}};
      // Out of twenty, two values give an accepted event, seven a conflict, two an error, two a
      // pending row, two a row being sent and the other five a plain confirmed row.
      switch (pick(20)) {
        case 0:
        case 1: accepted(operation, operator_id, terminal_id, at, document, base_document, form); break;
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
          // Both shapes of the member occur: null, which leaves the edit eligible, and an empty
          // object, which rules it out.
          if (pick(10) == 0) intent["common_event"] = pick(2) ? json(nullptr) : json::object();
          insert(operation, operator_id, terminal_id, "conflict", at, stored(intent, form),
                 stored(refused_receipt, form));
          if (pick(4) != 0)
            later.push_back({n + 1 + static_cast<int>(pick(6)), operator_id, terminal_id, document, base_document});
          break;
        case 9:
        case 10:
          // The field starts with "e" here and with "f" for a conflict, so the letter in the
          // expected list tells which kind of refusal stayed open.
          insert(
              operation, operator_id, terminal_id, "error", at, stored(intent, form),
              stored(json{{"status", "error"}, {"code", "server_error"}, {"fields", {"e" + std::to_string(n)}}}, form));
          break;
        case 11:
        case 12: insert(operation, operator_id, terminal_id, "pending", at, stored(intent, form), std::nullopt); break;
        case 13:
        case 14:
          intent["common_event"] = {{"operation", operation}};
          insert(operation, operator_id, terminal_id, "sending", at, stored(intent, form), std::nullopt);
          break;
        default:
          // These rows have no common event. Half of the receipts are a bare JSON string and not
          // an object, so a reader must check the type before looking for members.
          insert(operation, operator_id, terminal_id, "confirmed", at, stored(intent, form),
                 stored(pick(2) ? json{{"status", "accepted"}} : json("accepted"), form));
          break;
      }
    }
    // The rows are inserted in one open transaction and have to be committed here, before the test
    // reads them.
    transaction.commit();
  }
};

TEST_F(LongHistory, TheProfileReadIsAnsweredWhole) {
  write_history(600);
  // dump() writes object members sorted by key and without spaces, so the expected text must
  // follow the same order.
  std::string answer = patch30::read_scope_documents(db, session, "profile").dump();
  // The terminal's id is drawn anew for each database.
  if (const auto at = answer.find(terminal); at != std::string::npos) answer.replace(at, terminal.size(), "<terminal>");
  const std::string expected =
      R"({"profile_sync":{"codes":["revision_conflict","base_revision_unproven","server_error",)"
      R"("field_conflict","commercial_identity_review_required"],"confirmed":288,"conflicts":184,)"
      R"("fields":["f1","f3","e6","f7","f10","e13","f14","f17","e19","f22","f23","f24","f26","f33","f34",)"
      R"("f35","f37","f38","f47","e48","f49","f51","f52","e56","e63","f68","f69","f71","f72","f78","e79",)"
      R"("e82","f99","f100","f105","f109","f113","f114","f120","f123","e124","f127","f134","e136","f142",)"
      R"("e147","f148","e150","f153","e159","f160","f161","f164","f165","f167","f171","f177","f178","f180",)"
      R"("e189","e193","f200","f204","f207","f210","f211","f219","f220","e222","f224","e225","f228","e236",)"
      R"("f238","e245","f248","f252","f253","e264","e267","f269","f271","e273","f274","f275","f276","f289",)"
      R"("f290","f293","f300","f303","f304","f306","f307","f314","f316","f319","f324","e328","e329","e330",)"
      R"("f335","f336","f340","e342","f344","f348","f349","f354","f355","f356","f357","e359","f360","f366",)"
      R"("f367","f373","e376","f380","f387","f388","f392","f393","e397","f398","f403","f405","e413","f416",)"
      R"("f421","f430","f433","f434","f436","f441","f442","e443","f444","f445","f451","f459","f460","f461",)"
      R"("f462","e470","e475","f479","f481","f483","f485","f489","f495","e503","f505","e508","f511","e517",)"
      R"("f520","e523","e529","f534","e540","f541","f545","f546","f549","e553","f555","f557","f558","f568",)"
      R"("f569","f572","f573","f580","f581","f583","f584","f585","f591","f594","f596","f597","e598"],)"
      R"("legacy_conflicts":184,"pending":95,"state":"confirmed","tax_review":56},)"
      R"("rows":[{"document":{"name":"LOJA CENTRO","phone":""},"key":"store_profile","revision":7}],)"
      R"("terminal":"<terminal>","transport":"queued"})";
  // Confirmed 288, pending 95 and conflicts 184 add up to 567, so at least 33 of the 600 rows are
  // in none of the three. The list of fields has 184 entries, as many as the conflicts.
  EXPECT_EQ(answer, expected);
  // This count is eight below the 184 conflicts of the summary for the same rows, so the two
  // numbers cannot stand in for each other.
  EXPECT_EQ(historical_profile::count_unresolved_profile_operations(db, store_a), 176u);
}

}  // namespace
}  // namespace vexul::long_history_test
