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

}  // namespace
}  // namespace orm
