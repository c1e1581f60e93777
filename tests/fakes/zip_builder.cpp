/*
 * Writes a zip archive into a growing libzip memory source and returns its bytes, with entry names
 * passed raw and Unix modes kept. program_package hands make_zip a script and a text file. A
 * libzip failure detected here is thrown as std::runtime_error.
 */
#include "fakes/zip_builder.h"

#include <zip.h>

#include <stdexcept>

namespace vexul::testing {

std::string make_zip(const std::vector<ZipEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (buffer == nullptr) throw std::runtime_error("zip: buffer");
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip: open");
  // zip_close releases the archive's reference to the source; this extra one keeps the finished
  // bytes readable afterwards.
  zip_source_keep(buffer);
  std::vector<std::string> contents;  // read by libzip at close
  // libzip keeps pointers into these strings, so the vector must not reallocate and move them.
  contents.reserve(entries.size());
  for (const auto& entry : entries) {
    zip_int64_t index = -1;
    if (!entry.name.empty() && entry.name.back() == '/') {
      index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      const std::string& data = contents.emplace_back(entry.bytes);
      zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
      index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
    }
    if (index < 0) throw std::runtime_error(std::string("zip: add ") + zip_strerror(archive));
    // Unix modes sit in the upper 16 bits: 0100755 is 0x81ED, stored as 0x81ED0000.
    zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(entry.mode) << 16);
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip: close");
  std::string out;
  if (zip_source_open(buffer) != 0) throw std::runtime_error("zip: reopen");
  char chunk[4096];
  for (zip_int64_t got; (got = zip_source_read(buffer, chunk, sizeof chunk)) > 0;) out.append(chunk, got);
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&error);
  return out;
}

std::string program_package(const std::string& marker) {
  const std::string script = "#!/bin/sh\nprintf '{\"started\":\"%s\",\"args\":%s}\\n' '" + marker + "' \"$#\"\n";
  return make_zip({{"vexul", script, 0100755}, {"share/LEIA-ME.txt", "Versão nova.\n", 0100644}});
}

}  // namespace vexul::testing
