#pragma once
// Entity tags of records and the If-Match precondition of writes, so that a client that
// saves what it read learns when someone else changed the record meanwhile. Needs no
// database: a fuzzer may call it with any bytes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

// The longest If-Match value read; a longer one is refused.
inline constexpr size_t kMaxIfMatchBytes = 1024;

// The strong tag of a record: its JSON as a retrieve sends it, hashed, in quotes. Equal
// records give equal tags; any change of a value the client sees gives another.
std::string EntityTag(std::string_view recordJson);

// What an If-Match header asks: "*" (any current record) or a list of tags.
struct IfMatch {
    bool any = false;
    std::vector<std::string> tags;  // as sent, quotes and W/ included
    // Strong comparison: a weak tag never matches.
    bool Matches(std::string_view currentTag) const;
};

// Reads the header's value; nothing when it is malformed, empty or longer than
// kMaxIfMatchBytes.
std::optional<IfMatch> ParseIfMatch(std::string_view value);

}  // namespace server
