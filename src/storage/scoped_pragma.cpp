#include "storage/scoped_pragma.h"

namespace vexul::scoped_pragma {

ScopedPragma::ScopedPragma(sqlite::Connection& db, std::string_view name, std::string_view value)
    : db_(db), name_(name) {
  try {
    kept_ = sqlite::query_int64(db_, "PRAGMA " + name_);
    if (kept_) db_.exec("PRAGMA " + name_ + " = " + std::string(value));
  } catch (const sqlite::Error&) {
    kept_.reset();
  }
}

ScopedPragma::~ScopedPragma() {
  if (!kept_) return;
  try {
    db_.exec("PRAGMA " + name_ + " = " + std::to_string(*kept_));
  } catch (const sqlite::Error&) {
    // The connection keeps the value until it closes.
  }
}

}  // namespace vexul::scoped_pragma
