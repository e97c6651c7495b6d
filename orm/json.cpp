/*
 * Turns a record into a flat JSON object and reads one back, reaching the record's members through
 * its Fields list with FieldText and SetFieldText. Reading goes through ParseAnswer, so the
 * nesting bound for server answers applies here too.
 */
#include "orm/json.h"

#include <cstdio>

#include "orm/json_document.h"
#include "orm/protocol.h"

namespace orm {

// Copies each run of bytes that needs no escape with one append, and an escaped byte first flushes
// the run before it. Bytes from 0x80 up pass through unchanged, so UTF-8 stays as it is.
void AppendJsonString(std::string& out, std::string_view text) {
    out += '"';
    size_t plain = 0;  // the bytes from here on need no escape yet
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text, plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default: {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            }
        }
    }
    out.append(text, plain);
    out += '"';
}

std::string RecordToJson(TSQLRecord& record, bool withId) {
    std::string out = "{";
    if (withId) out += "\"ID\":" + std::to_string(record.ID);
    for (const Field& field : record.Fields()) {
        if (field.kind == FieldKind::Blob) continue;
        // The brace alone has length 1, so a comma goes in only after the ID or an earlier column.
        if (out.size() > 1) out += ',';
        AppendJsonString(out, field.name);
        out += ':';
        if (field.kind == FieldKind::Integer)
            out += FieldText(field);
        else
            AppendJsonString(out, FieldText(field));
    }
    out += '}';
    return out;
}

bool RecordFromJson(std::string_view json, TSQLRecord& record) {
    rapidjson::Document doc;
    // With this flag numbers arrive as their text, so integer columns are parsed by SetFieldText
    // just like result-table cells.
    if (!ParseAnswer<rapidjson::kParseNumbersAsStringsFlag>(json, doc) || !doc.IsObject())
        return false;
    std::vector<Field> fields = record.Fields();
    for (auto it = doc.MemberBegin(); it != doc.MemberEnd(); ++it) {
        const std::string_view name(it->name.GetString(), it->name.GetStringLength());
        const rapidjson::Value& value = it->value;
        std::string text;
        // Booleans become "1" or "0". Null leaves the text empty, which sets an integer or date
        // column to 0 and a text column to empty. A nested object or array fails the whole call,
        // but columns read before it keep their new values.
        if (value.IsString())
            text.assign(value.GetString(), value.GetStringLength());
        else if (value.IsBool())
            text.assign(1, value.GetBool() ? '1' : '0');
        else if (!value.IsNull())
            return false;
        if (EqualsNoCase(name, "ID") || EqualsNoCase(name, "RowID")) {
            record.ID = std::strtoll(text.c_str(), nullptr, 10);
        } else if (const Field* field = record.FindField(fields, name)) {
            SetFieldText(*field, text);
        }
    }
    return true;
}

}  // namespace orm
