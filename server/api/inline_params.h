#pragma once
// The protocol's inlined parameters: a client writes `:(value):` inside its SQL, the server
// replaces each by `?` and binds the value.
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace server {

struct Blob {
    std::string bytes;
    bool operator==(const Blob&) const = default;
};
using SqlValue = std::variant<std::nullptr_t, int64_t, double, std::string, Blob>;

struct InlinedSql {
    std::string sql;               // the text with every parameter replaced by ?
    std::vector<SqlValue> values;  // in order of appearance
};

// Extracts the parameters. When any of them is malformed the SQL is returned as written,
// without values, as framework servers do.
InlinedSql ExtractInlinedParameters(std::string_view sql);

// Binds a value to the 1-based parameter `index`.
void BindValue(sqlite3_stmt* statement, int index, const SqlValue& value);

bool Base64Decode(std::string_view text, std::string& out);
void AppendBase64(std::string& out, std::string_view bytes);

}  // namespace server
