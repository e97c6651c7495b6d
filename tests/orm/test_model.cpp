/*
 * Checks the table model that CreateModel builds: its root name, the order of tables and columns,
 * lookup by name in any letter case, and record creation by table name. It also checks that a
 * patient record written to JSON reads back to the same text.
 */
#include <gtest/gtest.h>

#include "orm/json.h"
#include "orm/model.h"

using namespace orm;

TEST(Model, TablesAndColumnsInDeclarationOrder) {
    const auto model = CreateModel();
    EXPECT_EQ(model->Root(), "root");
    std::vector<std::string> names;
    for (const TableDef& t : model->Tables()) names.push_back(t.name);
    EXPECT_EQ(names, (std::vector<std::string>{"AuthUser", "AuthGroup", "MO", "Diagnose", "Reason",
                                               "Uchet", "Patients", "Options"}));
    std::vector<std::string> columns;
    // FindTable is given a lower-case name and TableIndex an upper-case one, so both ignore case.
    // ID is not in the column list, though the JSON writes it.
    for (const ColumnDef& c : model->FindTable("patients")->columns) columns.push_back(c.name);
    EXPECT_EQ(columns, (std::vector<std::string>{
                           "SS",         "Fam",       "Im",         "Ot",         "Sex",
                           "Dr",         "Region",    "Locality",   "Street",     "House",
                           "Flat",       "MO",        "Uchet",      "Reason",     "DS",
                           "Last_visit", "Last_stac", "Uchet_vzat", "Uchet_snat", "Input"}));
    EXPECT_EQ(model->TableIndex("PATIENTS"), 6);
    EXPECT_EQ(model->TableIndex("Person"), -1);
    EXPECT_NE(dynamic_cast<TSQLPatients*>(model->NewRecord("Patients").get()), nullptr);
}

TEST(Model, RecordJsonRoundTrip) {
    TSQLPatients p;
    p.ID = 7;
    p.Fam = "ИВАНОВ \"ИВ\"";
    p.Dr = EncodeDate(1980, 5, 6);
    p.Input = EncodeDateTime(2026, 12, 14, 9, 30, 0);
    p.MO = 37;
    // The JSON written here starts with ID and then the columns in model order. An unset date is
    // written as an empty string.
    const std::string json = RecordToJson(p, true);
    EXPECT_NE(json.find("\"Dr\":\"1980-05-06\""), std::string::npos);
    EXPECT_NE(json.find("\"Uchet_snat\":\"\""), std::string::npos);
    EXPECT_NE(json.find("\"Input\":\"2026-12-14T09:30:00\""), std::string::npos);
    EXPECT_EQ(json.rfind("{\"ID\":7,\"SS\":\"\"", 0), 0u);

    TSQLPatients back;
    ASSERT_TRUE(RecordFromJson(json, back));
    // Writing the record read back gives the same text, so no field is lost or reformatted on the
    // way.
    EXPECT_EQ(RecordToJson(back, true), json);
    // Truncated JSON and a top-level array are both refused.
    EXPECT_FALSE(RecordFromJson("{\"Fam\":", back));
    EXPECT_FALSE(RecordFromJson("[1]", back));
}
