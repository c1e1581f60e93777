#pragma once

// A connection setting changed for the duration of one piece of work and given its value back
// afterwards. Both texts are fixed by the caller (pragmas take no parameters). A setting that
// cannot be read or changed leaves the work as it was; one that cannot be given back stays until
// the connection closes.

#include "support/sqlite.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexul::scoped_pragma {

class ScopedPragma {
 public:
  ScopedPragma(sqlite::Connection& db, std::string_view name, std::string_view value);
  ScopedPragma(const ScopedPragma&) = delete;
  ScopedPragma& operator=(const ScopedPragma&) = delete;
  ~ScopedPragma();

 private:
  sqlite::Connection& db_;
  std::string name_;
  std::optional<std::int64_t> kept_;
};

}  // namespace vexul::scoped_pragma
