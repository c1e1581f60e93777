#pragma once

// The shop's calendar days ("YYYY-MM-DD" in America/Sao_Paulo, whatever the machine's own zone),
// as the interface's screens count them: a read that answers a figure of one day or period finds
// each sale's day here exactly as the screen found it from the sale's instant.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vexul::shop_calendar {

// Whether `text` is a real calendar day written "YYYY-MM-DD".
bool is_calendar_day(std::string_view text);

// The day `days` after the calendar day `day` (before it when negative); `day` must be one.
std::string add_days(std::string_view day, int days);

// One time-zone calendar, opened once for the many instants of one read.
class ShopCalendar {
 public:
  ShopCalendar();
  ShopCalendar(const ShopCalendar&) = delete;
  ShopCalendar& operator=(const ShopCalendar&) = delete;
  ~ShopCalendar();

  // The shop's day holding the instant written as RFC 3339 text ("2026-03-10T12:00:00.000Z",
  // "...-03:00"), or none for any other text or a year outside 0001..9999.
  std::optional<std::string> day_of(std::string_view instant);

 private:
  struct Zone;
  std::unique_ptr<Zone> zone_;
};

}  // namespace vexul::shop_calendar
