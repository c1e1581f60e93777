#include "vexul_cloud/mail.h"

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <stdexcept>

#include "vexul_cloud/crypto.h"

namespace vexul::cloud_server {

std::filesystem::path write_mail(const std::filesystem::path& folder, const std::string& to, const std::string& subject,
                                 const std::string& text) {
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0700);
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  char date[64];
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &utc);
  const auto path =
      folder / (std::string(stamp) + "-" + random_text(8, "abcdefghijklmnopqrstuvwxyz0123456789") + ".eml");
  const mode_t old = ::umask(077);
  std::ofstream out(path, std::ios::binary);
  ::umask(old);
  // Header values never carry a line break of the request's making.
  std::string safe_to;
  for (char c : to) {
    if (c != '\r' && c != '\n') safe_to += c;
  }
  out << "To: " << safe_to << "\r\nFrom: VEXUL <nao-responda@localhost>\r\nSubject: " << subject << "\r\nDate: " << date
      << "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
      << text;
  out.close();
  if (!out) throw std::runtime_error("cannot write mail to " + folder.string());
  return path;
}

}  // namespace vexul::cloud_server
