// The register's collation SYSTEMNOCASE.
#include <gtest/gtest.h>

#include "server/store/database.h"

namespace server {
namespace {

TEST(CollationTest, SystemNoCaseFoldsLatinOnly) {
    struct Case {
        const char *a, *b;
        int sign;
    };
    for (const Case c : {Case{"Admin", "ADMIN", 0}, Case{"café", "CAFÉ", 0}, Case{"abc", "abd", -1},
                         Case{"ab", "abc", -1}, Case{"Демо", "ДЕМО", 1}, Case{"ДЕМО", "ДЕМО", 0},
                         Case{"", "", 0}, Case{"z", "Я", -1}}) {
        const int result = CompareSystemNoCase(c.a, c.b);
        // Only the sign of the result is checked, as (result > 0) - (result < 0) maps any value to
        // -1, 0 or 1; "Демо" against "ДЕМО" must give 1, since Cyrillic is not folded.
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
    }
}

}  // namespace
}  // namespace server
