// The check number of a SNILS.
#include <gtest/gtest.h>

#include "orm/snils.h"

namespace orm {
namespace {

TEST(SnilsTest, CheckNumbers) {
    struct Case {
        const char* nine;
        int check;
    };
    for (const Case c :
         {Case{"112233445", 95}, Case{"123456789", 64}, Case{"999999999", 1}, Case{"001326679", 0},
          Case{"001508816", 0}, Case{"006996683", 0}, Case{"001001999", 65}})
        EXPECT_EQ(SnilsCheckNumber(c.nine), c.check) << c.nine;
}

// Only a number that was given out, written whole as the card writes it or as bare digits,
// with its check number, is one.
TEST(SnilsTest, ValidNumbers) {
    struct Case {
        const char* text;
        const char* digits;  // null: refused
    };
    for (const Case c :
         {Case{"112-233-445 95", "11223344595"}, Case{"11223344595", "11223344595"},
          Case{"001-001-999 65", "00100199965"}, Case{"112-233-445 96", nullptr},
          Case{"001-001-998 00", nullptr}, Case{"112-233-445", nullptr},
          Case{"1122334459", nullptr}, Case{"112233445950", nullptr},
          Case{"112 233 445-95", nullptr}, Case{" 11223344595", nullptr},
          Case{"112-233-445 9%", nullptr}, Case{"%", nullptr}, Case{"' OR 1=1 --", nullptr},
          Case{"", nullptr}, Case{"１１２２３３４４５９５", nullptr}}) {
        const std::optional<std::string> digits = ValidSnilsDigits(c.text);
        EXPECT_EQ(digits.has_value(), c.digits != nullptr) << c.text;
        if (digits && c.digits) {
            EXPECT_EQ(*digits, c.digits);
        }
    }
    EXPECT_EQ(MaskedSnils("11223344595"), "112-233-445 95");
}

}  // namespace
}  // namespace orm
