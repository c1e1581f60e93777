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
  if (value.is_object()) {
    ordered_json out = ordered_json::object();
    for (auto it = value.rbegin(); it != value.rend(); ++it) out[it.key()] = reversed(*it);
    return out;
  }
  if (value.is_array()) {
    ordered_json out = ordered_json::array();
    for (const auto& element : value) out.push_back(reversed(element));
    return out;
  }
  return ordered_json::parse(value.dump());
}

// How a row's texts are stored.
enum class Form { dumped, spaced, reversed, repeated_operation };

std::string stored(const json& value, Form form) {
  switch (form) {
    case Form::dumped: return value.dump();
    case Form::spaced: return value.dump(1);
    case Form::reversed: return reversed(value).dump();
    case Form::repeated_operation:
      // A first "operation" that the last one overrides for one reader and not for another.
      return value.is_object() ? R"({"operation":"other",)" + value.dump().substr(1) : value.dump();
  }
  return value.dump();
}

class LongHistory : public testing::ProfileFixture {
 protected:
  local_session::LocalSession session{store_a, "Loja da Ana", operator_1, true, 1};
  std::uint32_t seed = 20261218;

  std::uint32_t pick(std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  }
  template <class T>
  const T& one_of(const std::vector<T>& list) {
    return list[pick(static_cast<std::uint32_t>(list.size()))];
  }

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
    put_remote_base({{"name", "LOJA CENTRO"},
                     {"phone", "2222"},
                     {"city", "Recife"},
                     {"tax_id", "12.345.678/0001-90"},
                     {"email", "loja@exemplo.com.br"},
                     {"complement", "SALA \"B\""}},
                    100);
    put_local_profile({{"name", "LOJA CENTRO"}, {"phone", ""}}, 7);
    const std::vector<std::string> operators = {operator_1, operator_2};
    const std::vector<std::string> terminals = {terminal, "terminal-b"};
    const std::vector<std::string> phones = {"2222", "3333", "2\"22", "1111", "4444\n"};
    const std::vector<std::string> names = {"loja centro", " Loja Centro ", "LOJA NOVA", "Ação Ótica", "loja\tcentro"};
    const std::vector<std::string> cities = {"Recife", "Olinda", "recife"};
    const std::vector<std::string> tax_ids = {"12.345.678/0001-90", "12345678000190", "98.765.432/0001-10", "", "123"};
    const std::vector<json> expected_revisions = {40, 80, 99, 40, 80, 99, 100, 120, 80.0, -1, "80"};
    const std::vector<json> accepted_revisions = {50, 90, 100, 101, 100.0, 30};
    const std::vector<std::string> codes = {"revision_conflict", "revision_conflict", "base_revision_unproven",
                                            "commercial_identity_review_required", "field_conflict"};
    const std::vector<Form> forms = {
        Form::dumped, Form::dumped, Form::dumped, Form::dumped, Form::spaced, Form::reversed, Form::repeated_operation};

    const auto some_profile = [&] {
      json document = json::object();
      if (pick(2)) document["phone"] = one_of(phones);
      if (pick(3) == 0) document["name"] = one_of(names);
      if (pick(4) == 0) document["city"] = one_of(cities);
      if (pick(6) == 0) document["tax_id"] = one_of(tax_ids);
      if (pick(9) == 0) document["complement"] = "SALA \"B\"";
      if (pick(25) == 0) document["site"] = "fora do cadastro";
      if (pick(25) == 0) document["email"] = nullptr;
      return document;
    };

    for (int n = 1; n <= rows; ++n) {
      const std::string operation = op_id(n);
      const std::string& operator_id = one_of(operators);
      const std::string& terminal_id = pick(4) == 0 ? terminals[1] : terminals[0];
      const Form form = one_of(forms);
      const std::int64_t at = 1000 + n / 2;  // pairs share a second
      const json document = some_profile();
      const json base_document = some_profile();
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
      switch (pick(10)) {
        case 0:
        case 1:
        case 2:
        case 3: {  // an accepted common event
          json event = {{"key", "store_profile"},
                        {"operation", operation},
                        {"operator", operator_id},
                        {"terminal", terminal_id},
                        {"sync_contract", "store_profile_common_v1"},
                        {"expected_revision", 49},
                        {"document", document},
                        {"base_document", base_document}};
          if (pick(20) == 0) event["sync_contract"] = "store_profile_common_v0";
          if (pick(20) == 0) event["operator"] = operators[0] == operator_id ? operators[1] : operators[0];
          intent["common_event"] = event;
          json canonical = document;
          if (pick(6) == 0 && canonical.is_object()) canonical["phone"] = "9999";
          json receipt = {{"status", pick(15) == 0 ? "rejected" : "accepted"},
                          {"receipt_contract", "store_profile_common_v1"},
                          {"establishment_id", store_a},
                          {"operator", operator_id},
                          {"operation", operation},
                          {"source_document", document},
                          {"base_document", base_document},
                          {"base_revision", pick(12) == 0 ? json(48) : json(49)},
                          {"revision", one_of(accepted_revisions)},
                          {"canonical_document", pick(20) == 0 ? json("none") : canonical}};
          if (pick(10) == 0) receipt["base_revision"] = 49.0;
          insert(operation, operator_id, terminal_id, "confirmed", at, stored(intent, form), stored(receipt, form));
          break;
        }
        case 4:
        case 5:
          if (pick(10) == 0) intent["common_event"] = pick(2) ? json(nullptr) : json::object();
          insert(operation, operator_id, terminal_id, "conflict", at, stored(intent, form),
                 stored(refused_receipt, form));
          break;
        case 6:
          insert(
              operation, operator_id, terminal_id, "error", at, stored(intent, form),
              stored(json{{"status", "error"}, {"code", "server_error"}, {"fields", {"e" + std::to_string(n)}}}, form));
          break;
        case 7: insert(operation, operator_id, terminal_id, "pending", at, stored(intent, form), std::nullopt); break;
        case 8:
          intent["common_event"] = {{"operation", operation}};
          insert(operation, operator_id, terminal_id, "sending", at, stored(intent, form), std::nullopt);
          break;
        default:
          insert(operation, operator_id, terminal_id, "confirmed", at, stored(intent, form),
                 stored(pick(2) ? json{{"status", "accepted"}} : json("accepted"), form));
          break;
      }
    }
    transaction.commit();
  }
};

TEST_F(LongHistory, TheProfileReadIsAnsweredWhole) {
  write_history(600);
  std::string answer = patch30::read_scope_documents(db, session, "profile").dump();
  // The terminal's id is drawn anew for each database.
  if (const auto at = answer.find(terminal); at != std::string::npos) answer.replace(at, terminal.size(), "<terminal>");
  const std::string expected =
      R"({"profile_sync":{"codes":["server_error","revision_conflict","commercial_identity_review_required",)"
      R"("base_revision_unproven","field_conflict"],"confirmed":297,"conflicts":152,"fields":["e2","f5",)"
      R"("e19","f26","f30","f36","f41","f52","f53","e56","f59","e72","f78","e83","f92","e96","e101","f104",)"
      R"("f113","f119","f126","f129","f130","e131","f134","f135","f139","e140","e147","f151","e156","e163",)"
      R"("e171","f172","f174","f175","f181","f184","e185","f187","f195","e200","e202","f212","f216","f217",)"
      R"("f220","e221","f222","f223","e224","f227","f228","f231","f233","e234","e237","f238","e243","e252",)"
      R"("f259","e262","f268","f273","e275","e281","f285","f293","f295","f303","f304","f305","e312","f317",)"
      R"("f321","f326","f327","e328","e338","f340","f348","f355","f357","e359","e360","e368","f371","f372",)"
      R"("f373","e378","e383","f385","f393","f396","e398","f399","f401","e403","e406","e407","f408","e414",)"
      R"("e417","f418","f422","f426","f443","f452","f454","f455","f456","e457","f460","f473","f474","f483",)"
      R"("e486","e487","f495","e498","f506","f511","e515","f516","f520","f523","f529","e530","e532","f534",)"
      R"("f535","e536","f537","f538","e541","f543","f546","e549","e551","f558","f559","e560","e570","f574",)"
      R"("e578","f579","f581","e583","f586","f591","f597","f599"],"legacy_conflicts":152,"pending":121,)"
      R"("state":"confirmed","tax_review":71},"rows":[{"document":{"name":"LOJA CENTRO","phone":""},)"
      R"("key":"store_profile","revision":7}],"terminal":"<terminal>","transport":"queued"})";
  EXPECT_EQ(answer, expected);
  EXPECT_EQ(historical_profile::count_unresolved_profile_operations(db, store_a), 147u);
}

}  // namespace
}  // namespace vexul::long_history_test
