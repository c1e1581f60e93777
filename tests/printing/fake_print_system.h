/*
 * Records in memory what the printing code sends through printers::PrintSystem, so tests can
 * inspect it without a device. UsingFakePrinters installs the system and removes it again when
 * destroyed. Opening a raw document or a device context appends a record to raw_jobs or pages and
 * returns an object that holds the index of that record and writes into it. The switches are plain
 * fields read at each step, so a test sets them before the step they should affect. One mutex
 * covers the raw records and the held write, which lets a test thread wait for a busy printer; the
 * driver path takes no lock.
 */
#pragma once

// A print system that records what reaches it: the raw documents with their bytes, and the driver
// pages with every text drawn and every paper record given. Each step can be told to fail, the raw
// writes can take the data in short pieces, and a write can wait until the test lets it go.

#include "platform/printers.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vexul::testing {

// One opened raw document. It exists from open_raw on, even if nothing is ever written, and writes
// counts failed calls too.
struct RawJob {
  std::string printer;
  std::string document_name;
  std::string bytes;
  int writes = 0;
  bool ended = false;
  bool aborted = false;
};

struct DrawnText {
  int x = 0;
  int y = 0;
  std::string text;
  bool operator==(const DrawnText&) const = default;
};

// One device context, not one sheet: start_page adds no record, so the texts of a document with
// several pages all end up here in drawing order.
struct DriverPage {
  std::string printer;
  std::vector<std::uint8_t> created_with;  // the record the context was made from
  std::vector<std::uint8_t> reset_with;    // the record of the reset
  int font_height = 0;
  int font_width = 0;
  std::string font_face;
  std::string document_name;
  std::vector<DrawnText> texts;
  bool ended = false;
  bool aborted = false;
};

// The metrics of the fake device: the worked example's 203 dpi, 384 pixels wide.
struct FakeDevice {
  int dpi_x = 203;
  int dpi_y = 203;
  int horzres = 384;
  // Physical size follows the paper record unless set.
  std::optional<int> physical_width;
  std::optional<int> physical_height;
  std::optional<int> vertres;
  int horzres_after_reset = 0;  // 0: unchanged
};

class FakePrintSystem : public printers::PrintSystem {
 public:
  std::vector<std::string> printers = {"Termica"};
  printers::DefaultPrinter fallback{printers::DefaultPrinter::State::found, "Termica"};
  // A failed listing gives nullopt, which callers can tell apart from an empty list of printers.
  bool list_fails = false;

  // Raw path behaviour.
  bool open_fails = false, start_document_fails = false, start_page_fails = false, end_page_fails = false,
       end_document_fails = false;
  std::size_t write_piece = 0;  // 0: every write takes all
  // Writes are counted from 1, so 0 matches none of them and leaves this switch off.
  int write_zero_at = 0;        // 1-based write that reports 0 bytes taken
  int write_fails_at = 0;       // 1-based write that fails
  bool hold_writes = false;     // the first write waits for release()

  // Driver path behaviour.
  long record_size = 220;
  bool driver_open_fails = false, record_read_fails = false, context_fails = false, font_fails = false,
       reset_fails = false, measure_fails = false, driver_start_fails = false, driver_page_fails = false,
       end_doc_fails = false;
  int text_out_fails_at = 0;  // 1-based
  FakeDevice device;

  std::mutex mutex;
  // Growing this vector may move its elements, so a reference to a job is good only until the next
  // open_raw.
  std::vector<RawJob> raw_jobs;
  std::vector<DriverPage> pages;

  void release() {
    // The flag changes under the lock; otherwise a write could test it, miss the notification and
    // then sleep for good. It is never cleared, so later writes pass without waiting.
    std::lock_guard lock(mutex);
    released_ = true;
    changed_.notify_all();
  }
  // Waits until a write is held (the printer is busy).
  void wait_until_held() {
    std::unique_lock lock(mutex);
    // The condition also covers a write that was held before this call, so it does not matter
    // which thread gets here first.
    changed_.wait(lock, [&] { return holding_; });
  }

  printers::DefaultPrinter default_printer() override { return fallback; }
  std::optional<std::vector<std::string>> list_printers() override {
    if (list_fails) return std::nullopt;
    return printers;
  }
  std::unique_ptr<printers::RawDocument> open_raw(std::string_view printer) override;
  std::unique_ptr<printers::DriverPrinter> open_driver(std::string_view printer) override;
  std::unique_ptr<printers::DeviceContext> create_device_context(std::string_view printer,
                                                                 std::span<const std::uint8_t> record) override;

 private:
  friend class FakeRaw;
  friend class FakeContext;
  std::condition_variable changed_;
  bool released_ = false;
  bool holding_ = false;
};

class FakeRaw : public printers::RawDocument {
 public:
  FakeRaw(FakePrintSystem& system, std::size_t index) : system_(system), index_(index) {}
  // Looked up at each call rather than kept, as another open_raw may have moved the records.
  RawJob& job() { return system_.raw_jobs[index_]; }
  bool start_document(std::string_view name) override {
    std::lock_guard lock(system_.mutex);
    job().document_name = std::string(name);
    return !system_.start_document_fails;
  }
  bool start_page() override { return !system_.start_page_fails; }
  std::optional<std::size_t> write(std::string_view data) override {
    std::unique_lock lock(system_.mutex);
    // The hold comes before the write is counted or its bytes are stored, so a held first write
    // still shows no writes and no data. Waiting gives up the mutex, without which release() could
    // not take it.
    if (system_.hold_writes && !system_.released_) {
      system_.holding_ = true;
      system_.changed_.notify_all();
      system_.changed_.wait(lock, [&] { return system_.released_; });
    }
    // The count goes up before the failure switches are read, so a refused write uses up its
    // number and a repeated attempt gets the next one.
    const int n = ++job().writes;
    if (n == system_.write_fails_at) return std::nullopt;
    if (n == system_.write_zero_at) return 0;
    // With write_piece 5, a caller that keeps offering the rest of 12 bytes has 5, 5 and 2 taken.
    // Only the bytes taken are recorded, so a caller that ignores the result shows up as missing
    // data.
    const std::size_t taken = system_.write_piece == 0 ? data.size() : std::min(system_.write_piece, data.size());
    job().bytes.append(data.substr(0, taken));
    return taken;
  }
  bool end_page() override { return !system_.end_page_fails; }
  bool end_document() override {
    std::lock_guard lock(system_.mutex);
    if (system_.end_document_fails) return false;
    job().ended = true;
    return true;
  }
  void abort() override {
    std::lock_guard lock(system_.mutex);
    job().aborted = true;
  }

 private:
  FakePrintSystem& system_;
  std::size_t index_;
};

class FakeDriverPrinter : public printers::DriverPrinter {
 public:
  explicit FakeDriverPrinter(FakePrintSystem& system) : system_(system) {}
  // Returned unchecked, so a test can also report a size of zero or below.
  long paper_record_size() override { return system_.record_size; }
  bool read_paper_record(std::span<std::uint8_t> buffer) override {
    if (system_.record_read_fails) return false;
    namespace pr = printers::paper_record;
    // The buffer must reach past the offsets written here. The field flags name only form name and
    // copies, although a paper size is stored as well.
    pr::write_u16(buffer, pr::size_offset, static_cast<std::uint16_t>(system_.record_size));
    pr::write_u32(buffer, pr::fields_offset, pr::dm_formname | pr::dm_copies);
    pr::write_u16(buffer, pr::paper_size_offset, 9);
    return true;
  }

 private:
  FakePrintSystem& system_;
};

class FakeContext : public printers::DeviceContext {
 public:
  FakeContext(FakePrintSystem& system, std::size_t index) : system_(system), index_(index) {}
  DriverPage& page() { return system_.pages[index_]; }
  int capability(printers::Capability which) override {
    namespace pr = printers::paper_record;
    const auto& d = system_.device;
    // Once the context has been reset, the record of the reset determines the paper, not the one
    // it was created with.
    const auto& record = page().reset_with.empty() ? page().created_with : page().reset_with;
    // The record gives lengths in tenths of a millimetre, and an inch has 254 of them. A width of
    // 580 at 203 dpi is 580 * 203 / 254 = 463 pixels, rounded down.
    const int length_px = static_cast<int>(pr::read_u16(record, pr::paper_length_offset) * d.dpi_y / 254);
    const int width_px = static_cast<int>(pr::read_u16(record, pr::paper_width_offset) * d.dpi_x / 254);
    switch (which) {
      case printers::Capability::logpixelsx: return d.dpi_x;
      case printers::Capability::logpixelsy: return d.dpi_y;
      case printers::Capability::horzres:
        // Lets the printable width change with the reset, for code that has to measure again
        // afterwards.
        return !page().reset_with.empty() && d.horzres_after_reset != 0 ? d.horzres_after_reset : d.horzres;
      case printers::Capability::vertres: return d.vertres.value_or(length_px);
      case printers::Capability::physicalwidth: return d.physical_width.value_or(width_px);
      case printers::Capability::physicalheight: return d.physical_height.value_or(length_px);
    }
    return 0;
  }
  bool select_font(int height, int width, std::string_view face) override {
    if (system_.font_fails) return false;
    page().font_height = height;
    page().font_width = width;
    page().font_face = std::string(face);
    return true;
  }
  std::optional<int> text_width(std::string_view text) override {
    if (system_.measure_fails) return std::nullopt;
    int chars = 0;
    // Counts characters, not bytes, by skipping UTF-8 continuation bytes, whose top bits are 10.
    // "IMPRESSÃO" has 10 bytes but 9 characters, so a font width of 12 gives 108. Before a font is
    // selected the width is 0.
    for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
    return chars * page().font_width;
  }
  bool reset(std::span<const std::uint8_t> record) override {
    if (system_.reset_fails) return false;
    // An empty record would look as if no reset had taken place, because capability() tests for
    // emptiness.
    page().reset_with.assign(record.begin(), record.end());
    return true;
  }
  bool start_document(std::string_view name) override {
    page().document_name = std::string(name);
    return !system_.driver_start_fails;
  }
  bool start_page() override { return !system_.driver_page_fails; }
  bool text_out(int x, int y, std::string_view text) override {
    // Refused calls count as well. With 3, two texts are stored, the third call fails and a fourth
    // would succeed again.
    if (++outs_ == system_.text_out_fails_at) return false;
    page().texts.push_back({x, y, std::string(text)});
    return true;
  }
  bool end_page() override { return true; }
  bool end_document() override {
    if (system_.end_doc_fails) return false;
    page().ended = true;
    return true;
  }
  void abort_document() override { page().aborted = true; }

 private:
  FakePrintSystem& system_;
  std::size_t index_;
  int outs_ = 0;
};

inline std::unique_ptr<printers::RawDocument> FakePrintSystem::open_raw(std::string_view printer) {
  // A refused open leaves no job behind, so raw_jobs counts only documents that were opened.
  if (open_fails) return nullptr;
  std::lock_guard lock(mutex);
  RawJob job;
  job.printer = std::string(printer);
  raw_jobs.push_back(std::move(job));
  // The index is taken under the same lock as the push, so it belongs to this job even if another
  // thread opens one.
  return std::make_unique<FakeRaw>(*this, raw_jobs.size() - 1);
}

inline std::unique_ptr<printers::DriverPrinter> FakePrintSystem::open_driver(std::string_view) {
  if (driver_open_fails) return nullptr;
  // Opening the driver records nothing; a page appears only with create_device_context.
  return std::make_unique<FakeDriverPrinter>(*this);
}

inline std::unique_ptr<printers::DeviceContext> FakePrintSystem::create_device_context(
    std::string_view printer, std::span<const std::uint8_t> record) {
  if (context_fails) return nullptr;
  DriverPage page;
  page.printer = std::string(printer);
  page.created_with.assign(record.begin(), record.end());
  pages.push_back(std::move(page));
  return std::make_unique<FakeContext>(*this, pages.size() - 1);
}

// Puts a fresh fake in place for the test's life.
class UsingFakePrinters {
 public:
  // The member shares ownership, so the test can still read the records after the printing code
  // has finished with the system.
  UsingFakePrinters() : system(std::make_shared<FakePrintSystem>()) { printers::use_print_system(system); }
  ~UsingFakePrinters() { printers::use_print_system(nullptr); }
  std::shared_ptr<FakePrintSystem> system;
};

}  // namespace vexul::testing
