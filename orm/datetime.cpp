/*
 * Converts between calendar dates and TDateTime, a day count from 1899-12-30 with the time of day
 * as its fraction, and between TDateTime and ISO 8601 text. DaysFromCivil and CivilFromDays number
 * days in a proleptic Gregorian calendar whose years start on 1 March; kEpochShift moves that zero
 * to the TDateTime zero. IsoToDateTime checks text with ReadInt, ReadTime and ValidDate and
 * returns 0 for anything unusable. DateTimeToIso writes 0 back as an empty string.
 */
#include "orm/datetime.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace orm {
namespace {

constexpr int kSecondsPerDay = 86400;
// Days from 0000-03-01 based civil calendar to 1899-12-30, the zero of TDateTime.
constexpr long kEpochShift = 693899;

long DaysFromCivil(int y, int m, int d) {
    // January and February count as months of the previous year, so a leap day falls at the end of
    // the year. Negative years are floored into 400-year eras. Example: 1899-12-30 gives 693899,
    // so EncodeDate(1900,1,1) is 2.
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe;
}

void CivilFromDays(long z, int& y, int& m, int& d) {
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

bool ReadInt(std::string_view text, size_t pos, size_t len, int& out) {
    if (pos + len > text.size()) return false;
    const char* first = text.data() + pos;
    // The whole field must parse, so "0a" fails.
    auto [ptr, ec] = std::from_chars(first, first + len, out);
    return ec == std::errc() && ptr == first + len;
}

bool ReadTime(std::string_view text, size_t pos, int& h, int& mi, int& s) {
    // Each size test comes before the index it guards.
    return ReadInt(text, pos, 2, h) && text.size() > pos + 2 && text[pos + 2] == ':' &&
           ReadInt(text, pos + 3, 2, mi) && text.size() > pos + 5 && text[pos + 5] == ':' &&
           ReadInt(text, pos + 6, 2, s) && h < 24 && mi < 60 && s < 60;
}

bool ValidDate(int y, int m, int d) {
    if (y < 1 || m < 1 || m > 12 || d < 1) return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // February gets a 29th only in leap years: 2000 is one, 1900 is not.
    return d <= kDays[m - 1] + (m == 2 && leap);
}

}  // namespace

TDateTime EncodeDate(int year, int month, int day) {
    return static_cast<double>(DaysFromCivil(year, month, day) - kEpochShift);
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second) {
    const double date = EncodeDate(year, month, day);
    // Example: 12:00:00 gives 0.5.
    const double time = (hour * 3600.0 + minute * 60.0 + second) / kSecondsPerDay;
    // Before the epoch the time of day still counts forwards from midnight.
    return date < 0 ? date - time : date + time;
}

DateTimeParts DecodeDateTime(TDateTime value) {
    DateTimeParts p;
    double days = std::trunc(value);
    // trunc goes toward zero and fabs makes the fraction positive, so -1.25 decodes as day -1 at
    // 06:00.
    long seconds = std::lround(std::fabs(value - days) * kSecondsPerDay);
    // Rounding can reach a full day, for example a fraction of 0.9999999. That day is carried away
    // from zero, in the value's own direction.
    if (seconds >= kSecondsPerDay) {
        seconds -= kSecondsPerDay;
        days += value < 0 ? -1 : 1;
    }
    CivilFromDays(static_cast<long>(days) + kEpochShift, p.year, p.month, p.day);
    p.hour = static_cast<int>(seconds / 3600);
    p.minute = static_cast<int>(seconds / 60 % 60);
    p.second = static_cast<int>(seconds % 60);
    return p;
}

std::string DateTimeToIso(TDateTime value) {
    // 0 means unset, so 1899-12-30 00:00:00 also writes as an empty string.
    if (value == 0) return {};
    const DateTimeParts p = DecodeDateTime(value);
    char buf[32];
    // Midnight writes the date alone: 2.0 gives "1900-01-01", and 2.5 gives "1900-01-01T12:00:00".
    if (p.hour == 0 && p.minute == 0 && p.second == 0) {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.year, p.month, p.day);
    } else {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", p.year, p.month, p.day,
                      p.hour, p.minute, p.second);
    }
    return buf;
}

TDateTime IsoToDateTime(std::string_view text) {
    int y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0;
    if (text.size() >= 9 && text[0] == 'T') {
        // A time-only text gives just the fraction: "T12:00:00" is 0.5. A malformed time gives 0.
        return ReadTime(text, 1, h, mi, s) ? (h * 3600.0 + mi * 60.0 + s) / kSecondsPerDay : 0;
    }
    if (!(ReadInt(text, 0, 4, y) && text.size() >= 10 && text[4] == '-' && ReadInt(text, 5, 2, m) &&
          text[7] == '-' && ReadInt(text, 8, 2, d) && ValidDate(y, m, d))) {
        return 0;
    }
    // A time is read only when there are at least 19 characters with "T" or a space at index 10;
    // otherwise the time is midnight.
    if (text.size() >= 19 && (text[10] == 'T' || text[10] == ' ')) {
        // A time that is present but malformed refuses the whole value instead of falling back to
        // midnight.
        if (!ReadTime(text, 11, h, mi, s)) return 0;
    }
    return EncodeDateTime(y, m, d, h, mi, s);
}

}  // namespace orm
