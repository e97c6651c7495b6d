// Entity tags of records and the If-Match headers that name them.
#include <gtest/gtest.h>

#include <thread>

#include "orm/protocol.h"
#include "server/api/etag.h"

namespace server {
namespace {

TEST(IfMatchTest, ReadsStarsAndTagListsAndRefusesAnythingElse) {
    const std::string tag = "\"0123abcd\"";
    struct Case {
        std::string header;
        bool valid, matches;
    };
    const Case cases[] = {
        {tag, true, true},
        {" \t" + tag + " ", true, true},
        {"*", true, true},
        {" * ", true, true},
        {"\"other\", " + tag, true, true},
        {",, \"other\" ,," + tag + ",", true, true},
        {"\"a,b\", " + tag, true, true},  // a comma inside a tag is part of it
        {"W/" + tag, true, false},        // weak tags never match a write
        {"\"other\"", true, false},
        {"\"\"", true, false},
        {"\"\xd0\x94\"", true, false},  // bytes past ASCII are allowed
        {"", false, false},
        {" , ", false, false},
        {"0123abcd", false, false},
        {"\"0123abcd", false, false},
        {tag + " \"b\"", false, false},
        {tag + "x", false, false},
        {"*, " + tag, false, false},
        {"**", false, false},
        {"W/", false, false},
        {"w/" + tag, false, false},
        {"\"a b\"", false, false},
        {"\"a\x01\"", false, false},
        {"\"a\x7f\"", false, false},
        {"\"a\"\"", false, false},
        {std::string(kMaxIfMatchBytes - tag.size() - 1, ' ') + "," + tag, true, true},
        {std::string(kMaxIfMatchBytes - tag.size(), ' ') + "," + tag, false, false},
    };
    for (const Case& c : cases) {
        const std::optional<IfMatch> parsed = ParseIfMatch(c.header);
        EXPECT_EQ(parsed.has_value(), c.valid) << "[" << c.header << "]";
        EXPECT_EQ(parsed && parsed->Matches(tag), c.matches) << "[" << c.header << "]";
    }
}

TEST(EntityTagTest, FollowsTheRecordsContentOnly) {
    const std::string record = R"({"ID":1,"Fam":"ИВАНОВ","MO":1})";
    EXPECT_EQ(EntityTag(record), EntityTag(std::string(record)));
    EXPECT_NE(EntityTag(record), EntityTag(R"({"ID":1,"Fam":"ИВАНОВ","MO":2})"));
    EXPECT_NE(EntityTag(record), EntityTag(R"({"ID":1,"Fam":"ИВАНОВ","MO":"1"})"));
    EXPECT_TRUE(ParseIfMatch(EntityTag(record)).value().Matches(EntityTag(record)));
    EXPECT_EQ(EntityTag(record).size(), 34u);
}

// The first 128 bits of SHA-256 on every thread, as in earlier releases: a tag a client got
// before the server was upgraded still matches after.
TEST(EntityTagTest, IsTheSameOnEveryThreadAndInEveryRelease) {
    const std::string record = R"({"ID":1,"Fam":"ИВАНОВ","MO":1})";
    const std::string released = '"' + orm::Sha256Hex(record).substr(0, 32).append(1, '"');
    std::string elsewhere;
    std::thread([&] { elsewhere = EntityTag(record); }).join();
    EXPECT_EQ(EntityTag(record), released);
    EXPECT_EQ(elsewhere, released);
}

}  // namespace
}  // namespace server
