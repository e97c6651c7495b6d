/*
 * Tests of TSQLTable, which turns a server's JSON answer into a grid of strings with the field
 * names as row 0 and data rows numbered from 1. Two layouts are read: an array of objects, one per
 * row, and a compact object. The compact object has fieldCount and a flat values array whose first
 * fieldCount entries are the names, with rowCount optional. FromJson parses a copy of the text,
 * while FromJsonInPlace works on a writable buffer, and either can take a Budget that stops an
 * oversized parse. Tables are also read into records with FillPrepare and FillOne, reordered, and
 * joined page by page with Append.
 */
#include <gtest/gtest.h>

#include "orm/model.h"
#include "orm/result_table.h"

using namespace orm;

// In the compact layout the six values are two names and then two rows of two, so both strings
// yield the same 2 by 2 table, and the escaped quotes come back unescaped.
TEST(ResultTable, BothLayoutsGiveTheSameTable) {
    for (const char* json :
         {"[{\"ID\":1,\"Name\":\"Ivanov\"},{\"ID\":103,\"Name\":\"Client \\\"One\\\"\"}]\n",
          "{\"fieldCount\":2,\"values\":[\"ID\",\"Name\",1,\"Ivanov\",103,\"Client \\\"One\\\"\"],"
          "\"rowCount\":2}\n"}) {
        auto t = TSQLTable::FromJson(json);
        ASSERT_TRUE(t) << json;
        EXPECT_EQ(t->FieldCount(), 2);
        EXPECT_EQ(t->RowCount(), 2);
        EXPECT_EQ(t->Get(0, 1), "Name");
        EXPECT_EQ(t->Get(2, 0), "103");
        EXPECT_EQ(t->Get(2, 1), "Client \"One\"");
        // Field lookup ignores case: "name" finds Name at index 1.
        EXPECT_EQ(t->FieldIndex("name"), 1);
    }
}

TEST(ResultTable, ZeroRowsNullsAndValueKinds) {
    // With rowCount 0 the values hold only the header, which stays readable at row 0.
    auto empty = TSQLTable::FromJson("{\"fieldCount\":1,\"values\":[\"ID\"],\"rowCount\":0}\n");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->RowCount(), 0);
    EXPECT_EQ(empty->Get(0, 0), "ID");

    auto t = TSQLTable::FromJson(
        "[{\"a\":null,\"b\":true,\"c\":9007199254740993,\"d\":1E20,\"e\":\"Иван\\u0020П\"}]");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->Get(1, 0), "");
    EXPECT_EQ(t->Get(1, 1), "1");
    EXPECT_EQ(t->Get(1, 2), "9007199254740993");
    EXPECT_EQ(t->Get(1, 3), "1E20");
    EXPECT_EQ(t->Get(1, 4), "Иван П");
}

TEST(ResultTable, RejectsMalformedTables) {
    // The refused inputs are empty text, truncated text, rows with different keys, a second row
    // with an extra key, an array of arrays, three values for two fields, a rowCount of 3 with
    // only one data row, and a bare number.
    for (const char* bad : {"", "{", "[{\"a\":1},{\"b\":1}]", "[{\"a\":1},{\"a\":1,\"b\":2}]",
                            "[[1]]", "{\"fieldCount\":2,\"values\":[\"a\",\"b\",1]}",
                            "{\"fieldCount\":1,\"values\":[\"a\",1],\"rowCount\":3}", "42"}) {
        EXPECT_FALSE(TSQLTable::FromJson(bad)) << bad;
    }
}

TEST(ResultTable, FillIteratesRowsIntoARecord) {
    // FillPrepare takes the table, and each FillOne copies the next row into the record's fields,
    // returning false once the rows run out. The lower-case fam still fills Fam, the unknown extra
    // column is passed over, and an empty Dr leaves 0.
    TSQLPatients p;
    p.FillPrepare(TSQLTable::FromJson(
        "[{\"ID\":5,\"fam\":\"ПЕТРОВ\",\"Dr\":\"1970-01-02\",\"MO\":37,\"extra\":1},"
        "{\"ID\":6,\"fam\":\"СИДОРОВ\",\"Dr\":\"\",\"MO\":81,\"extra\":2}]"));
    ASSERT_TRUE(p.FillOne());
    EXPECT_EQ(p.ID, 5);
    EXPECT_EQ(p.Fam, "ПЕТРОВ");
    EXPECT_EQ(p.MO, 37);
    ASSERT_TRUE(p.FillOne());
    EXPECT_EQ(p.Fam, "СИДОРОВ");
    EXPECT_EQ(p.Dr, 0);
    EXPECT_FALSE(p.FillOne());
}

TEST(ResultTable, ReorderKeepsTheHeader) {
    auto t = TSQLTable::FromJson("[{\"n\":\"a\"},{\"n\":\"b\"},{\"n\":\"c\"}]");
    // Reorder takes 1-based data row numbers in their new order: {3, 1, 2} puts c first and b
    // last, while row 0, the header, is not moved.
    t->Reorder({3, 1, 2});
    EXPECT_EQ(t->Get(0, 0), "n");
    EXPECT_EQ(t->Get(1, 0), "c");
    EXPECT_EQ(t->Get(3, 0), "b");
}

// Pages of one list join into one table; a page of other columns is refused and changes nothing.
TEST(ResultTable, AppendJoinsPagesOfTheSameColumnsOnly) {
    auto t = TSQLTable::FromJson("[{\"n\":\"a\",\"m\":1}]");
    EXPECT_TRUE(
        t->Append(std::move(*TSQLTable::FromJson("[{\"n\":\"b\",\"m\":2},"
                                                 "{\"n\":\"c\",\"m\":3}]"))));
    // An empty page adds no rows and is still accepted.
    EXPECT_TRUE(t->Append(std::move(*TSQLTable::FromJson("[]"))));
    // One refused page lacks column m, and the other has the same names in the other order, so the
    // order of the columns counts as well as their names.
    for (const char* other : {"[{\"n\":\"x\"}]", "[{\"m\":9,\"n\":\"x\"}]"})
        EXPECT_FALSE(t->Append(std::move(*TSQLTable::FromJson(other)))) << other;
    // Only the first append added rows: one row plus two gives 3.
    ASSERT_EQ(t->RowCount(), 3);
    EXPECT_EQ(t->Get(0, 1), "m");
    EXPECT_EQ(t->Get(3, 0), "c");
    EXPECT_EQ(t->Get(3, 1), "3");
}

// Each input, including the two malformed ones, must be accepted or refused alike by both parses
// and, when accepted, give the same cells.
TEST(ResultTable, InPlaceParseGivesTheSameTables) {
    for (const char* json :
         {"[{\"ID\":1,\"Name\":\"Ivanov\"},{\"id\":2,\"NAME\":\"Пётр \\\"П\\\"\"}]\n",
          "{\"fieldCount\":2,\"values\":[\"ID\",\"Name\",1,null,2,true],\"rowCount\":2}",
          "{\"fieldCount\":1,\"values\":[\"ID\"],\"rowCount\":0}\n", "[]\n",
          "[{\"a\":1},{\"b\":1}]", "{\"fieldCount\":2,\"values\":[\"a\",\"b\",1]}"}) {
        const auto copied = TSQLTable::FromJson(json);
        // The in-place parse takes a writable char buffer, so it gets its own copy of the text.
        std::string buffer = json;
        const auto inPlace = TSQLTable::FromJsonInPlace(buffer.data(), buffer.size());
        ASSERT_EQ(!copied, !inPlace) << json;
        if (!copied) continue;
        ASSERT_EQ(copied->FieldCount(), inPlace->FieldCount()) << json;
        ASSERT_EQ(copied->RowCount(), inPlace->RowCount()) << json;
        // The row loop runs up to RowCount inclusive because row 0 is the header.
        for (int row = 0; row <= copied->RowCount(); ++row) {
            for (int field = 0; field < copied->FieldCount(); ++field) {
                EXPECT_EQ(copied->Get(row, field), inPlace->Get(row, field)) << json;
            }
        }
    }
}

// A table stops at its budget, counting each cell's string and the text beside it, in either
// layout and either parse; within the budget it is read as without one.
TEST(ResultTable, StopsAtItsBudget) {
    // Builds the same one-column table of cells copies of value in both layouts. The compact text
    // carries no rowCount, yet RowCount is expected to equal cells below.
    const auto layouts = [](const std::string& value, int cells) {
        std::string expanded = "[", compact = "{\"fieldCount\":1,\"values\":[\"v\"";
        for (int i = 0; i < cells; ++i) {
            expanded += (i ? ",{\"v\":\"" : "{\"v\":\"") + value + "\"}";
            compact += ",\"" + value + "\"";
        }
        return std::vector<std::string>{expanded + "]", compact + "]}"};
    };
    struct Case {
        std::string value;
        int cells;
        size_t budget;
        bool fits;
    };
    // 1 << 20 is 1,048,576 bytes and 2 << 20 is 2,097,152 bytes. The hundred 10000-character
    // strings hold 1,000,000 characters, which fit the larger budget and not 500000.
    const Case cases[] = {
        {"a", 10000, 1 << 20, true},
        {"a", 10000, 100000, false},  // 40 kB of JSON, over 300 kB of cells
        {std::string(10000, 'x'), 100, 2 << 20, true},
        {std::string(10000, 'x'), 100, 500000, false},  // the texts beside the strings
    };
    for (const Case& c : cases) {
        for (const std::string& json : layouts(c.value, c.cells)) {
            // Each parse gets its own budget, because each one records in exceeded whether it ran
            // out.
            TSQLTable::Budget copied{c.budget}, inPlace{c.budget};
            std::string buffer = json;
            const auto fromCopy = TSQLTable::FromJson(json, &copied);
            const auto fromPlace =
                TSQLTable::FromJsonInPlace(buffer.data(), buffer.size(), &inPlace);
            EXPECT_EQ(fromCopy != nullptr, c.fits) << json.substr(0, 40) << " " << c.budget;
            EXPECT_EQ(fromPlace != nullptr, c.fits) << json.substr(0, 40) << " " << c.budget;
            // exceeded is set exactly in the cases where the parse is refused for size.
            EXPECT_EQ(copied.exceeded, !c.fits);
            EXPECT_EQ(inPlace.exceeded, !c.fits);
            if (fromCopy) {
                EXPECT_EQ(fromCopy->RowCount(), c.cells);
            }
        }
    }
}
