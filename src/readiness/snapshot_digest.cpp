// The snapshot digest: one SHA-256 stream fed table by table, never assembled whole. The rows of
// one table are encoded, sorted as byte strings and fed, then dropped before the next table is
// read (their buffer is reused), so the digest does not depend on the order SQLite returns rows in.

#include "readiness/readiness_checks.h"
#include "support/sha256.h"
#include "support/text.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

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

// The encoded rows of one table, end to end in large blocks kept from table to table: a table of
// 50,000 rows costs no allocation per row, and no block is ever moved to grow (a row that does not
// fit where its block ends moves to the next one whole).
class RowArena {
 public:
  void clear() {
    for (auto& block : blocks_) block.clear();
    current_ = 0;
    row_start_ = 0;
    rows_.clear();
  }

  void begin_row() { row_start_ = block().size(); }
  void append(const void* bytes, std::size_t size) {
    make_room(size);
    block().append(static_cast<const char*>(bytes), size);
  }
  void end_row() { rows_.push_back(std::string_view(block()).substr(row_start_)); }

  std::vector<std::string_view>& rows() { return rows_; }

 private:
  static constexpr std::size_t block_size = std::size_t{4} << 20;

  std::string& block() {
    if (blocks_.empty()) blocks_.emplace_back().reserve(block_size);
    return blocks_[current_];
  }

  // Blocks are always larger than the short-string buffer, so moving one (as the vector grows)
  // keeps its bytes where they are and the rows' views stay valid.
  void make_room(std::size_t size) {
    if (block().capacity() - block().size() >= size) return;
    const std::size_t partial = block().size() - row_start_;
    if (current_ + 1 == blocks_.size()) blocks_.emplace_back();
    std::string& full = blocks_[current_];
    std::string& next = blocks_[++current_];
    next.reserve(std::max(block_size, 2 * (partial + size)));
    next.append(full, row_start_, partial);
    full.resize(row_start_);
    row_start_ = 0;
  }

  std::vector<std::string> blocks_;
  std::size_t current_ = 0;
  std::size_t row_start_ = 0;
  std::vector<std::string_view> rows_;
};

// The tag and the payload's size (8 bytes, little-endian), then the payload.
void push_value(RowArena& out, Tag tag, const void* bytes, std::size_t size) {
  std::array<char, 9> head;
  head[0] = static_cast<char>(tag);
  const auto length = little_endian(size);
  std::copy(length.begin(), length.end(), head.begin() + 1);
  out.append(head.data(), head.size());
  out.append(bytes, size);
}

// A value of 8 bytes (an integer, a real's bits): its tag, the size 8 and the value in one piece.
void push_fixed(RowArena& out, Tag tag, std::uint64_t value) {
  std::array<char, 17> all{};
  all[0] = static_cast<char>(tag);
  all[1] = 8;
  const auto bytes = little_endian(value);
  std::copy(bytes.begin(), bytes.end(), all.begin() + 9);
  out.append(all.data(), all.size());
}

// The row the statement stands on, column by column by each value's own storage class.
void encode_row(sqlite3_stmt* statement, int columns, RowArena& out) {
  sqlite3* db = sqlite3_db_handle(statement);
  for (int c = 0; c < columns; ++c) {
    switch (sqlite3_column_type(statement, c)) {
      case SQLITE_NULL: push_value(out, null_tag, nullptr, 0); break;
      case SQLITE_INTEGER: {
        push_fixed(out, integer_tag, static_cast<std::uint64_t>(sqlite3_column_int64(statement, c)));
        break;
      }
      case SQLITE_FLOAT: {
        const double value = sqlite3_column_double(statement, c);
        std::uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        push_fixed(out, real_tag, bits);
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
  void feed(std::string_view bytes) { hash_.update(bytes); }
  void feed_u64(std::uint64_t value) {
    const auto bytes = little_endian(value);
    feed({bytes.data(), bytes.size()});
  }
  std::string finish() {
    std::string out;
    text::push_lower_hex(out, std::span<const std::uint8_t>(hash_.finish()));
    return out;
  }

 private:
  Sha256 hash_;
};

void feed_table(sqlite::Connection& db, std::string_view store, std::string_view table, Digest& digest,
                RowArena& encoded) {
  digest.feed(table);
  encoded.clear();
  {
    auto statement = db.prepare(std::string("SELECT * FROM ").append(table).append(" WHERE establishment_id=?1"));
    statement.bind(1, store);
    while (statement.step()) {
      encoded.begin_row();
      // Counted after the step: a kept statement compiled before a column was added is compiled
      // again by that step, and only then has the added column.
      encode_row(statement.handle(), statement.column_count(), encoded);
      encoded.end_row();
    }
  }
  // Plain byte order: unsigned bytes, a prefix first (std::string_view compares so).
  auto& rows = encoded.rows();
  std::sort(rows.begin(), rows.end());
  digest.feed_u64(rows.size());
  for (std::string_view row : rows) {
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
    RowArena encoded;
    for (std::string_view table : readiness_table_list) feed_table(db, store, table, digest, encoded);
    return digest.finish();
  });
}

}  // namespace vexul::primary_choice
