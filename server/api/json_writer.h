#pragma once
// Writes SQLite rows as the protocol's JSON straight from sqlite3_column_* into one buffer.
#include <sqlite3.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "server/api/answer_memory.h"
#include "server/store/valid_utf8.h"

namespace server {

// One cell by its storage class: INTEGER and REAL as numbers, TEXT as a string, NULL as
// null, BLOB as a string of U+FFF0 followed by base64.
void AppendCell(std::string& out, sqlite3_stmt* statement, int column);

// What one answer may grow to: at most `maxBytes`, and each growth of its buffer covered by
// `charge` when there is one.
struct AnswerBounds {
    size_t maxBytes = std::numeric_limits<size_t>::max();
    AnswerCharge* charge = nullptr;
};

// An answer stopped at its bounds, before it was built in full.
class AnswerTooLarge : public std::runtime_error {
public:
    enum class Why { Size, Memory };
    explicit AnswerTooLarge(Why why)
        : std::runtime_error(why == Why::Size ? "answer too large" : "answer memory spent"),
          why(why) {}
    const Why why;
};

// Steps the statement to the end and writes the result table: the expanded layout (array of
// objects), or the non-expanded one for zero rows so the column names survive. Throws
// SqlError when a step fails and AnswerTooLarge past the bounds (checked after each cell); the
// buffer then holds a partial table.
void AppendResultTable(std::string& out, sqlite3_stmt* statement, AnswerBounds bounds);

// The object keys of the statement's columns ("{\"ID\":", ",\"Name\":" …), kept by callers
// that run one statement many times.
std::vector<std::string> ColumnKeys(sqlite3_stmt* statement);

// Steps once and writes the row as one object; false (nothing written) when there is none.
bool AppendSingleRow(std::string& out, sqlite3_stmt* statement,
                     const std::vector<std::string>& keys);

}  // namespace server
