/*
 * Writes one message as an .eml file in an owner-only folder and returns its path. The folder is
 * made and restricted first, then the text is written through the owner-only file helper, so both
 * steps must succeed before a path comes back.
 */
#include "vexul_cloud/mail.h"

#include <chrono>
#include <ctime>
#include <stdexcept>

#include "vexul_cloud/crypto.h"
#include "vexul_cloud/private_files.h"

namespace vexul::cloud_server {

std::filesystem::path write_mail(const std::filesystem::path& folder, const std::string& to, const std::string& subject,
                                 const std::string& text) {
  make_owner_only_folder(folder);
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  char date[64];
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &utc);
  // The UTC stamp makes names sort by time; the random part keeps two messages of the same second
  // from sharing a file.
  const auto path =
      folder / (std::string(stamp) + "-" + random_text(8, "abcdefghijklmnopqrstuvwxyz0123456789") + ".eml");
  // Header values never carry a line break of the request's making.
  std::string safe_to;
  for (char c : to) {
    if (c != '\r' && c != '\n') safe_to += c;
  }
  try {
    // The empty line after Content-Type ends the headers; the text follows unchanged.
    write_owner_only_file(path, "To: " + safe_to + "\r\nFrom: VEXUL <nao-responda@localhost>\r\nSubject: " + subject +
                                    "\r\nDate: " + date +
                                    "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + text);
  } catch (const std::runtime_error&) {
    throw std::runtime_error("cannot write mail to " + folder.string());
  }
  return path;
}

}  // namespace vexul::cloud_server
