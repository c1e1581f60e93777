// The JSON text entry: the generic parse, its unbounded form for messages, the text document of
// the record readers and the free-JSON reader of that document agree on what they accept and on
// the value, and a value written out reads back the same, kinds included.

#include "fuzz_check.h"
#include "support/json_equal.h"
#include "support/json_read.h"
#include "support/json_text.h"

#include <optional>
#include <string>

namespace {

using vexul::json_equal::same_json;
using vexul::json_messages::ReadError;
using Json = nlohmann::json;

std::string head(const Json& value) { return vexul::json_read::compact_text(value).substr(0, 400); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace json_text = vexul::json_text;
  const std::string_view text = vexul::fuzz::as_text(data, size);

  std::optional<Json> value;
  try {
    value = json_text::parse(text);
  } catch (const ReadError&) {
  }
  std::optional<Json> unbounded;
  try {
    unbounded = json_text::parse_unbounded(text);
  } catch (const ReadError& e) {
    VEXUL_FUZZ_CHECK(!value, e.message());
  }
  bool document_read = false;
  try {
    const json_text::TextDocument document(text);
    document_read = true;
  } catch (const ReadError&) {
  }
  VEXUL_FUZZ_CHECK(document_read == unbounded.has_value(), text.substr(0, 400));
  std::optional<Json> free_value;
  try {
    free_value = vexul::json_read::from_json_text<Json>(text);
  } catch (const ReadError&) {
  }
  VEXUL_FUZZ_CHECK(free_value.has_value() == value.has_value(), text.substr(0, 400));
  if (!value) return 0;

  VEXUL_FUZZ_CHECK(unbounded && same_json(*value, *unbounded), head(*value));
  VEXUL_FUZZ_CHECK(same_json(*value, *free_value), head(*value));
  const std::string written = vexul::json_read::compact_text(*value);
  Json again;
  try {
    again = json_text::parse(written);
  } catch (const ReadError& e) {
    vexul::fuzz::fail("the written value reads again", e.message());
  }
  VEXUL_FUZZ_CHECK(same_json(*value, again), written.substr(0, 400));
  return 0;
}
