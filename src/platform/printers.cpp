/*
 * Reads and writes paper record fields byte by byte, and holds the print system shared by the
 * process behind a mutex.
 */
#include "platform/printers.h"

#include <mutex>

namespace vexul::printers {

namespace paper_record {

std::uint16_t read_u16(std::span<const std::uint8_t> record, std::size_t offset) {
  // Low byte first: 0x34, 0x12 gives 0x1234 on any processor. The offset is not checked, so the
  // caller must make sure both bytes lie inside the record.
  return static_cast<std::uint16_t>(record[offset] | (record[offset + 1] << 8));
}

std::uint32_t read_u32(std::span<const std::uint8_t> record, std::size_t offset) {
  return static_cast<std::uint32_t>(read_u16(record, offset)) |
         (static_cast<std::uint32_t>(read_u16(record, offset + 2)) << 16);
}

void write_u16(std::span<std::uint8_t> record, std::size_t offset, std::uint16_t value) {
  record[offset] = static_cast<std::uint8_t>(value & 0xFF);
  record[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void write_u32(std::span<std::uint8_t> record, std::size_t offset, std::uint32_t value) {
  write_u16(record, offset, static_cast<std::uint16_t>(value & 0xFFFF));
  write_u16(record, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

}  // namespace paper_record

namespace {

std::mutex system_mutex;
std::shared_ptr<PrintSystem> current_system;

}  // namespace

std::shared_ptr<PrintSystem> print_system() {
  std::lock_guard lock(system_mutex);
  // Created on first use, under the lock so that two threads cannot each make one.
  if (!current_system) current_system = cups_print_system();
  return current_system;
}

void use_print_system(std::shared_ptr<PrintSystem> system) {
  std::lock_guard lock(system_mutex);
  // Null makes the next print_system() call create the CUPS one again. Callers still holding the
  // old system keep it alive.
  current_system = std::move(system);
}

}  // namespace vexul::printers
