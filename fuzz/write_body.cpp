// The JSON body of an add or an update, as a client sends it to the server. The first byte
// picks the table, the rest is the body.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>
#include <variant>

#include "orm/model.h"
#include "server/api/write_values.h"

namespace {

// A value the reader accepted has its column's own type, and a text its column's length.
bool FitsColumn(const orm::TableDef& table, const server::Assignment& assignment) {
    const server::SqlValue& value = assignment.value;
    if (assignment.column == server::kIdColumn) return std::holds_alternative<int64_t>(value);
    if (assignment.column < 0 || static_cast<size_t>(assignment.column) >= table.columns.size())
        return false;
    if (std::holds_alternative<std::nullptr_t>(value)) return true;
    switch (table.columns[static_cast<size_t>(assignment.column)].kind) {
        case orm::FieldKind::Integer: {
            const auto* number = std::get_if<int64_t>(&value);
            return number && *number >= std::numeric_limits<int32_t>::min() &&
                   *number <= std::numeric_limits<int32_t>::max();
        }
        case orm::FieldKind::DateTime:
            return std::holds_alternative<std::string>(value);
        case orm::FieldKind::Text: {
            const auto* text = std::get_if<std::string>(&value);
            const auto characters =
                text ? std::count_if(
                           text->begin(), text->end(),
                           [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; })
                     : 0;
            return text && static_cast<size_t>(characters) <=
                               table.columns[static_cast<size_t>(assignment.column)].maxChars;
        }
        case orm::FieldKind::Blob:
            return std::holds_alternative<std::string>(value) ||
                   std::holds_alternative<server::Blob>(value);
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::unique_ptr<orm::TSQLModel> model = orm::CreateModel();
    if (size == 0) return 0;
    const auto& tables = model->Tables();
    const orm::TableDef& table = tables[data[0] % tables.size()];
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    const server::WriteValues values = server::ReadWriteValues(table, body);
    // A refused body takes nothing; an accepted one only values of the columns' types.
    if (!values.error.empty() && !values.assignments.empty()) __builtin_trap();
    for (const server::Assignment& assignment : values.assignments)
        if (!FitsColumn(table, assignment)) __builtin_trap();
    // In the model's order, whatever the body's.
    if (!std::is_sorted(values.assignments.begin(), values.assignments.end(),
                        [](const auto& a, const auto& b) { return a.column < b.column; }))
        __builtin_trap();
    return 0;
}
