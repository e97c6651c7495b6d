#pragma once
// JSON of single records and the string escaping the protocol uses.
#include <string>
#include <string_view>

#include "orm/model.h"

namespace orm {

// Appends `text` as a JSON string: " \ and control characters escaped, other characters
// as raw UTF-8.
void AppendJsonString(std::string& out, std::string_view text);

// {"ID":…,"SS":"…",…} with every simple column (BLOBs left out); without ID when asked.
std::string RecordToJson(TSQLRecord& record, bool withId);
// Reads a flat JSON object into the record: ID and known columns, letter case ignored.
// Numbers, strings, booleans and null are accepted for any column. False on bad JSON,
// nesting deeper than an answer may have included.
bool RecordFromJson(std::string_view json, TSQLRecord& record);

}  // namespace orm
