#pragma once

// Direct printing of a sale, order, quote or the printer test page: the lines are built and the
// print request claimed under the database gate, the printer is driven with no gate held and no
// connection open, and the outcome is recorded under the gate again. The same request (`job`)
// never prints twice.

#include "access/local_session.h"
#include "documents/command_records.h"
#include "engine/desktop_state.h"
#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace vexul::printed_documents {

using command_records::PrinterSettings;

// After paper may have come out, a record that could not be confirmed answers this, never a
// text that invites a reprint; the job row stays 'claimed'.
inline constexpr std::string_view unconfirmed_record =
    "Impressão enviada; registro não confirmado. Confira a fila antes de reimprimir";

// The six lines of the printer test page.
std::vector<std::string> test_page_lines(std::string_view store_name, const PrinterSettings& settings);

// The finished lines of a sale, order or quote (header, body, address, advance lines), read on the
// caller's connection. Refusals: "Documento inválido", "Venda ainda não concluída; dados
// preservados", "Abatimento inválido" and those of the readers used.
std::vector<std::string> document_lines(sqlite::Connection& db, const local_session::LocalSession& session,
                                        std::string_view kind, std::string_view entity,
                                        const PrinterSettings& settings);

// The lines inserted into `body` after the first "CLIENTE:" line, else after the third line, else
// at the end.
void insert_address_lines(std::vector<std::string>& body, const std::vector<std::string>& address);

// SHA-256 of the compact payload {"lines": ..., "settings": ...}, keys in byte order.
std::string print_fingerprint(const std::vector<std::string>& lines, const PrinterSettings& settings);

// The body of `document_print`: {physical_output_confirmed: false, state: "spooled"} or a refusal.
nlohmann::json document_print(const desktop_state::DesktopState& state, std::string_view store, std::string_view kind,
                              std::string_view entity, std::string_view job);

}  // namespace vexul::printed_documents
