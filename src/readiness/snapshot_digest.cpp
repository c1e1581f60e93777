// The snapshot digest: one SHA-256 stream fed table by table, never assembled whole. The rows of
// one table are encoded, sorted as byte strings and fed, then dropped before the next table is
// read, so the digest does not depend on the order SQLite returns rows in.

#include "readiness/readiness_checks.h"
#include "support/text.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace vexul::primary_choice {

namespace {

constexpr std::string_view domain_label{"vexul-primary-readiness-v1\0", 27};

enum Tag : unsigned char { null_tag = 0, integer_tag = 1, real_tag = 2, text_tag = 3, blob_tag = 4 };

// The value as 8 bytes, little-endian.
std::array<char, 8> little_endian(std::uint64_t value) {
  std::array<char, 8> bytes;
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

void push_u64(std::string& out, std::uint64_t value) {
  const auto bytes = little_endian(value);
  out.append(bytes.data(), bytes.size());
}

void push_value(std::string& out, Tag tag, const void* bytes, std::size_t size) {
  out.push_back(static_cast<char>(tag));
  push_u64(out, size);
  out.append(static_cast<const char*>(bytes), size);
}

// The row the statement stands on, column by column by each value's own storage class.
void encode_row(sqlite3_stmt* statement, int columns, std::string& out) {
  sqlite3* db = sqlite3_db_handle(statement);
  for (int c = 0; c < columns; ++c) {
    switch (sqlite3_column_type(statement, c)) {
      case SQLITE_NULL: push_value(out, null_tag, nullptr, 0); break;
      case SQLITE_INTEGER: {
        const auto value = static_cast<std::uint64_t>(sqlite3_column_int64(statement, c));
        out.push_back(static_cast<char>(integer_tag));
        push_u64(out, 8);
        push_u64(out, value);
        break;
      }
      case SQLITE_FLOAT: {
        const double value = sqlite3_column_double(statement, c);
        std::uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        out.push_back(static_cast<char>(real_tag));
        push_u64(out, 8);
        push_u64(out, bits);
        break;
      }
      case SQLITE_TEXT: {
        const unsigned char* text = sqlite3_column_text(statement, c);
        const int size = sqlite3_column_bytes(statement, c);
        if (!text && sqlite3_errcode(db) == SQLITE_NOMEM) readiness_proof_unavailable();
        push_value(out, text_tag, text, static_cast<std::size_t>(size));
        break;
      }
      default: {
        const void* blob = sqlite3_column_blob(statement, c);
        const int size = sqlite3_column_bytes(statement, c);
        if (!blob && size > 0) readiness_proof_unavailable();
        push_value(out, blob_tag, blob, static_cast<std::size_t>(size));
        break;
      }
    }
  }
}

class Digest {
 public:
  Digest() { crypto_hash_sha256_init(&state_); }
  void feed(std::string_view bytes) {
    crypto_hash_sha256_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }
  void feed_u64(std::uint64_t value) {
    const auto bytes = little_endian(value);
    feed({bytes.data(), bytes.size()});
  }
  std::string finish() {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state_, digest);
    std::string out;
    text::push_lower_hex(out, std::span<const std::uint8_t>(digest, sizeof digest));
    return out;
  }

 private:
  crypto_hash_sha256_state state_;
};

void feed_table(sqlite::Connection& db, std::string_view store, std::string_view table, Digest& digest) {
  digest.feed(table);
  std::vector<std::string> rows;
  {
    auto statement = db.prepare(std::string("SELECT * FROM ").append(table).append(" WHERE establishment_id=?1"));
    statement.bind(1, store);
    std::size_t last_size = 0;
    while (statement.step()) {
      std::string row;
      row.reserve(last_size);
      // Counted after the step: a kept statement compiled before a column was added is compiled
      // again by that step, and only then has the added column.
      encode_row(statement.handle(), statement.column_count(), row);
      last_size = row.size();
      rows.push_back(std::move(row));
    }
  }
  // Plain byte order: unsigned bytes, a prefix first.
  std::sort(rows.begin(), rows.end(), [](const std::string& a, const std::string& b) {
    const std::size_t common = std::min(a.size(), b.size());
    const int order = std::memcmp(a.data(), b.data(), common);
    return order != 0 ? order < 0 : a.size() < b.size();
  });
  digest.feed_u64(rows.size());
  for (const auto& row : rows) {
    digest.feed_u64(row.size());
    digest.feed(row);
  }
}

}  // namespace

std::string readiness_snapshot_hash(sqlite::Connection& db, std::string_view store, std::string_view terminal_id) {
  return proof_reads([&] {
    Digest digest;
    digest.feed(domain_label);
    digest.feed(store);
    digest.feed(terminal_id);
    for (std::string_view table : readiness_table_list) feed_table(db, store, table, digest);
    return digest.finish();
  });
}

}  // namespace vexul::primary_choice
