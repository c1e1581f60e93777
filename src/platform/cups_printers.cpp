// The CUPS print system: the printer list and the default printer asked of the scheduler by IPP,
// raw documents streamed as one job of format application/vnd.cups-raw, and the driver page of a
// thermal roll drawn with cairo and pango (a free fixed-pitch font) at 203 dots per inch, then
// sent as one PDF job. The paper record it hands out is our own device-mode record: an A4 form
// until the caller writes a roll size into it.

#include "platform/printers.h"

#include <cups/cups.h>

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstring>

namespace vexul::printers {

namespace {

namespace pr = paper_record;

// Converts paper sizes to pixels here and pixels back to PDF points in start_document; both must
// use the same value.
constexpr int device_dpi = 203;
// More than the 84 bytes of pr::fixed_size, so the fields written by offset fit in it.
constexpr std::size_t record_size = 220;
// Used whatever face the caller asks for; select_font ignores its face argument.
constexpr std::string_view fixed_pitch_face = "DejaVu Sans Mono";

// One IPP request on the default connection; the answer or null.
ipp_t* request(ipp_op_t op, const char* resource, ipp_t* req) {
  (void)op;
  // cupsDoRequest frees the request itself, so callers delete only the answer.
  return cupsDoRequest(CUPS_HTTP_DEFAULT, req, resource);
}

// The name is copied into a string because CUPS needs a terminating zero, which a string_view does
// not promise.
bool printer_exists(std::string_view name) {
  cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, std::string(name).c_str(), nullptr);
  if (dest == nullptr) return false;
  cupsFreeDests(1, dest);
  return true;
}

// A job on a connection of its own, so that abandoning it can cut the upload short.
class CupsJob {
 public:
  // Connects, creates the job, then opens its single document, in that order, as each step needs
  // the one before. If the document is refused the job already exists, so it is cancelled rather
  // than left empty in the queue. write() and finish() may be called only after this returned
  // true.
  bool start(std::string_view printer, std::string_view title, const char* format) {
    printer_ = std::string(printer);
    // Waits at most 30000 ms for the connection.
    http_ = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr);
    if (http_ == nullptr) return false;
    const std::string name(title);
    job_ = cupsCreateJob(http_, printer_.c_str(), name.c_str(), 0, nullptr);
    if (job_ == 0) return false;
    if (cupsStartDocument(http_, printer_.c_str(), job_, name.c_str(), format, 1) != HTTP_STATUS_CONTINUE) {
      cancel();
      return false;
    }
    streaming_ = true;
    return true;
  }
  bool write(std::string_view data) {
    if (data.empty()) return true;
    // HTTP "continue" means the scheduler is ready for more data; another status ends the upload
    // as failed.
    return cupsWriteRequestData(http_, data.data(), data.size()) == HTTP_STATUS_CONTINUE;
  }
  bool finish() {
    streaming_ = false;
    const ipp_status_t status = cupsFinishDocument(http_, printer_.c_str());
    // IPP success codes run up to this one. Once done_ is set, a later cancel() leaves the
    // accepted job alone.
    done_ = status <= IPP_STATUS_OK_CONFLICTING;
    return done_;
  }
  // The connection is closed first to cut the upload short, so the cancel request has to go over
  // the default connection. Clearing http_ and job_ makes a second call do nothing.
  void cancel() {
    if (http_ != nullptr) {
      httpClose(http_);
      http_ = nullptr;
    }
    if (job_ != 0 && !done_) cupsCancelJob2(CUPS_HTTP_DEFAULT, printer_.c_str(), job_, 0);
    job_ = 0;
  }
  ~CupsJob() {
    if (http_ != nullptr) httpClose(http_);
  }

 private:
  std::string printer_;
  http_t* http_ = nullptr;
  int job_ = 0;
  bool streaming_ = false;
  bool done_ = false;
};

// A raw job is one stream of bytes without pages of its own, so the page calls just succeed and
// the data's own codes decide where paper ends.
class CupsRawDocument : public RawDocument {
 public:
  explicit CupsRawDocument(std::string printer) : printer_(std::move(printer)) {}
  bool start_document(std::string_view document_name) override {
    return job_.start(printer_, document_name, CUPS_FORMAT_RAW);
  }
  bool start_page() override { return true; }
  std::optional<std::size_t> write(std::string_view data) override {
    if (!job_.write(data)) return std::nullopt;
    // CupsJob::write reports only success or failure, so a success counts as the full size.
    return data.size();
  }
  bool end_page() override { return true; }
  bool end_document() override { return job_.finish(); }
  void abort() override { job_.cancel(); }

 private:
  std::string printer_;
  CupsJob job_;
};

// Asks no driver for anything: the record is built from constants and the printer's name.
class CupsDriverPrinter : public DriverPrinter {
 public:
  explicit CupsDriverPrinter(std::string printer) : printer_(std::move(printer)) {}
  long paper_record_size() override { return static_cast<long>(record_size); }
  bool read_paper_record(std::span<std::uint8_t> buffer) override {
    if (buffer.size() < record_size) return false;
    // Clears the whole buffer, even past record_size, so fields not set below read as zero.
    std::fill(buffer.begin(), buffer.end(), 0);
    // The device name, as the record's first 32 UTF-16 units (ASCII letters kept, others '?').
    for (std::size_t i = 0; i < printer_.size() && i < 31; ++i) {
      const auto c = static_cast<unsigned char>(printer_[i]);
      pr::write_u16(buffer, 2 * i, c < 0x80 ? c : '?');
    }
    pr::write_u16(buffer, 64, 0x0401);
    pr::write_u16(buffer, pr::size_offset, static_cast<std::uint16_t>(record_size));
    pr::write_u16(buffer, pr::driver_extra_offset, 0);
    // The length and width flags stay off: the form is named by its paper size, and the measures
    // below only agree with it.
    pr::write_u32(buffer, pr::fields_offset, pr::dm_orientation | pr::dm_papersize | pr::dm_formname);
    pr::write_u16(buffer, pr::orientation_offset, 1);
    pr::write_u16(buffer, pr::paper_size_offset, 9);  // A4 until a roll is written in
    pr::write_u16(buffer, pr::paper_length_offset, 2970);
    pr::write_u16(buffer, pr::paper_width_offset, 2100);
    return true;
  }

 private:
  std::string printer_;
};

// An inch is 254 tenths of a millimetre: an 80 mm roll is 800 / 254 * 203 = 639.4, so 639 pixels.
int pixels(double tenths_mm) { return static_cast<int>(std::lround(tenths_mm / 254.0 * device_dpi)); }

// cairo calls this with pieces of the PDF as it produces them. The closure is the context's pdf_,
// which must stay in place until the surface is finished.
cairo_status_t append_pdf(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// The page a driver record describes, drawn with cairo in device pixels at 203 dpi; the
// printable area leaves 5 mm at each side of a roll.
class CairoDeviceContext : public DeviceContext {
 public:
  CairoDeviceContext(std::string printer, std::span<const std::uint8_t> record) : printer_(std::move(printer)) {
    take_paper(record);
  }
  ~CairoDeviceContext() override {
    abort_document();
    if (font_ != nullptr) pango_font_description_free(font_);
  }

  int capability(Capability which) override {
    switch (which) {
      case Capability::logpixelsx:
      case Capability::logpixelsy: return device_dpi;
      case Capability::horzres: return printable_width_;
      case Capability::vertres:
      // Only the width loses margins, so the printable height equals the physical one.
      case Capability::physicalheight: return physical_height_;
      case Capability::physicalwidth: return physical_width_;
    }
    return 0;
  }

  // Must come before start_document, which hands the font to the layout and derives the horizontal
  // scale from the width. A negative height is accepted and its absolute value used.
  bool select_font(int height, int width, std::string_view /*face*/) override {
    if (height == 0 || width <= 0) return false;
    if (font_ != nullptr) pango_font_description_free(font_);
    font_ = pango_font_description_new();
    pango_font_description_set_family(font_, std::string(fixed_pitch_face).c_str());
    // An absolute size is in device units times PANGO_SCALE, so a height of 24 means 24 pixels
    // with no conversion from points.
    pango_font_description_set_absolute_size(font_, std::abs(height) * PANGO_SCALE);
    char_width_ = width;
    return true;
  }

  std::optional<int> text_width(std::string_view text) override {
    if (font_ == nullptr) return std::nullopt;
    // Counts characters, not bytes: "ção" is 5 bytes but 3 characters, 36 pixels at a width of 12.
    // No layout is needed, so text can be measured before a document starts.
    const long chars = g_utf8_strlen(text.data(), static_cast<gssize>(text.size()));
    return static_cast<int>(chars * char_width_);
  }

  // Refused during a document because the surface was created at the old size. The font is kept as
  // it is, being measured in pixels and not in paper.
  bool reset(std::span<const std::uint8_t> record) override {
    if (started_) return false;
    take_paper(record);
    return true;
  }

  bool start_document(std::string_view document_name) override {
    if (started_ || font_ == nullptr) return false;
    title_ = std::string(document_name);
    pdf_.clear();
    // PDF surfaces are sized in points, 72 to the inch: 639 pixels become about 226.6 points. The
    // cairo_scale below applies the same factor, so later drawing can use device pixels.
    const double points_per_pixel = 72.0 / device_dpi;
    surface_ = cairo_pdf_surface_create_for_stream(append_pdf, &pdf_, physical_width_ * points_per_pixel,
                                                   physical_height_ * points_per_pixel);
    cr_ = cairo_create(surface_);
    cairo_scale(cr_, points_per_pixel, points_per_pixel);
    layout_ = pango_cairo_create_layout(cr_);
    pango_layout_set_font_description(layout_, font_);
    // Every character drawn exactly `char_width_` pixels wide, like the driver's fixed-pitch font.
    pango_layout_set_text(layout_, "M", 1);
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout_, nullptr, &logical);
    // If "M" measures 14 pixels and 12 are wanted, the scale is about 0.857. A zero width falls
    // back to 1.0 instead of dividing by zero.
    x_scale_ = logical.width > 0 ? static_cast<double>(char_width_) / logical.width : 1.0;
    // cairo reports a failed creation through the context's status, not by a null pointer.
    started_ = cairo_status(cr_) == CAIRO_STATUS_SUCCESS;
    return started_;
  }

  bool start_page() override { return started_; }

  bool text_out(int x, int y, std::string_view text) override {
    if (!started_) return false;
    // Without the save and restore, the shift and scale of one text would add to those of the
    // next.
    cairo_save(cr_);
    // Moves x = 0 to the left edge of the printable area: on an 80 mm roll (639 - 559) / 2 = 40
    // pixels, or 5 mm. It comes before the horizontal scale, which would otherwise squeeze x as
    // well.
    cairo_translate(cr_, (physical_width_ - printable_width_) / 2.0 + x, y);
    cairo_scale(cr_, x_scale_, 1.0);
    cairo_set_source_rgb(cr_, 0, 0, 0);
    pango_layout_set_text(layout_, text.data(), static_cast<int>(text.size()));
    pango_cairo_show_layout(cr_, layout_);
    cairo_restore(cr_);
    return cairo_status(cr_) == CAIRO_STATUS_SUCCESS;
  }

  bool end_page() override {
    if (!started_) return false;
    // Emits the page and starts a blank one, so several pages end up in the same PDF.
    cairo_show_page(cr_);
    return cairo_status(cr_) == CAIRO_STATUS_SUCCESS;
  }

  // The surface must be closed before pdf_ is sent, because cairo writes the end of the PDF only
  // on finishing. The document counts as ended even when sending fails, so a retry has to start
  // and draw it again.
  bool end_document() override {
    if (!started_) return false;
    close_surface();
    started_ = false;
    CupsJob job;
    return job.start(printer_, title_, "application/pdf") && job.write(pdf_) && job.finish();
  }

  // Nothing reaches CUPS before end_document, so there is no job to cancel; the next
  // start_document clears what was left in pdf_.
  void abort_document() override {
    if (started_) close_surface();
    started_ = false;
  }

 private:
  void take_paper(std::span<const std::uint8_t> record) {
    std::uint16_t width = 2100, length = 2970;
    // The record's own measures count only when its paper size field is 0. Another value there, or
    // a record that is too short, gives A4.
    if (record.size() >= pr::fixed_size && pr::read_u16(record, pr::paper_size_offset) == 0) {
      width = pr::read_u16(record, pr::paper_width_offset);
      length = pr::read_u16(record, pr::paper_length_offset);
    }
    physical_width_ = pixels(width);
    physical_height_ = pixels(length);
    // Takes 50 tenths off each side: 800 leaves 700, or 559 pixels. Paper under 10 mm wide would
    // go negative and is held at 0.
    printable_width_ = std::max(0, pixels(width - 100.0));
  }
  // Finishing the surface pushes the last bytes through append_pdf into pdf_. The pointers are
  // cleared so that a second call releases nothing twice.
  void close_surface() {
    if (layout_ != nullptr) g_object_unref(layout_);
    if (cr_ != nullptr) cairo_destroy(cr_);
    if (surface_ != nullptr) {
      cairo_surface_finish(surface_);
      cairo_surface_destroy(surface_);
    }
    layout_ = nullptr;
    cr_ = nullptr;
    surface_ = nullptr;
  }

  std::string printer_;
  int physical_width_ = 0;
  int physical_height_ = 0;
  int printable_width_ = 0;
  // Owned here; null until select_font succeeds, which is how text_width and start_document know
  // that no font was chosen.
  PangoFontDescription* font_ = nullptr;
  int char_width_ = 0;
  double x_scale_ = 1.0;
  // True from a successful start_document until the document ends or is abandoned; drawing and
  // page calls are refused outside that span.
  bool started_ = false;
  std::string title_;
  std::string pdf_;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  PangoLayout* layout_ = nullptr;
};

class CupsPrintSystem : public PrintSystem {
 public:
  DefaultPrinter default_printer() override {
    ipp_t* answer = request(IPP_OP_CUPS_GET_DEFAULT, "/", ippNewRequest(IPP_OP_CUPS_GET_DEFAULT));
    // Read straight after the request, since the next CUPS call replaces it.
    const ipp_status_t status = cupsLastError();
    DefaultPrinter result;
    if (answer == nullptr || status > IPP_STATUS_OK_CONFLICTING) {
      if (answer != nullptr) ippDelete(answer);
      // "Not found" is a real answer, that there is no default printer; other failures mean the
      // scheduler could not tell.
      result.state =
          status == IPP_STATUS_ERROR_NOT_FOUND ? DefaultPrinter::State::none : DefaultPrinter::State::unavailable;
      return result;
    }
    // A successful answer without a name leaves the state at none.
    if (ipp_attribute_t* name = ippFindAttribute(answer, "printer-name", IPP_TAG_NAME)) {
      result.state = DefaultPrinter::State::found;
      result.name = ippGetString(name, 0, nullptr);
    }
    ippDelete(answer);
    return result;
  }

  std::optional<std::vector<std::string>> list_printers() override {
    ipp_t* req = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    // Asks for names only, which keeps the scheduler from sending the other attributes of the
    // printers.
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
    ipp_t* answer = request(IPP_OP_CUPS_GET_PRINTERS, "/", req);
    const ipp_status_t status = cupsLastError();
    std::vector<std::string> names;
    if (answer == nullptr) {
      if (status == IPP_STATUS_ERROR_NOT_FOUND) return names;  // no printer at all
      return std::nullopt;
    }
    // "Not found" passes through to the loop, so it yields the names in the answer, if any,
    // instead of a failed listing.
    if (status > IPP_STATUS_OK_CONFLICTING && status != IPP_STATUS_ERROR_NOT_FOUND) {
      ippDelete(answer);
      return std::nullopt;
    }
    for (ipp_attribute_t* a = ippFindAttribute(answer, "printer-name", IPP_TAG_NAME); a != nullptr;
         a = ippFindNextAttribute(answer, "printer-name", IPP_TAG_NAME)) {
      // The string belongs to the answer and is copied before ippDelete frees it.
      names.emplace_back(ippGetString(a, 0, nullptr));
    }
    ippDelete(answer);
    return names;
  }

  std::unique_ptr<RawDocument> open_raw(std::string_view printer) override {
    // Checked now so that an unknown printer shows up as null on opening, not as a failed job
    // later.
    if (!printer_exists(printer)) return nullptr;
    return std::make_unique<CupsRawDocument>(std::string(printer));
  }

  std::unique_ptr<DriverPrinter> open_driver(std::string_view printer) override {
    if (!printer_exists(printer)) return nullptr;
    return std::make_unique<CupsDriverPrinter>(std::string(printer));
  }

  std::unique_ptr<DeviceContext> create_device_context(std::string_view printer,
                                                       std::span<const std::uint8_t> record) override {
    // A record too short for its fields is refused here, where take_paper alone would quietly
    // settle for A4.
    if (record.size() < pr::fixed_size || !printer_exists(printer)) return nullptr;
    return std::make_unique<CairoDeviceContext>(std::string(printer), record);
  }
};

}  // namespace

// Makes a separate object on each call; print_system() is what keeps a shared one.
std::shared_ptr<PrintSystem> cups_print_system() { return std::make_shared<CupsPrintSystem>(); }

}  // namespace vexul::printers
