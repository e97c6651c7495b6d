/*
 * Checks the conversions between TDateTime day serials and ISO text in both directions, which text
 * forms IsoToDateTime accepts and which it reads as 0, and rounding to whole seconds.
 */
#include <gtest/gtest.h>

#include "orm/datetime.h"

using namespace orm;

TEST(DateTime, IsoFormsBothWays) {
    struct Case {
        TDateTime value;
        const char* iso;
    };
    // The zero value and the empty string stand for each other, so an empty date round-trips. One
    // case lies before day zero, and one is a leap day.
    const Case cases[] = {
        {0, ""},
        {EncodeDate(1975, 1, 2), "1975-01-02"},
        {EncodeDate(1901, 1, 1), "1901-01-01"},
        {EncodeDate(2024, 2, 29), "2024-02-29"},
        {EncodeDateTime(2026, 12, 14, 10, 5, 9), "2026-12-14T10:05:09"},
        {EncodeDateTime(1899, 12, 29, 6, 0, 0), "1899-12-29T06:00:00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DateTimeToIso(c.value), c.iso);
        EXPECT_DOUBLE_EQ(IsoToDateTime(c.iso), c.value) << c.iso;
    }
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0);
    EXPECT_EQ(EncodeDate(1900, 3, 1), 61);  // the spreadsheet serial of that day
}

TEST(DateTime, LenientReadingAndRejects) {
    EXPECT_EQ(DateTimeToIso(IsoToDateTime("2026-12-14 10:05:09")), "2026-12-14T10:05:09");
    EXPECT_EQ(DateTimeToIso(IsoToDateTime("2026-12-14T10:05:09.123")), "2026-12-14T10:05:09");
    // Impossible months and days, other date layouts, letters and unpadded fields are all rejected
    // as 0.
    for (const char* bad :
         {"", "2026-13-01", "2025-02-29", "14.12.2026", "abcd-ef-gh", "2026-1-1"}) {
        EXPECT_EQ(IsoToDateTime(bad), 0) << bad;
    }
}

TEST(DateTime, RoundsToWholeSeconds) {
    // This is 0.4 s before midnight. It rounds to midnight itself, so only the date part is
    // printed.
    const TDateTime almost = EncodeDate(2026, 1, 1) - 0.4 / 86400;
    EXPECT_EQ(DateTimeToIso(almost), "2026-01-01");
    const DateTimeParts p = DecodeDateTime(EncodeDateTime(2000, 6, 15, 23, 59, 59));
    EXPECT_EQ(p.hour * 3600 + p.minute * 60 + p.second, 86399);
}
