#include "support/single_row.h"

#include "support/byte_words.h"

#include <unicode/utf8.h>

#include <exception>

namespace vexul::sqlite {

namespace {

// The storage class names of the texts, as the answer shows them.
const char* class_name(int type) {
  switch (type) {
    case SQLITE_NULL: return "Null";
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    default: return "Blob";
  }
}

[[noreturn]] void invalid_type(const Statement& statement, int index, int type) {
  throw Error(SQLITE_MISMATCH, std::string("Invalid column type ") + class_name(type) +
                                   " at index: " + std::to_string(index) + ", name: " + statement.column_name(index));
}

// The decoding error of the first invalid UTF-8 sequence, worded as "invalid utf-8 sequence of {n}
// bytes from index {i}" (n the maximal invalid subpart) or, for a sequence cut short by the end of
// the text, "incomplete utf-8 byte sequence from index {i}"; none for valid text.
std::optional<std::string> utf8_error(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    i = static_cast<std::int32_t>(byte_words::past_ascii_words(text, static_cast<std::size_t>(i)));
    if (i == length) break;
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    const std::int32_t start = i;
    UChar32 cp;
    U8_NEXT(bytes, i, length, cp);
    if (cp >= 0) continue;
    const bool lead = bytes[start] >= 0xC2 && bytes[start] <= 0xF4;
    if (i == length && lead && i - start < 1 + U8_COUNT_TRAIL_BYTES(bytes[start])) {
      return "incomplete utf-8 byte sequence from index " + std::to_string(start);
    }
    return "invalid utf-8 sequence of " + std::to_string(i - start) + " bytes from index " + std::to_string(start);
  }
  return std::nullopt;
}

// The text of a column known to be TEXT, in place.
std::string_view checked_text(const Statement& statement, int index) {
  const auto* text = sqlite3_column_text(statement.handle(), index);
  const std::string_view view(
      reinterpret_cast<const char*>(text),
      text == nullptr ? 0 : static_cast<std::size_t>(sqlite3_column_bytes(statement.handle(), index)));
  if (auto error = utf8_error(view)) {
    throw Error(SQLITE_MISMATCH, "Conversion error from type Text at index: " + std::to_string(index) + ", " + *error);
  }
  return view;
}

std::string read_text(const Statement& statement, int index) { return std::string(checked_text(statement, index)); }

void check_index(const Statement& statement, int index) {
  if (index >= statement.column_count()) {
    throw Error(SQLITE_RANGE, "Invalid column index: " + std::to_string(index));
  }
}

}  // namespace

std::string_view read_text_in_place(const Statement& statement, int index) {
  check_index(statement, index);
  const int type = statement.column_type(index);
  if (type != SQLITE_TEXT) invalid_type(statement, index, type);
  return checked_text(statement, index);
}

ColumnValue read_column(const Statement& statement, int index, ColumnKind kind) {
  check_index(statement, index);
  const int type = statement.column_type(index);
  switch (kind) {
    case ColumnKind::text:
      if (type != SQLITE_TEXT) invalid_type(statement, index, type);
      return read_text(statement, index);
    case ColumnKind::text_or_null:
      if (type == SQLITE_NULL) return std::optional<std::string>();
      if (type != SQLITE_TEXT) invalid_type(statement, index, type);
      return std::optional<std::string>(read_text(statement, index));
    case ColumnKind::integer:
      if (type != SQLITE_INTEGER) invalid_type(statement, index, type);
      return statement.column_int64(index);
    case ColumnKind::integer_or_null:
      if (type == SQLITE_NULL) return std::optional<std::int64_t>();
      if (type != SQLITE_INTEGER) invalid_type(statement, index, type);
      return std::optional<std::int64_t>(statement.column_int64(index));
    case ColumnKind::count: {
      if (type != SQLITE_INTEGER) invalid_type(statement, index, type);
      const std::int64_t value = statement.column_int64(index);
      if (value < 0) {
        throw Error(SQLITE_RANGE,
                    "Integer " + std::to_string(value) + " out of range at index " + std::to_string(index));
      }
      return static_cast<std::uint64_t>(value);
    }
    case ColumnKind::flag:
      if (type != SQLITE_INTEGER) invalid_type(statement, index, type);
      return statement.column_int64(index) != 0;
  }
  invalid_type(statement, index, type);
}

namespace {

// Resets the statement when the read leaves, whichever way.
class ResetOnExit {
 public:
  explicit ResetOnExit(Statement& statement) : statement_(statement) {}
  ~ResetOnExit() { statement_.reset(); }
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;

 private:
  Statement& statement_;
};

void bind_parameters(Statement& statement, std::span<const Parameter> parameters) {
  const int needed = sqlite3_bind_parameter_count(statement.handle());
  if (parameters.size() != static_cast<std::size_t>(needed)) {
    throw Error(SQLITE_RANGE, "Wrong number of parameters passed to query. Got " + std::to_string(parameters.size()) +
                                  ", needed " + std::to_string(needed));
  }
  int index = 1;
  for (const auto& parameter : parameters) {
    std::visit([&](const auto& value) { statement.bind(index, value); }, parameter);
    ++index;
  }
}

}  // namespace

std::optional<std::vector<ColumnValue>> query_single_row(Statement& statement, std::span<const Parameter> parameters,
                                                         std::span<const ColumnKind> columns) {
  ResetOnExit reset(statement);
  bind_parameters(statement, parameters);
  if (!statement.step()) return std::nullopt;
  return read_current_row(statement, columns);
}

namespace {

// The first row's columns, read before the statement steps on (they are gone after); a failure to
// read them is kept for the caller, who raises it only if that row turns out to be the answer.
std::optional<std::vector<ColumnValue>> read_first_row(const Statement& statement, std::span<const ColumnKind> columns,
                                                       std::exception_ptr& failure) {
  try {
    return read_current_row(statement, columns);
  } catch (const Error&) {
    failure = std::current_exception();
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::vector<ColumnValue>> query_lone_row(Statement& statement, std::span<const Parameter> parameters,
                                                       std::span<const ColumnKind> columns, bool& more) {
  ResetOnExit reset(statement);
  more = false;
  bind_parameters(statement, parameters);
  if (!statement.step()) return std::nullopt;
  std::exception_ptr failure;
  auto values = read_first_row(statement, columns, failure);
  if (statement.step()) {
    more = true;
    return std::nullopt;
  }
  if (failure) std::rethrow_exception(failure);
  return values;
}

std::optional<std::vector<ColumnValue>> query_first_of_all_rows(Statement& statement,
                                                                std::span<const Parameter> parameters,
                                                                std::span<const ColumnKind> columns) {
  ResetOnExit reset(statement);
  bind_parameters(statement, parameters);
  if (!statement.step()) return std::nullopt;
  std::exception_ptr failure;
  auto values = read_first_row(statement, columns, failure);
  while (statement.step()) {
  }
  if (failure) std::rethrow_exception(failure);
  return values;
}

std::vector<ColumnValue> read_current_row(const Statement& statement, std::span<const ColumnKind> columns) {
  std::vector<ColumnValue> values;
  values.reserve(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    values.push_back(read_column(statement, static_cast<int>(i), columns[i]));
  }
  return values;
}

std::optional<std::vector<ColumnValue>> query_single_row(Connection& db, std::string_view sql,
                                                         std::span<const Parameter> parameters,
                                                         std::span<const ColumnKind> columns) {
  auto statement = db.prepare(sql);
  return query_single_row(statement, parameters, columns);
}

}  // namespace vexul::sqlite
