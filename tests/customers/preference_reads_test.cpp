// The settings record with its defaults and counts, the directory merged with the category table,
// and one comment with the state of its newest unsettled change.

#include "catalog/directory_entries.h"
#include "customers/preference_fixture.h"
#include "customers/ux_preferences.h"

#include <gtest/gtest.h>

namespace vexul::preference_reads_test {
namespace {

using nlohmann::json;
using testing::failure_of;
using testing::operator_1;
using testing::operator_2;
using testing::store_a;
using testing::test_id;

class Reads : public testing::PreferenceStore {};

TEST_F(Reads, TheSettingsRecordWithItsDefaults) {
  const json settings = ux_preferences::read_ux_settings(db, store_a, operator_1, "Loja da Ana");
  // Revision 0 marks an entry that was never stored. The store name comes from the argument, and
  // whatsapp has no default, so its document is null. The three default fields follow the rule
  // that saving enforces: two texts and then a phone labelled Telefone.
  const json expected = {
      {"conflicts", 0},
      {"pending", 0},
      {"pricing", {{"document", {{"markup_basis_points", 0}}}, {"revision", 0}}},
      {"printing", {{"document", {{"printer_name", ""}}}, {"revision", 0}}},
      {"settings",
       {{"document",
         {{"fields",
           {{{"key", "field1"}, {"kind", "text"}, {"label", "CAMPO EDITÁVEL 01"}},
            {{"key", "field2"}, {"kind", "text"}, {"label", "CAMPO EDITÁVEL 02"}},
            {{"key", "field3"}, {"kind", "phone"}, {"label", "Telefone"}}}}}},
        {"revision", 0}}},
      {"shortcuts",
       {{"document", {{"shortcuts", {"sale", "order", "product", "orders", "missing", "cash"}}}}, {"revision", 0}}},
      {"store_profile", {{"document", {{"name", "Loja da Ana"}}}, {"revision", 0}}},
      {"whatsapp", {{"document", nullptr}, {"revision", 0}}},
  };
  // Comparing the whole record also catches an entry that was added or dropped, which checks on
  // single entries would miss.
  EXPECT_EQ(settings, expected);
}

TEST_F(Reads, StoredEntriesCountsAndADamagedDocument) {
  put_preference("shortcuts:" + std::string(operator_2), 4, R"({"shortcuts":["cash"]})");
  // The stored text is the JSON value null. The document then looks the same as the default, and
  // only revision 3 tells that something was saved.
  put_preference("whatsapp", 3, "null");
  // One row for each state: the pending one makes "pending" 1, the synced one counts nowhere, and
  // error and conflict together make "conflicts" 2. The counts cover customer keys too, not just
  // the settings shown.
  queue(test_id('b', 1), "printing", "pending");
  queue(test_id('b', 2), "printing", "synced");
  queue(test_id('b', 3), "customer:x", "error", "{}", 0, "revision_conflict");
  queue(test_id('b', 4), "customer:y", "conflict");
  json settings = ux_preferences::read_ux_settings(db, store_a, operator_1, "Loja");
  EXPECT_EQ(settings["pending"], 1);
  EXPECT_EQ(settings["conflicts"], 2);
  EXPECT_EQ(settings["shortcuts"]["revision"], 0) << "each operator reads their own shortcuts";
  EXPECT_EQ(settings["whatsapp"], (json{{"document", nullptr}, {"revision", 3}}));
  // The same data read as the other operator: the key ends in the operator's id, so the stored
  // revision 4 appears only now.
  settings = ux_preferences::read_ux_settings(db, store_a, operator_2, "Loja");
  EXPECT_EQ(settings["shortcuts"]["revision"], 4);

  // The settings record is all or nothing, unlike the directory below, where a damaged entry is
  // listed with a null document.
  put_preference("printing", 1, "{not json");
  EXPECT_EQ(failure_of([&] { ux_preferences::read_ux_settings(db, store_a, operator_1, "Loja"); }),
            "expected value at line 1 column 3")
      << "one damaged preference fails the record with the JSON reader's text";
}

TEST_F(Reads, TheDirectoryWithTheCategoryTable) {
  // The entries are stored out of order and with the edge cases mixed in: a deleted category that
  // also has a table row, a damaged document and a prefix in capitals.
  put_preference("category:b", 2, R"({"deleted":true,"name":"B"})");
  put_preference("supplier:a", 1, "{damaged");
  put_preference("brand:z", 1, R"({"deleted":false,"name":"Z"})");
  // The prefix is matched without regard to case, so this key is listed, and it is returned
  // exactly as stored.
  put_preference("CATEGORY:upper", 1, R"({"name":"U"})");
  // Only b also has a stored entry, so a and c are the rows that can be added from the table.
  for (const char* id : {"a", "b", "c"}) {
    db.prepare("INSERT INTO categories VALUES(?1,?2,?3,'2026-01-01T00:00:00.000Z')")
        .bind_all(store_a, id, std::string("tabela ") + id)
        .run();
  }
  const auto listed = directory_entries::list_directory_preferences(db, store_a);
  std::vector<std::string> keys;
  for (const auto& entry : listed) keys.push_back(entry["key"].get<std::string>());
  // Stored entries come first, sorted by key with capitals ahead of small letters; the table rows
  // without an entry follow. Category b appears once, since listing both would give the directory
  // two versions of it.
  EXPECT_EQ(keys, (std::vector<std::string>{"CATEGORY:upper", "brand:z", "category:b", "supplier:a", "category:a",
                                            "category:c"}));
  EXPECT_EQ(listed[2]["document"]["deleted"], true) << "the stored entry wins over the table row";
  // Index 3 is the damaged supplier. It keeps its place so the rest of the directory can still be
  // shown.
  EXPECT_EQ(listed[3]["document"], nullptr);
  // A table row has no document of its own, so one is built from its name, with deleted false and
  // revision 0 because nothing was stored under that key.
  EXPECT_EQ(listed[4],
            (json{{"document", {{"deleted", false}, {"name", "tabela a"}}}, {"key", "category:a"}, {"revision", 0}}));
}

TEST_F(Reads, ACommentWithItsNewestUnsettledChange) {
  const std::string customer = test_id('c', 1);
  const std::string quote = test_id('d', 1);
  const std::string key = "operation_note:" + customer + ":quote:" + quote;
  db.prepare("INSERT INTO ux_customers(establishment_id,id,name) VALUES(?1,?2,'ANA')")
      .bind_all(store_a, customer)
      .run();
  // The key names both a customer and a quote, and the quote's document has to name the same
  // customer for the comment to be bound to it.
  db.prepare(
        "INSERT INTO pdv_heads(establishment_id,entity_kind,entity_id,revision,document) VALUES(?1,'quote',?2,1,"
        "?3)")
      .bind_all(store_a, quote,
                json{{"customer_id", customer}, {"items", json::array()}, {"payments", json::array()}}.dump())
      .run();
  // With nothing stored and nothing queued the answer is an empty text at revision 0 in state
  // "synced", not a failure, so a caller can show an empty comment.
  EXPECT_EQ(ux_preferences::preference_with_pending_state(db, store_a, key),
            (json{{"document", {{"text", ""}}}, {"error", nullptr}, {"revision", 0}, {"state", "synced"}}));
  // The refused change is queued first and the pending one after it. The newer decides, so the
  // state is "pending" and the older error text stays hidden.
  queue(test_id('b', 5), key, "error", "{}", 0, "invalid_note_binding");
  queue(test_id('b', 6), key, "pending");
  put_preference(key, 2, R"({"text":"oi"})");
  // The text and revision come from the stored preference; the queue, whose documents here are
  // just "{}", supplies the state and the error.
  EXPECT_EQ(ux_preferences::preference_with_pending_state(db, store_a, key),
            (json{{"document", {{"text", "oi"}}}, {"error", nullptr}, {"revision", 2}, {"state", "pending"}}));
  // Settling the newer change uncovers the older refusal, which is now the newest unsettled one.
  db.exec("UPDATE ux_outbox SET state='synced' WHERE state='pending'");
  EXPECT_EQ(ux_preferences::preference_with_pending_state(db, store_a, key)["error"], "invalid_note_binding");
  // Both are proper preference keys, and the customer even exists, but neither is a comment key,
  // so the call refuses them.
  for (const std::string& other : {std::string("settings"), "customer:" + customer}) {
    EXPECT_EQ(failure_of([&] { ux_preferences::preference_with_pending_state(db, store_a, other); }),
              "Vínculo de comentário inválido");
  }
}

}  // namespace
}  // namespace vexul::preference_reads_test
