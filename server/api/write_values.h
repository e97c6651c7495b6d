#pragma once
// The JSON object of an add or an update, read into values of the columns' own types before
// any rule looks at them. Needs no database: a fuzzer may call it with any bytes.
#include <string>
#include <string_view>
#include <vector>

#include "orm/model.h"
#include "server/api/inline_params.h"

namespace server {

inline constexpr int kIdColumn = -1;  // the ID (or RowID) member

struct Assignment {
    int column;  // position in TableDef::columns, or kIdColumn
    SqlValue value;
};

struct WriteValues {
    // In the model's order of the columns, ID first, whatever the order of the body: the
    // statements built from them are the same for every order.
    std::vector<Assignment> assignments;
    std::string error;  // why the body was refused; empty when it was read
};

// "", "YYYY-MM-DD" or "YYYY-MM-DDThh:mm:ss" naming a real moment.
bool IsRegisterDateTime(std::string_view text);

// Reads a write body: blank, or one flat JSON object of column names (letter case ignored)
// and values. Each value is converted once to its column's type:
//   integer columns: a JSON integer, or text of decimal digits with an optional leading '-',
//                    within 32 bits;
//   date-time columns: "", "YYYY-MM-DD" or "YYYY-MM-DDThh:mm:ss" of a real calendar date;
//   text columns: a JSON string of at most the column's maxChars characters;
//   BLOB columns: a string, U+FFF0 followed by base64 for raw bytes;
//   ID: a JSON integer;
// and null wherever a column is given (not for ID). Anything else, invalid UTF-8, a column
// given twice, an unknown column or nesting refuses the whole body. The parse never recurses.
WriteValues ReadWriteValues(const orm::TableDef& table, std::string_view body);

}  // namespace server
