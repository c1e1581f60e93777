// The purchase list a preview window stores: whatever JSON the interface sends, the check either
// accepts it or refuses with one of its four texts; it never reads past a row or throws anything
// else.

#include "desktop_engine/import_bodies.h"
#include "fuzz_check.h"
#include "support/failure.h"
#include "support/json_text.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vexul::fuzz::as_text(data, size);
  nlohmann::json document;
  try {
    document = vexul::json_text::parse(text);
  } catch (const vexul::Failure&) {
    return 0;  // not JSON: the command's argument reader refuses it before the check
  }
  try {
    vexul::import_bodies::check_preview_document(document);
  } catch (const vexul::Failure& refused) {
    const std::string message = refused.what();
    VEXUL_FUZZ_CHECK(message == "Lista inválida" || message == "Lista de impressão inválida" ||
                         message == "Texto de impressão inválido" || message == "Quantidade inválida",
                     message);
  } catch (const std::exception& fault) {
    vexul::fuzz::fail("only a refusal leaves the check", fault.what());
  }
  return 0;
}
