#include "support/shop_calendar.h"

#include "support/rfc3339.h"

#include <unicode/ucal.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace vexul::shop_calendar {

namespace {

bool calendar_digits(std::string_view text, std::size_t at, std::size_t count, unsigned& value) {
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return true;
}

std::optional<std::chrono::year_month_day> read_day(std::string_view text) {
  unsigned y = 0, m = 0, d = 0;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !calendar_digits(text, 0, 4, y) ||
      !calendar_digits(text, 5, 2, m) || !calendar_digits(text, 8, 2, d)) {
    return std::nullopt;
  }
  const std::chrono::year_month_day day{std::chrono::year(static_cast<int>(y)), std::chrono::month(m),
                                        std::chrono::day(d)};
  if (!day.ok()) return std::nullopt;
  return day;
}

std::string day_text(int year, unsigned month, unsigned day) {
  char out[16];
  std::snprintf(out, sizeof out, "%04d-%02u-%02u", year, month, day);
  return out;
}

}  // namespace

bool is_calendar_day(std::string_view text) { return read_day(text).has_value(); }

std::string add_days(std::string_view day, int days) {
  const auto read = read_day(day);
  if (!read) throw std::invalid_argument("not a calendar day");
  const std::chrono::year_month_day moved{std::chrono::sys_days(*read) + std::chrono::days(days)};
  return day_text(static_cast<int>(moved.year()), static_cast<unsigned>(moved.month()),
                  static_cast<unsigned>(moved.day()));
}

struct ShopCalendar::Zone {
  UCalendar* calendar = nullptr;
};

ShopCalendar::ShopCalendar() : zone_(std::make_unique<Zone>()) {
  static constexpr UChar zone_id[] = u"America/Sao_Paulo";
  UErrorCode status = U_ZERO_ERROR;
  zone_->calendar = ucal_open(zone_id, -1, "en_US_POSIX", UCAL_GREGORIAN, &status);
  if (U_FAILURE(status)) throw std::runtime_error("the shop's time zone cannot be opened");
  // The interface's calendar is Gregorian all the way back; ICU's switches to Julian in 1582.
  ucal_setGregorianChange(zone_->calendar, -8.64e15, &status);
  if (U_FAILURE(status)) {
    ucal_close(zone_->calendar);
    throw std::runtime_error("the shop's calendar cannot be set");
  }
}

ShopCalendar::~ShopCalendar() { ucal_close(zone_->calendar); }

std::optional<std::string> ShopCalendar::day_of(std::string_view instant) {
  const auto seconds = rfc3339::unix_seconds(instant);
  if (!seconds) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  ucal_setMillis(zone_->calendar, static_cast<UDate>(*seconds) * 1000.0, &status);
  const int year = ucal_get(zone_->calendar, UCAL_EXTENDED_YEAR, &status);
  const int month = ucal_get(zone_->calendar, UCAL_MONTH, &status) + 1;
  const int day = ucal_get(zone_->calendar, UCAL_DATE, &status);
  if (U_FAILURE(status) || year < 1 || year > 9999) return std::nullopt;
  return day_text(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
}

}  // namespace vexul::shop_calendar
