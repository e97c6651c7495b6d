#include "orm/json.h"

#include <cstdio>

#include "orm/json_document.h"
#include "orm/protocol.h"

namespace orm {

void AppendJsonString(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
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
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

std::string RecordToJson(TSQLRecord& record, bool withId) {
    std::string out = "{";
    if (withId) out += "\"ID\":" + std::to_string(record.ID);
    for (const Field& field : record.Fields()) {
        if (field.kind == FieldKind::Blob) continue;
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
    if (!ParseAnswer<rapidjson::kParseNumbersAsStringsFlag>(json, doc) || !doc.IsObject())
        return false;
    std::vector<Field> fields = record.Fields();
    for (auto it = doc.MemberBegin(); it != doc.MemberEnd(); ++it) {
        const std::string_view name(it->name.GetString(), it->name.GetStringLength());
        const rapidjson::Value& value = it->value;
        std::string text;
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
