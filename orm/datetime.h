#pragma once
// Date-time values of the register: days since 1899-12-30 with the time of day as the
// fraction, 0 meaning "not set". On the wire and in the database they are ISO 8601 text.
#include <string>
#include <string_view>

namespace orm {

using TDateTime = double;

TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second);

struct DateTimeParts {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
// Splits a value into calendar parts, rounded to the whole second.
DateTimeParts DecodeDateTime(TDateTime value);

// "" for 0, "YYYY-MM-DD" without a time of day, otherwise "YYYY-MM-DDThh:mm:ss".
std::string DateTimeToIso(TDateTime value);
// Accepts the forms above (also with a space instead of "T", "Thh:mm:ss" alone, and
// trailing milliseconds or "Z"). Empty or unreadable text gives 0.
TDateTime IsoToDateTime(std::string_view text);

}  // namespace orm
