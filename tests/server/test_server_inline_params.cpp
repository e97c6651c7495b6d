// Parameters inlined into a client's SQL as `:(…):`, and the Base64 of their BLOBs.
#include <gtest/gtest.h>

#include "server/api/inline_params.h"

namespace server {
namespace {

TEST(InlinedParametersTest, ExtractsEachForm) {
    struct Case {
        std::string sql, expected;
        std::vector<SqlValue> values;
    };
    // Each case gives the client's SQL, the SQL with every `:(…):` turned into `?`, and the values
    // bound in order. The cases show a leading `+` dropped, a decimal point or exponent giving a
    // double, spaces inside the parentheses allowed, doubled quotes standing for one, `):` inside
    // quotes not ending the parameter, a value led by EF BF B0 decoded from Base64 into a Blob,
    // and one led by EF BF B1 kept as a string without that marker.
    const Case cases[] = {
        {"a=:(123): AND b=:(-5): AND c=:(+7):",
         "a=? AND b=? AND c=?",
         {int64_t{123}, int64_t{-5}, int64_t{7}}},
        {"a=:(12.5): OR a=:(1E20): OR a=:( 2.5e-3 ):", "a=? OR a=? OR a=?", {12.5, 1e20, 2.5e-3}},
        {"a=:('it''s'):", "a=?", {std::string("it's")}},
        {"a=:(\"say \"\"hi\"\"\"):", "a=?", {std::string("say \"hi\"")}},
        {"a=:('x):y'):", "a=?", {std::string("x):y")}},
        {"a=:(NULL):", "a=?", {nullptr}},
        {"a=:('\xEF\xBF\xB1"
         "2024-01-02T10:00:00'):",
         "a=?",
         {std::string("2024-01-02T10:00:00")}},
        {"a=:('\xEF\xBF\xB0"
         "AAFiaW5hcnn/'):",
         "a=?",
         {Blob{std::string("\0\x01"
                           "binary\xff",
                           9)}}},
        {"a=:('Пётр'):", "a=?", {std::string("Пётр")}},
        {"no parameters", "no parameters", {}},
        // Malformed: the SQL stays as written, nothing is bound.
        {"a=:(abc): AND b=:(1):", "a=:(abc): AND b=:(1):", {}},
        {"a=:('open", "a=:('open", {}},
        {"a=:(1", "a=:(1", {}},
        {"a=:('x' y):", "a=:('x' y):", {}},
        {"a=:('\xEF\xBF\xB0"
         "!!'):",
         "a=:('\xEF\xBF\xB0"
         "!!'):",
         {}},
    };
    // One malformed parameter leaves the whole SQL as written and binds nothing, even the
    // well-formed `:(1):` after it.
    for (const Case& c : cases) {
        const InlinedSql result = ExtractInlinedParameters(c.sql);
        EXPECT_EQ(result.sql, c.expected) << c.sql;
        // ASSERT, not EXPECT, so the loop below never indexes past the values returned.
        ASSERT_EQ(result.values.size(), c.values.size()) << c.sql;
        for (size_t i = 0; i < c.values.size(); ++i) {
            EXPECT_TRUE(result.values[i] == c.values[i]) << c.sql << " #" << i;
        }
    }
}

TEST(Base64Test, RoundTrip) {
    // Lengths 0 to 3 cover every remainder modulo 3 and so every padding case; the last input adds
    // a NUL and bytes past ASCII.
    for (const std::string& bytes : {std::string(), std::string("a"), std::string("ab"),
                                     std::string("abc"), std::string("\0\xff\x10 binary", 10)}) {
        std::string encoded, decoded;
        AppendBase64(encoded, bytes);
        ASSERT_TRUE(Base64Decode(encoded, decoded)) << encoded;
        EXPECT_EQ(decoded, bytes);
    }
    std::string out;
    // A character outside the Base64 alphabet makes decoding fail.
    EXPECT_FALSE(Base64Decode("ab$c", out));
}

}  // namespace
}  // namespace server
