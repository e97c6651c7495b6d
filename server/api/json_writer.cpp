/*
 * Turns the rows of a prepared SQLite statement into the protocol's JSON, appended to one
 * caller-owned string. ColumnKeys builds each column's object-key prefix once, AppendRow joins
 * those keys with AppendCell's values, and AppendResultTable steps the statement to its end
 * through StepRow. While it writes, Growth checks the buffer's size and capacity against the
 * caller's bounds after each cell.
 */
#include "server/api/json_writer.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

#include "orm/json.h"
#include "server/api/inline_params.h"
#include "server/store/database.h"

namespace server {
namespace {

constexpr std::string_view kBlobPrefix = "\xEF\xBF\xB0";

// A step that ends in an error raises it with SQLite's text.
bool StepRow(sqlite3_stmt* statement) {
    // Only SQLITE_ROW and SQLITE_DONE are normal ends; any other code, such as busy or a
    // constraint error, becomes an SqlError carrying the connection's current message.
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw SqlError(rc, sqlite3_errmsg(sqlite3_db_handle(statement)));
}

// Up to 15 significant digits, exponent in upper case without '+' or leading zeros.
void AppendReal(std::string& out, double value) {
    char buffer[40];
    // %.15G picks fixed or exponent form by magnitude and drops trailing zeros, so 0.5 stays "0.5"
    // while 1e20 prints as "1E+20".
    int length = std::snprintf(buffer, sizeof buffer, "%.15G", value);
    std::string_view text(buffer, static_cast<size_t>(length));
    const size_t e = text.find('E');
    if (e == std::string_view::npos) {
        out.append(text);
        return;
    }
    // The exponent is rewritten by hand: "1E+20" becomes "1E20" and "1.5E-07" becomes "1.5E-7",
    // the minus sign kept.
    out.append(text.substr(0, e + 1));
    size_t i = e + 1;
    if (text[i] == '-')
        out += text[i++];
    else if (text[i] == '+')
        ++i;
    while (i + 1 < text.size() && text[i] == '0') ++i;
    out.append(text.substr(i));
}

// Holds a growing answer to its bounds.
class Growth {
public:
    explicit Growth(AnswerBounds bounds) : bounds_(bounds) {}
    // Size is checked on every call. Memory is charged only when the capacity has grown past what
    // was already covered, and then for the whole new capacity, so each reallocation is charged
    // once.
    void Check(const std::string& out) {
        if (out.size() > bounds_.maxBytes) throw AnswerTooLarge(AnswerTooLarge::Why::Size);
        if (out.capacity() <= covered_) return;
        if (bounds_.charge && !bounds_.charge->Cover(out.capacity()))
            throw AnswerTooLarge(AnswerTooLarge::Why::Memory);
        covered_ = out.capacity();
    }

private:
    AnswerBounds bounds_;
    size_t covered_ = 0;
};

template <class AfterCell>
void AppendRow(std::string& out, sqlite3_stmt* statement, const std::vector<std::string>& keys,
               AfterCell&& afterCell) {
    // Each key already carries its "{" or "," prefix, so the values need no separators of their
    // own; the callback runs after every cell.
    for (size_t i = 0; i < keys.size(); ++i) {
        out += keys[i];
        AppendCell(out, statement, static_cast<int>(i));
        afterCell();
    }
    // With no columns no key ever opened the object, so the whole "{}" is written.
    out += keys.empty() ? "{}" : "}";
}

}  // namespace

std::vector<std::string> ColumnKeys(sqlite3_stmt* statement) {
    const int count = sqlite3_column_count(statement);
    std::vector<std::string> keys;
    keys.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        // Only the first key opens the object. For columns ID and Name the keys are `{"ID":` and
        // `,"Name":`.
        std::string key = i == 0 ? "{" : ",";
        const char* name = sqlite3_column_name(statement, i);
        orm::AppendJsonString(key, name);
        key += ':';
        keys.push_back(std::move(key));
    }
    return keys;
}

void AppendCell(std::string& out, sqlite3_stmt* statement, int column) {
    switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER: {
            // 24 bytes hold any int64, the longest being INT64_MIN at 20 characters.
            char buffer[24];
            const auto result = std::to_chars(buffer, buffer + sizeof buffer,
                                              sqlite3_column_int64(statement, column));
            out.append(buffer, result.ptr);
            break;
        }
        case SQLITE_FLOAT:
            AppendReal(out, sqlite3_column_double(statement, column));
            break;
        case SQLITE_TEXT: {
            const auto* text =
                reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
            // The length comes from sqlite3_column_bytes, called after sqlite3_column_text, so
            // embedded NUL bytes are kept.
            orm::AppendJsonString(
                out, std::string_view(
                         text, static_cast<size_t>(sqlite3_column_bytes(statement, column))));
            break;
        }
        case SQLITE_BLOB: {
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
            const auto size = static_cast<size_t>(sqlite3_column_bytes(statement, column));
            out += '"';
            out += kBlobPrefix;
            // An empty blob may come back as a null pointer, so it is read as "" of size zero.
            AppendBase64(out, std::string_view(bytes ? bytes : "", size));
            out += '"';
            break;
        }
        default:
            out += "null";
    }
}

void AppendResultTable(std::string& out, sqlite3_stmt* statement, AnswerBounds bounds) {
    const int count = sqlite3_column_count(statement);
    // A statement with no result columns, such as an UPDATE, is still run to completion, and its
    // answer is an empty array.
    if (count == 0) {
        while (StepRow(statement)) {
        }
        out += "[]\n";
        return;
    }
    const std::vector<std::string> keys = ColumnKeys(statement);
    Growth growth(bounds);
    const auto check = [&] { growth.Check(out); };
    const size_t start = out.size();
    out += '[';
    bool first = true;
    while (StepRow(statement)) {
        if (!first) out += ',';
        first = false;
        AppendRow(out, statement, keys, check);
    }
    if (!first) {
        out += "]\n";
        return;
    }
    // With no rows the opening '[' is taken back, and the column names are written instead: two
    // columns ID and Name give {"fieldCount":2,"values":["ID","Name"],"rowCount":0}.
    out.resize(start);
    out += "{\"fieldCount\":" + std::to_string(count) + ",\"values\":[";
    for (int i = 0; i < count; ++i) {
        if (i > 0) out += ',';
        const char* name = sqlite3_column_name(statement, i);
        orm::AppendJsonString(out, name);
    }
    out += "],\"rowCount\":0}\n";
}

bool AppendSingleRow(std::string& out, sqlite3_stmt* statement,
                     const std::vector<std::string>& keys) {
    if (!StepRow(statement)) return false;
    // No bounds apply here; the callback does nothing.
    AppendRow(out, statement, keys, [] {});
    return true;
}

}  // namespace server
