#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace vexul {

// The ordinary refusal of domain code: its text is the Portuguese message the operator reads.
// The command boundary turns it into the reply string; any other exception is a fault.
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& message) : std::runtime_error(message) {}
  const char* message() const noexcept { return what(); }
};

// The text of the exception being handled, for log lines; call inside a catch block.
inline std::string current_exception_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace vexul
