/*
 * Turns a write body into typed column assignments in one rapidjson SAX pass. ReadWriteValues runs
 * BodyReader over the bytes. Each callback checks that its value sits directly inside the single
 * top-level object, maps the member name to a column of the TableDef, converts the value by that
 * column's kind and appends it to WriteValues. The first refusal stores its message in
 * WriteValues::error and stops the parse by returning false. ReadWriteValues then drops any
 * assignments already taken and sorts the rest by column.
 */
#include "server/api/write_values.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

#include "orm/protocol.h"

namespace server {
namespace {

constexpr std::string_view kBlobPrefix = "\xEF\xBF\xB0";  // U+FFF0

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Characters of valid UTF-8: every byte but the continuation bytes starts one.
size_t CodePoints(std::string_view text) {
    // Counts the bytes that are not 10xxxxxx continuation bytes. This equals the number of code
    // points only because the parse validates the encoding first. For example "Ёж" is four bytes
    // with two lead bytes, so it counts 2.
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

bool AllDigits(std::string_view text) {
    for (char c : text)
        if (!IsDigit(c)) return false;
    // An empty run counts as not digits, so both "" and a lone "-" are refused.
    return !text.empty();
}

// Decimal digits with an optional leading '-', nothing else, within [min, max].
std::optional<int64_t> PlainInteger(std::string_view text, int64_t min, int64_t max) {
    // The digit check runs before from_chars so that "+5", " 5" or "1e3" are refused. Leading
    // zeros pass, so "007" gives 7 and "-0" gives 0. from_chars reports an overflow past int64,
    // and the range test narrows the result further.
    if (!AllDigits(text.starts_with('-') ? text.substr(1) : text)) return std::nullopt;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < min || value > max)
        return std::nullopt;
    return value;
}

std::optional<int64_t> ColumnInteger(std::string_view text) {
    // Integer columns take 32 bits: "2147483647" passes and "2147483648" is refused.
    return PlainInteger(text, std::numeric_limits<int32_t>::min(),
                        std::numeric_limits<int32_t>::max());
}

int Digits(std::string_view text, size_t at, size_t count) {
    // Callers have already checked that every position in the span is a digit, so from_chars
    // cannot fail here.
    int value = 0;
    std::from_chars(text.data() + at, text.data() + at + count, value);
    return value;
}

bool DigitsAt(std::string_view text, std::initializer_list<size_t> positions) {
    for (size_t at : positions)
        if (!IsDigit(text[at])) return false;
    return true;
}

// SAX reader of the body: one object whose members are all scalars. It stops at the first
// value it cannot take, so nesting never goes deeper than one level.
class BodyReader : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, BodyReader> {
public:
    BodyReader(const orm::TableDef& table, WriteValues& out) : table_(table), out_(out) {}

    // The first object is the body itself and raises depth_ to 1. Any later object is a nested
    // value and is refused.
    bool StartObject() { return depth_++ == 0 || NotScalar(); }
    bool EndObject(rapidjson::SizeType) {
        --depth_;
        return true;
    }
    // At depth 0 an array would be the whole body, and the body must be an object.
    bool StartArray() { return depth_ == 0 ? NotAnObject() : NotScalar(); }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        name_.assign(text, length);
        // ID and RowID both map to kIdColumn, so a body that gives both is refused as a column
        // given twice.
        isId_ = orm::EqualsNoCase(name_, "ID") || orm::EqualsNoCase(name_, "RowID");
        column_ = isId_ ? kIdColumn : table_.FindColumn(name_);
        if (!isId_ && column_ < 0) return Fail("Unknown column " + name_);
        // Each member that was taken added one assignment, so scanning them finds an earlier
        // member of the same column.
        for (const Assignment& seen : out_.assignments)
            if (seen.column == column_) return Fail("Column given twice: " + name_);
        return true;
    }
    // A null assigns NULL to a column but is refused for ID.
    bool Null() { return InObject() && (isId_ ? WrongType() : Take(nullptr)); }
    bool Bool(bool) { return InObject() && WrongType(); }
    // Numbers arrive here as text because of kParseNumbersAsStringsFlag. Only ID and integer
    // columns get a value. For text, date-time and BLOB columns the value stays empty, so 12 given
    // to a text column is refused with that column's message.
    bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
        if (!InObject()) return false;
        const std::string_view number(text, length);
        std::optional<int64_t> value;
        if (isId_)
            value = PlainInteger(number, std::numeric_limits<int64_t>::min(),
                                 std::numeric_limits<int64_t>::max());
        else if (Kind() == orm::FieldKind::Integer)
            value = ColumnInteger(number);
        return value ? Take(*value) : WrongType();
    }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        if (!InObject()) return false;
        // ID must be a JSON number: even "5" written as a string is refused.
        if (isId_) return WrongType();
        std::string value(text, length);
        switch (Kind()) {
            case orm::FieldKind::Integer:
                if (const auto number = ColumnInteger(value)) return Take(*number);
                return WrongType();
            case orm::FieldKind::DateTime:
                return IsRegisterDateTime(value) ? Take(std::move(value)) : WrongType();
            case orm::FieldKind::Text:
                // A maxChars of 0 sets no limit.
                if (CodePoints(value) > Column().maxChars && Column().maxChars > 0)
                    return Fail("Bad Request: " + name_ + " takes at most " +
                                std::to_string(Column().maxChars) + " characters");
                return Take(std::move(value));
            case orm::FieldKind::Blob:
                return TakeBlob(std::move(value));
        }
        // Reached only for a kind outside the four cases above.
        return WrongType();
    }

private:
    const orm::ColumnDef& Column() const { return table_.columns[static_cast<size_t>(column_)]; }
    orm::FieldKind Kind() const { return Column().kind; }

    // A value stands right inside the one object, after its member's name.
    bool InObject() { return depth_ == 1 || NotAnObject(); }
    bool Take(SqlValue value) {
        out_.assignments.push_back({column_, std::move(value)});
        return true;
    }
    bool TakeBlob(std::string text) {
        // Text without the prefix is stored as a plain string. With the prefix, what follows its
        // three bytes must decode as base64.
        if (!text.starts_with(kBlobPrefix)) return Take(std::move(text));
        Blob blob;
        if (!Base64Decode(std::string_view(text).substr(kBlobPrefix.size()), blob.bytes))
            return Fail("Bad Request: invalid base64 in " + name_);
        return Take(std::move(blob));
    }
    bool Fail(std::string error) {
        out_.error = std::move(error);
        return false;
    }
    bool NotAnObject() { return Fail("Bad Request: invalid JSON object"); }
    bool NotScalar() { return Fail("Bad Request: value of " + name_ + " is not a scalar"); }
    // BLOB columns share the text message because they take strings.
    bool WrongType() {
        if (isId_) return Fail("Bad Request: ID must be an integer");
        switch (Kind()) {
            case orm::FieldKind::Integer:
                return Fail("Bad Request: " + name_ + " takes a 32-bit integer");
            case orm::FieldKind::DateTime:
                return Fail("Bad Request: " + name_ +
                            " takes a date as YYYY-MM-DD or YYYY-MM-DDThh:mm:ss, or \"\"");
            case orm::FieldKind::Text:
            case orm::FieldKind::Blob:
                break;
        }
        return Fail("Bad Request: " + name_ + " takes text");
    }

    const orm::TableDef& table_;
    WriteValues& out_;
    // Is 1 while inside the body object. It is raised before the nesting check, so a refused
    // nested object leaves it at 2, after which the parse has already stopped.
    int depth_ = 0;
    std::string name_;
    bool isId_ = false;
    // The column of the latest key; it is meaningful only while isId_ is false.
    int column_ = kIdColumn;
};

bool IsBlank(std::string_view text) {
    // An empty body counts as blank too.
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

bool IsRegisterDateTime(std::string_view text) {
    // The empty string is an accepted date-time value.
    if (text.empty()) return true;
    // Only two lengths are possible: 10 for a date, 19 with the time.
    if (text.size() != 10 && text.size() != 19) return false;
    if (!DigitsAt(text, {0, 1, 2, 3, 5, 6, 8, 9}) || text[4] != '-' || text[7] != '-') return false;
    using namespace std::chrono;
    const year_month_day date{year{Digits(text, 0, 4)},
                              month{static_cast<unsigned>(Digits(text, 5, 2))},
                              day{static_cast<unsigned>(Digits(text, 8, 2))}};
    // ok() rejects days past the end of the month. Day 30 of month 2 is always refused, and day 29
    // of month 2 passes only in a leap year. The year{1} test refuses year 0000.
    if (!date.ok() || date.year() < year{1}) return false;
    if (text.size() == 10) return true;
    // Hours run from 00 to 23, minutes and seconds from 00 to 59, so a second of 60 is refused.
    return text[10] == 'T' && text[13] == ':' && text[16] == ':' &&
           DigitsAt(text, {11, 12, 14, 15, 17, 18}) && Digits(text, 11, 2) < 24 &&
           Digits(text, 14, 2) < 60 && Digits(text, 17, 2) < 60;
}

WriteValues ReadWriteValues(const orm::TableDef& table, std::string_view body) {
    WriteValues values;
    // A blank body yields no assignments and no error.
    if (IsBlank(body)) return values;
    BodyReader handler(table, values);
    rapidjson::MemoryStream stream(body.data(), body.size());
    rapidjson::Reader reader;
    // Iterative parsing keeps the call stack flat however deep the input nests. Numbers stay as
    // written text for RawNumber. Encoding validation refuses invalid UTF-8 before any string
    // reaches the handler.
    constexpr unsigned kFlags = rapidjson::kParseIterativeFlag |
                                rapidjson::kParseNumbersAsStringsFlag |
                                rapidjson::kParseValidateEncodingFlag;
    const rapidjson::ParseResult result = reader.Parse<kFlags>(stream, handler);
    // When a callback returned false, its own message is already in error, and rapidjson's
    // termination code is ignored. Otherwise the fault is in the JSON syntax and is reported with
    // its byte offset.
    if (result.IsError() && values.error.empty())
        values.error = std::string("Bad Request: invalid JSON at byte ") +
                       std::to_string(result.Offset()) + ": " +
                       rapidjson::GetParseError_En(result.Code());
    // A refused body keeps no values, so callers never act on part of it.
    if (!values.error.empty()) values.assignments.clear();
    // kIdColumn is -1, so ID sorts before column 0.
    std::sort(values.assignments.begin(), values.assignments.end(),
              [](const Assignment& a, const Assignment& b) { return a.column < b.column; });
    return values;
}

}  // namespace server
