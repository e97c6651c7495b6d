/*
 * Converts spreadsheet date values. DateSerial shifts a value into the workbook's date system and
 * rejects days that system cannot show. DateText formats a value as day, month and year, plus the
 * time of day to the nearest second.
 */
#include "reports/xls/dates.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace xls::detail {
namespace {

constexpr double kFirstSerial1900 = 61;   // 1900-03-01
constexpr double kDate1904Shift = 1462;   // days from 1899-12-30 to 1904-01-01
constexpr double kFirstSerial1904 = 1;    // 1904-01-02
constexpr double kPastLastDay = 2958466;  // 10000-01-01, in either system's days
constexpr long kSecondsPerDay = 86400;

}  // namespace

std::optional<double> DateSerial(double value, bool date1904) {
    // Example: in the 1904 system a value of 1463 gives serial 1, the first day allowed, while
    // 1462 gives 0 and is rejected. In the 1900 system a value of 60 is rejected.
    const double serial = date1904 ? value - kDate1904Shift : value;
    const double first = date1904 ? kFirstSerial1904 : kFirstSerial1900;
    // The upper bound is checked on the unshifted value in both systems.
    if (serial < first || value >= kPastLastDay) return std::nullopt;
    return serial;
}

std::string DateText(double value) {
    using namespace std::chrono;
    double whole = std::trunc(value);
    // The time is the fraction's distance from the whole day, whatever its sign. Example: 1.25
    // gives 31.12.1899 06:00:00, and -0.25 gives 30.12.1899 06:00:00.
    long seconds = std::lround(std::fabs(value - whole) * kSecondsPerDay);
    // Rounding can reach a full day. Example: 2.9999999 rounds to 86400 seconds and becomes
    // 02.01.1900 with no time shown.
    if (seconds == kSecondsPerDay) {
        seconds = 0;
        whole += value < 0 ? -1 : 1;
    }
    const year_month_day date{sys_days{1899y / December / 30} + days{static_cast<long>(whole)}};
    char text[40];
    int length = std::snprintf(text, sizeof text, "%02u.%02u.%04d", unsigned{date.day()},
                               unsigned{date.month()}, int{date.year()});
    if (seconds != 0)
        std::snprintf(text + length, sizeof text - length, " %02ld:%02ld:%02ld", seconds / 3600,
                      seconds / 60 % 60, seconds % 60);
    return text;
}

}  // namespace xls::detail
