#pragma once

// The server sends no mail: a message is written as one file to the mail folder (0600), where
// whoever runs the server reads it.

#include <filesystem>
#include <string>

namespace vexul::cloud_server {

// Answers the file written. Throws when the folder cannot be written.
std::filesystem::path write_mail(const std::filesystem::path& folder, const std::string& to, const std::string& subject,
                                 const std::string& text);

}  // namespace vexul::cloud_server
