// The snapshot digest against an independent encoder (Python's sqlite3 and hashlib over the same
// file) on a store whose 22 tables hold every storage class, against a stream built by hand for
// the example row, and under the changes that must or must not move it.

#include "readiness/primary_choice.h"
#include "support/text.h"

#include "common/subprocess.h"
#include "readiness/readiness_fixture.h"

#include <gtest/gtest.h>

#include <set>

namespace vexul::snapshot_digest_test {
namespace {

using primary_choice::readiness_snapshot_hash;
using primary_choice::readiness_table_list;
using testing::store_a;
using testing::store_b;

std::string python_digest(const std::filesystem::path& file, const std::string& store, const std::string& terminal) {
  const auto result = testing::run_process(
      "/usr/bin/python3",
      {std::string(VEXUL_SOURCE_DIR) + "/tests/readiness/readiness_digest.py", file.string(), store, terminal});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  return result.out.substr(0, result.out.find('\n'));
}

void push_u64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

class SnapshotDigest : public testing::ReadinessFixture {
 protected:
  std::filesystem::path file = establishment_storage::resolve_establishment_database(legacy, store_a);
  const std::string pinned_terminal = "3f2b8c1e-9d4a-4b6e-8f10-2a7c5e9d0b41";

  // `rows` rows of every table for `store`, each column taking the storage classes in turn (NULL
  // where the column allows it), on a connection without triggers, foreign keys or CHECKs, so
  // that every class the encoder knows reaches every table. SQLite's affinities convert some
  // values as they are stored; both encoders read what was stored.
  void fill(sqlite::Connection& raw, const std::string& store, int rows, int first = 0) {
    for (std::string_view table : readiness_table_list) {
      struct Column {
        std::string name;
        bool not_null;
        bool rowid;
      };
      std::vector<Column> columns;
      bool keyed_by_store = false;
      int key_columns = 0;
      auto info = raw.prepare("SELECT name,\"notnull\",type,pk FROM pragma_table_info(?1)");
      info.bind(1, table);
      while (info.step()) {
        columns.push_back({info.column_text(0), info.column_int64(1) != 0,
                           info.column_text(2) == "INTEGER" && info.column_int64(3) == 1});
        keyed_by_store = keyed_by_store || (columns.back().name == "establishment_id" && info.column_int64(3) == 1);
        key_columns += info.column_int64(3) > 0;
      }
      // A table keyed by the store alone (the binding) holds one row per store.
      const bool one_per_store = keyed_by_store && key_columns == 1;
      std::string names;
      std::string marks;
      for (std::size_t i = 0; i < columns.size(); ++i) {
        names += (i ? "," : "") + columns[i].name;
        marks += (i ? ",?" : "?") + std::to_string(i + 1);
      }
      auto insert = raw.prepare("INSERT INTO " + std::string(table) + "(" + names + ") VALUES(" + marks + ")");
      for (int r = first; r < first + (one_per_store ? 1 : rows); ++r) {
        insert.reset();
        for (std::size_t i = 0; i < columns.size(); ++i) {
          const int index = static_cast<int>(i) + 1;
          const int n = 1000 * r + static_cast<int>(i);
          if (columns[i].name == "establishment_id") {
            insert.bind(index, store);
            continue;
          }
          int kind = (r + static_cast<int>(i)) % 5;
          if (columns[i].rowid) kind = 1;
          if (kind == 0 && columns[i].not_null) kind = 3;
          switch (kind) {
            case 0: insert.bind(index, nullptr); break;
            case 1: insert.bind(index, static_cast<std::int64_t>(n)); break;
            case 2: insert.bind(index, n + 0.25); break;
            case 3: insert.bind(index, "vâlor " + std::to_string(n)); break;
            default: insert.bind_blob(index, std::string("\0\xff", 2) + std::to_string(n)); break;
          }
        }
        insert.run();
      }
    }
  }

  sqlite::Connection raw_store() {
    db.close();
    auto raw = sqlite::Connection::open(file);
    raw.exec("PRAGMA foreign_keys=OFF; PRAGMA ignore_check_constraints=ON; PRAGMA synchronous=OFF");
    std::vector<std::string> triggers;
    auto list = raw.prepare("SELECT name FROM sqlite_master WHERE type='trigger'");
    while (list.step()) triggers.push_back(list.column_text(0));
    for (const auto& name : triggers) raw.exec("DROP TRIGGER " + name);
    raw.exec("DELETE FROM terminal_bindings");
    return raw;
  }

  std::string digest(sqlite::Connection& raw) { return readiness_snapshot_hash(raw, store_a, pinned_terminal); }
};

TEST_F(SnapshotDigest, MatchesAnIndependentEncoderOnEveryTableAndEveryStorageClass) {
  auto raw = raw_store();
  fill(raw, store_a, 7);
  fill(raw, store_b, 2, 50);

  std::set<std::string> classes;
  for (std::string_view table : readiness_table_list) {
    std::set<std::string> in_table;
    auto columns = raw.prepare("SELECT name FROM pragma_table_info(?1)");
    columns.bind(1, table);
    while (columns.step()) {
      auto kinds = raw.prepare("SELECT DISTINCT typeof(" + columns.column_text(0) + ") FROM " + std::string(table) +
                               " WHERE establishment_id=?1");
      kinds.bind(1, store_a);
      while (kinds.step()) in_table.insert(kinds.column_text(0));
    }
    EXPECT_TRUE(in_table.contains("text") && in_table.contains("blob"))
        << table << ": " << ::testing::PrintToString(in_table);
    classes.insert(in_table.begin(), in_table.end());
  }
  EXPECT_EQ(classes, (std::set<std::string>{"blob", "integer", "null", "real", "text"}));

  const std::string ours = digest(raw);
  EXPECT_EQ(ours.size(), 64u);
  EXPECT_EQ(ours, python_digest(file, store_a, pinned_terminal));

  // Any one changed value, in any table, moves the digest; the other encoder agrees at the end.
  std::set<std::string> seen{ours};
  for (std::string_view table : readiness_table_list) {
    const std::string name(table);
    auto column = raw.prepare("SELECT name FROM pragma_table_info(?1) WHERE name<>'establishment_id' AND pk=0 LIMIT 1");
    column.bind(1, table);
    ASSERT_TRUE(column.step());
    raw.exec("UPDATE " + name + " SET " + column.column_text(0) + "=x'0102' WHERE rowid=(SELECT min(rowid) FROM " +
             name + " WHERE establishment_id='" + store_a + "')");
    EXPECT_TRUE(seen.insert(digest(raw)).second) << name;
  }
  EXPECT_EQ(digest(raw), python_digest(file, store_a, pinned_terminal));
}

TEST_F(SnapshotDigest, RowOrderAndOtherStoresChangeNothingWhileAddedAndRemovedRowsDo) {
  auto raw = raw_store();
  fill(raw, store_a, 6);
  const std::string before = digest(raw);

  // Other stores' rows, and the same rows read in another order.
  fill(raw, store_b, 6, 100);
  EXPECT_EQ(digest(raw), before);
  for (std::string_view table : readiness_table_list) {
    auto column =
        raw.prepare("SELECT name FROM pragma_table_info(?1) WHERE name<>'establishment_id' ORDER BY cid DESC LIMIT 1");
    column.bind(1, table);
    ASSERT_TRUE(column.step());
    raw.exec("CREATE INDEX backwards_" + std::string(table) + " ON " + std::string(table) + "(establishment_id, " +
             column.column_text(0) + " DESC)");
  }
  raw.exec("VACUUM");
  EXPECT_EQ(digest(raw), before);
  {
    testing::TempDir other;
    const auto copy = other / "copy.sqlite3";
    raw.exec("VACUUM INTO '" + copy.string() + "'");
    auto reversed = sqlite::Connection::open(copy);
    reversed.exec("PRAGMA ignore_check_constraints=ON");
    for (std::string_view table : readiness_table_list) {
      const std::string name(table);
      reversed.exec("CREATE TEMP TABLE held AS SELECT * FROM " + name + " ORDER BY rowid DESC; DELETE FROM " + name +
                    "; INSERT INTO " + name + " SELECT * FROM held; DROP TABLE held");
    }
    EXPECT_EQ(readiness_snapshot_hash(reversed, store_a, pinned_terminal), before);
  }

  // An added row moves the digest and removing it brings it back; removing a row moves it.
  raw.prepare("INSERT INTO customer_aliases VALUES(?1,'extra','c','','o')").bind_all(store_a).run();
  EXPECT_NE(digest(raw), before);
  EXPECT_EQ(digest(raw), python_digest(file, store_a, pinned_terminal));
  raw.exec("DELETE FROM customer_aliases WHERE alias_id='extra'");
  EXPECT_EQ(digest(raw), before);
  raw.exec(std::string("DELETE FROM pdv_heads WHERE rowid=(SELECT max(rowid) FROM pdv_heads WHERE establishment_id='") +
           store_a + "')");
  EXPECT_NE(digest(raw), before);

  // A column added later is encoded too, NULL included.
  const std::string without = digest(raw);
  raw.exec("ALTER TABLE ux_preferences ADD COLUMN later TEXT");
  EXPECT_NE(digest(raw), without);
  EXPECT_EQ(digest(raw), python_digest(file, store_a, pinned_terminal));
}

// Rows of a few MB, some larger than the encoder's buffer blocks and many that end past one, are
// encoded whole and in their order, as the other encoder reads them.
TEST_F(SnapshotDigest, LargeRowsAreEncodedWholeWhereverTheyFall) {
  auto raw = raw_store();
  fill(raw, store_a, 2);
  auto insert = raw.prepare("INSERT INTO customer_aliases VALUES(?1,?2,'c',?3,'o')");
  for (int r = 0; r < 16; ++r) {
    // About 20 MB: sizes from 9 bytes to 5 MB, blobs and texts in turn, contents that differ early.
    const std::size_t size = r % 8 == 5 ? (5u << 20) + r : 9 + 311'001u * static_cast<unsigned>(r % 8);
    std::string value(size, static_cast<char>('a' + r % 26));
    value[0] = static_cast<char>('A' + r);
    insert.reset();
    insert.bind(1, store_a);
    insert.bind(2, "large-" + std::to_string(r));
    if (r % 2) insert.bind_blob(3, value);
    else insert.bind(3, value);
    insert.run();
  }
  const std::string before = digest(raw);
  EXPECT_EQ(before, python_digest(file, store_a, pinned_terminal));
  raw.exec("UPDATE customer_aliases SET phone=phone||'z' WHERE alias_id='large-13'");
  EXPECT_NE(digest(raw), before);
  EXPECT_EQ(digest(raw), python_digest(file, store_a, pinned_terminal));
}

TEST_F(SnapshotDigest, TheStreamIsTheOneBuiltByHand) {
  // A file of the 22 tables reduced to what the stream depends on: rows (store, a, 1, c) in
  // ux_customers, every other table empty.
  testing::TempDir scratch;
  auto small = sqlite::Connection::open(scratch / "small.sqlite3");
  for (std::string_view table : readiness_table_list) {
    small.exec("CREATE TABLE " + std::string(table) + "(establishment_id TEXT" +
               (table == "ux_customers" ? ", a TEXT, b INTEGER, c)" : ")"));
  }
  small.prepare("INSERT INTO pdv_heads VALUES(?1)").bind_all(store_b).run();
  const auto stream_of = [&](const std::vector<std::string>& customer_rows) {
    std::string stream("vexul-primary-readiness-v1\0", 27);
    stream += store_a;
    stream += pinned_terminal;
    for (std::string_view table : readiness_table_list) {
      stream += table;
      push_u64(stream, table == "ux_customers" ? customer_rows.size() : 0);
      if (table != "ux_customers") continue;
      for (const auto& row : customer_rows) {
        push_u64(stream, row.size());
        stream += row;
      }
    }
    return text::sha256_hex_text(stream);
  };
  const auto store_value = [] {
    std::string value = "\x03";
    push_u64(value, 36);
    return value + store_a;
  };

  // The example row: the text ab, the integer 5 and NULL, after the store's own text.
  small.prepare("INSERT INTO ux_customers VALUES(?1,'ab',5,NULL)").bind_all(store_a).run();
  const std::string example("\x03\x02\0\0\0\0\0\0\0ab\x01\x08\0\0\0\0\0\0\0\x05\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 37);
  EXPECT_EQ(readiness_snapshot_hash(small, store_a, pinned_terminal), stream_of({store_value() + example}));
  // The value itself, so that no change of the hash or of the stream can move both sides at once.
  EXPECT_EQ(readiness_snapshot_hash(small, store_a, pinned_terminal),
            "0e41345b7ccb729eabb9fac09c3779db132290b250f8c982740b8b51d0777c2b");
  // Two identical rows: the count says 2 and both are hashed.
  small.prepare("INSERT INTO ux_customers VALUES(?1,'ab',5,NULL)").bind_all(store_a).run();
  EXPECT_EQ(readiness_snapshot_hash(small, store_a, pinned_terminal),
            stream_of({store_value() + example, store_value() + example}));
  small.exec("DELETE FROM ux_customers WHERE rowid=2");

  // NULL, an empty text and an empty blob differ, and so do the integer 1 and the real 1.0.
  std::set<std::string> digests;
  for (const char* value : {"NULL", "''", "x''", "1", "1.0"}) {
    small.exec(std::string("UPDATE ux_customers SET c=") + value);
    digests.insert(readiness_snapshot_hash(small, store_a, pinned_terminal));
  }
  EXPECT_EQ(digests.size(), 5u);

  // A text of 256 bytes sorts before one of 2 bytes: the length is little-endian.
  small.exec("DELETE FROM ux_customers");
  small.prepare("INSERT INTO ux_customers VALUES(?1,'zz',1,NULL),(?1,?2,1,NULL)")
      .bind_all(store_a, std::string(256, 'a'))
      .run();
  const auto row_of = [&](const std::string& a) {
    std::string row = store_value() + "\x03";
    push_u64(row, a.size());
    row += a + "\x01";
    push_u64(row, 8);
    push_u64(row, 1);
    row.push_back('\0');
    push_u64(row, 0);
    return row;
  };
  EXPECT_EQ(readiness_snapshot_hash(small, store_a, pinned_terminal),
            stream_of({row_of(std::string(256, 'a')), row_of("zz")}));

  small.exec("DROP TABLE card_settlements");
  EXPECT_EQ(testing::failure_of([&] { readiness_snapshot_hash(small, store_a, pinned_terminal); }),
            primary_choice::proof_unavailable);
}

TEST(Sha256HexText, TheEmptyMessageAndTheForm) {
  EXPECT_EQ(text::sha256_hex_text(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(text::sha256_hex_text("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace vexul::snapshot_digest_test
