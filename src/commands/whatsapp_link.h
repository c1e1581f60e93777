#pragma once

// The WhatsApp click-to-chat link the main window asks to open: an https link on the click-to-chat
// host, a path of one phone number and a query of one non-blank `text` message. GLib's URI parser
// reads it; what a browser's parser could read differently from it (a backslash before the query,
// an escape or a non-ASCII letter in the host, any user part) is refused as unsafe.

#include <string_view>

namespace vexul::whatsapp_link {

inline constexpr std::string_view invalid_link = "Link WhatsApp inválido";
inline constexpr std::string_view unsafe_link =
    "Somente links WhatsApp seguros podem ser abertos; confira também o tamanho da mensagem";
inline constexpr std::string_view invalid_content = "Telefone ou mensagem WhatsApp inválidos";
inline constexpr std::string_view not_opened = "Não foi possível abrir o WhatsApp no navegador padrão";

inline constexpr std::size_t max_link_bytes = 30000;

// Nothing when `url` may be opened; Failure with one of the first three texts otherwise.
// `chat_host` is compared exactly, in lower case.
void check_whatsapp_link(std::string_view url, std::string_view chat_host);

}  // namespace vexul::whatsapp_link
