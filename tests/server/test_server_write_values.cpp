// The values of an add's or an update's JSON body, typed by their columns.
#include <gtest/gtest.h>

#include "orm/model.h"
#include "server/api/write_values.h"

namespace server {
namespace {

// Each value comes out in its column's type; what a column cannot take refuses the body.
TEST(WriteValuesTest, ConvertsEachValueToItsColumnsType) {
    // Column positions in the model, used to state which column each expected assignment targets.
    const auto model = orm::CreateModel();
    const orm::TableDef& patients = *model->FindTable("Patients");
    const orm::TableDef& users = *model->FindTable("AuthUser");
    const int mo = patients.FindColumn("MO"), dr = patients.FindColumn("Dr"),
              fam = patients.FindColumn("Fam"), data = users.FindColumn("Data");
    struct Case {
        const orm::TableDef& table;
        std::string body;
        std::vector<Assignment> expected;
    };
    const Case cases[] = {
        {patients, R"({"mo":"007"})", {{mo, int64_t{7}}}},
        {patients, R"({"MO":-2147483648})", {{mo, int64_t{-2147483648}}}},
        {patients,
         R"({"Fam":"\u0418\u0412","Dr":"2000-02-29T00:00:00","MO":null})",
         {{fam, std::string("ИВ")}, {dr, std::string("2000-02-29T00:00:00")}, {mo, nullptr}}},
        {patients, R"( {"RowID":9007199254740993} )", {{kIdColumn, int64_t{9007199254740993}}}},
        {patients, " \r\n", {}},
        {patients, "{}", {}},
        {users,
         "{\"Data\":\"\xEF\xBF\xB0"
         "AP8=\"}",
         {{data, Blob{std::string("\0\xff", 2)}}}},
    };
    // Compares assignment by assignment, so the order of the output matters as well as its
    // content.
    for (const Case& c : cases) {
        const WriteValues values = ReadWriteValues(c.table, c.body);
        EXPECT_EQ(values.error, "") << c.body;
        ASSERT_EQ(values.assignments.size(), c.expected.size()) << c.body;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(values.assignments[i].column, c.expected[i].column) << c.body;
            EXPECT_TRUE(values.assignments[i].value == c.expected[i].value) << c.body << " #" << i;
        }
    }
    // Each body must be refused: not an object, trailing text, a trailing comma, 2147483648 out of
    // range, February 29 in a non-leap year, year 0000, a null ID, or a truncated body.
    for (const char* body : {"5", "\"x\"", "null", "[]", R"({"MO":1}{})", R"({"MO":1,})",
                             R"({"MO":2147483648})", R"({"Dr":"2001-02-29"})",
                             R"({"Dr":"0000-01-01"})", R"({"ID":null})", R"({"Fam":"a","MO":[)"}) {
        const WriteValues values = ReadWriteValues(patients, body);
        EXPECT_NE(values.error, "") << body;
        // A refused body yields no partial assignments.
        EXPECT_TRUE(values.assignments.empty()) << body;
    }
}

// Each text column holds at most its length in characters, however many bytes they take.
TEST(WriteValuesTest, TextIsBoundedInCharactersByItsColumn) {
    const auto model = orm::CreateModel();
    for (const orm::TableDef& table : model->Tables()) {
        for (const orm::ColumnDef& column : table.columns) {
            if (column.kind != orm::FieldKind::Text) continue;
            ASSERT_GT(column.maxChars, 0u) << table.name << "." << column.name;
            for (const std::string letter : {"Ж", "a", "\u0416", "\u00e9", "😀"}) {
                std::string fits;
                for (size_t i = 0; i < column.maxChars; ++i) fits += letter;
                const std::string body = R"({")" + column.name + R"(":")";
                EXPECT_EQ(ReadWriteValues(table, body + fits + R"("})").error, "")
                    << table.name << "." << column.name << " " << letter;
                const WriteValues longer = ReadWriteValues(table, body + fits + letter + R"("})");
                EXPECT_NE(longer.error.find("at most " + std::to_string(column.maxChars)),
                          std::string::npos)
                    << table.name << "." << column.name << " " << letter;
                EXPECT_TRUE(longer.assignments.empty());
            }
        }
    }
}

// The order of a body's members changes nothing: statements built from them are the same.
TEST(WriteValuesTest, ValuesComeInTheModelsOrderWhateverTheBodysOrder) {
    const auto model = orm::CreateModel();
    const orm::TableDef& patients = *model->FindTable("Patients");
    // Six members give 720 permutations; each permutation must produce the same column order.
    const std::vector<std::string> members{R"("Input":"")", R"("Fam":"А")", R"("ID":7)",
                                           R"("MO":1)",     R"("SS":"")",   R"("Dr":"2000-01-01")"};
    std::vector<size_t> order{0, 1, 2, 3, 4, 5};
    std::vector<int> first;
    do {
        std::string body = "{";
        // A comma goes in only once something follows the opening brace.
        for (size_t i : order) body += (body.size() > 1 ? "," : "") + members[i];
        const WriteValues values = ReadWriteValues(patients, body + "}");
        ASSERT_EQ(values.error, "") << body;
        std::vector<int> columns;
        for (const Assignment& assignment : values.assignments)
            columns.push_back(assignment.column);
        if (first.empty()) first = columns;
        EXPECT_EQ(columns, first) << body;
    } while (std::next_permutation(order.begin(), order.end()));
    // The first order is sorted by column index and begins with the ID column, so the statements
    // follow the model's order.
    EXPECT_TRUE(std::is_sorted(first.begin(), first.end()));
    EXPECT_EQ(first.front(), kIdColumn);
}

}  // namespace
}  // namespace server
