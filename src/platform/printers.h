#pragma once

// The printers of this computer, as the print paths see them: the printer list, the default
// printer, a raw document sent byte for byte, and a driver page (a device context that measures
// and draws text on one page of a size the paper record sets). The product's print system is CUPS
// (raw jobs, and driver pages drawn with cairo and pango and sent as one PDF job); tests put a
// recording one in its place. Printer names are data for the print system, never shell words.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::printers {

// The driver's paper record: the fixed part of a Windows device-mode record (84 bytes, little
// endian) followed by the driver's own bytes. Only the fields below are read or written.
namespace paper_record {
inline constexpr std::size_t fixed_size = 84;
inline constexpr std::size_t size_offset = 68;          // dmSize, u16
inline constexpr std::size_t driver_extra_offset = 70;  // dmDriverExtra, u16
inline constexpr std::size_t fields_offset = 72;        // dmFields, u32
inline constexpr std::size_t orientation_offset = 76;   // dmOrientation
inline constexpr std::size_t paper_size_offset = 78;    // dmPaperSize
inline constexpr std::size_t paper_length_offset = 80;  // dmPaperLength, tenths of a millimetre
inline constexpr std::size_t paper_width_offset = 82;   // dmPaperWidth, tenths of a millimetre
inline constexpr std::uint32_t dm_orientation = 0x1;
inline constexpr std::uint32_t dm_papersize = 0x2;
inline constexpr std::uint32_t dm_paperlength = 0x4;
inline constexpr std::uint32_t dm_paperwidth = 0x8;
inline constexpr std::uint32_t dm_copies = 0x100;
inline constexpr std::uint32_t dm_formname = 0x10000;

std::uint16_t read_u16(std::span<const std::uint8_t> record, std::size_t offset);
std::uint32_t read_u32(std::span<const std::uint8_t> record, std::size_t offset);
void write_u16(std::span<std::uint8_t> record, std::size_t offset, std::uint16_t value);
void write_u32(std::span<std::uint8_t> record, std::size_t offset, std::uint32_t value);
}  // namespace paper_record

// One raw document on one printer, from its opening to its close (the object's end).
class RawDocument {
 public:
  virtual ~RawDocument() = default;
  virtual bool start_document(std::string_view document_name) = 0;
  virtual bool start_page() = 0;
  // How many bytes of `data` the print system took; none when the write failed.
  virtual std::optional<std::size_t> write(std::string_view data) = 0;
  virtual bool end_page() = 0;
  virtual bool end_document() = 0;
  // Abandons the started document.
  virtual void abort() = 0;
};

// What a device context reports (the GDI capability indexes of the driver page).
enum class Capability { logpixelsx, logpixelsy, horzres, vertres, physicalwidth, physicalheight };

// A device context on a printer's driver, made from a paper record: its metrics, one fixed-pitch
// font, text measure and output, one document of pages. The font and the context are given back
// when the object ends; an open document is then abandoned first.
class DeviceContext {
 public:
  virtual ~DeviceContext() = default;
  virtual int capability(Capability which) = 0;
  // A fixed-pitch font `height` pixels high (character height) and `width` wide, made and
  // selected; false when no font could be made.
  virtual bool select_font(int height, int width, std::string_view face) = 0;
  // Width in pixels of the text in the selected font; none when it cannot be measured.
  virtual std::optional<int> text_width(std::string_view text) = 0;
  // The context reset to a changed paper record (the font selected again); false when refused.
  virtual bool reset(std::span<const std::uint8_t> record) = 0;
  virtual bool start_document(std::string_view document_name) = 0;
  virtual bool start_page() = 0;
  virtual bool text_out(int x, int y, std::string_view text) = 0;
  virtual bool end_page() = 0;
  virtual bool end_document() = 0;
  virtual void abort_document() = 0;
};

// An opened printer as its driver sees it: the paper record it hands out.
class DriverPrinter {
 public:
  virtual ~DriverPrinter() = default;
  // The size in bytes of the driver's paper record (negative: the query failed).
  virtual long paper_record_size() = 0;
  // Fills the record (the buffer is at least the size above); false when refused.
  virtual bool read_paper_record(std::span<std::uint8_t> buffer) = 0;
};

struct DefaultPrinter {
  enum class State { none, found, unavailable };
  State state = State::none;
  std::string name;
};

class PrintSystem {
 public:
  virtual ~PrintSystem() = default;
  virtual DefaultPrinter default_printer() = 0;
  // Local printers and connections, in any order, possibly repeated; none when listing failed.
  virtual std::optional<std::vector<std::string>> list_printers() = 0;
  // Null when the printer cannot be opened.
  virtual std::unique_ptr<RawDocument> open_raw(std::string_view printer) = 0;
  virtual std::unique_ptr<DriverPrinter> open_driver(std::string_view printer) = 0;
  // Null when the driver does not accept the record.
  virtual std::unique_ptr<DeviceContext> create_device_context(std::string_view printer,
                                                               std::span<const std::uint8_t> record) = 0;
};

// The process's print system: CUPS unless a test put another in its place.
std::shared_ptr<PrintSystem> print_system();
// Tests only: the print system every print path uses from now on (null: CUPS again).
void use_print_system(std::shared_ptr<PrintSystem> system);

// The CUPS print system on its own, for the tests of the stand-in.
std::shared_ptr<PrintSystem> cups_print_system();

}  // namespace vexul::printers
