// The printer list, the default printer and raw documents, over the print system.

#include "platform/printers.h"
#include "printing/receipt_chars.h"
#include "printing/receipt_printing.h"
#include "support/failure.h"

#include <algorithm>

namespace vexul::receipt_printing {

namespace {

// A name the spooler's units could not carry: 1,024 UTF-16 units or more.
bool too_long_for_spooler(std::string_view name) {
  // Code points from U+10000 up take a surrogate pair in UTF-16, so 512 of them already make 1,024
  // units and are too long.
  std::size_t units = 0;
  for (char32_t c : receipt_chars::decode(name)) units += c >= 0x10000 ? 2 : 1;
  return units >= 1024;
}

}  // namespace

std::string default_printer_name() {
  const auto found = printers::print_system()->default_printer();
  switch (found.state) {
    case printers::DefaultPrinter::State::unavailable: throw Failure("Impressora padrão indisponível");
    case printers::DefaultPrinter::State::none: break;
    case printers::DefaultPrinter::State::found:
      if (!too_long_for_spooler(found.name)) return found.name;
      break;
  }
  throw Failure("Nenhuma impressora padrão configurada no Windows");
}

std::vector<std::string> list_installed_printers() {
  auto names = printers::print_system()->list_printers();
  if (!names) throw Failure("Não foi possível listar impressoras");
  std::erase_if(*names, too_long_for_spooler);
  // unique drops only neighbouring equals, so the sort has to come first.
  std::sort(names->begin(), names->end());
  names->erase(std::unique(names->begin(), names->end()), names->end());
  return std::move(*names);
}

// Resolves the target, confirms that it is listed, then opens a raw document and goes through
// document start, page start, writes and both ends in that order. Once the document is open, each
// refusal aborts it first.
void print_receipt_raw(std::string_view printer_name, std::string_view data) {
  if (data.size() > raw_stream_limit) throw Failure("Comprovante excede limite");
  const std::string target = printer_name.empty() ? default_printer_name() : std::string(printer_name);
  const auto listed = list_installed_printers();
  if (std::find(listed.begin(), listed.end(), target) == listed.end()) {
    throw Failure("Impressora não encontrada: " + target + ". A operação comercial está salva");
  }
  auto document = printers::print_system()->open_raw(target);
  if (!document) throw Failure("Impressora indisponível. Confira a conexão e a fila do Windows");
  const auto abandon = [&](std::string_view message) {
    document->abort();
    throw Failure(std::string(message));
  };
  if (!document->start_document(raw_document_name)) abandon("Fila de impressão recusou o comprovante");
  if (!document->start_page()) abandon("Não foi possível iniciar o comprovante");
  std::size_t sent = 0;
  while (sent < data.size()) {
    const std::size_t asked = data.size() - sent;
    const auto taken = document->write(data.substr(sent));
    // A write may take only part of the data: if 600 of 1,000 bytes are accepted, the next turn
    // asks for 400. A count of 0 would loop for ever and one above the request would carry sent
    // past the end, so both stop the job.
    if (!taken || *taken == 0 || *taken > asked) {
      abandon("Envio de impressão interrompido. Confira a fila antes de reimprimir");
    }
    sent += *taken;
  }
  // The page must end before the document; if end_page fails, end_document is not called.
  if (!document->end_page() || !document->end_document()) {
    abandon("Resultado da impressão incerto. Confira a fila antes de reimprimir");
  }
}

}  // namespace vexul::receipt_printing
