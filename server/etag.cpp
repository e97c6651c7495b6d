#include "server/etag.h"

#include "orm/protocol.h"

namespace server {
namespace {

constexpr size_t kTagHexDigits = 32;  // 128 bits of the hash

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// The length of the entity tag that `text` starts with; 0 when it starts with none.
size_t TagLength(std::string_view text) {
    const size_t open = text.starts_with("W/") ? 2 : 0;
    const size_t close = text.find('"', open + 1);
    if (close == std::string_view::npos || !orm::IsEntityTag(text.substr(0, close + 1))) return 0;
    return close + 1;
}

std::string_view TrimSpace(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string EntityTag(std::string_view recordJson) {
    std::string tag(1, '"');
    tag.append(orm::Sha256Hex(recordJson), 0, kTagHexDigits);
    tag += '"';
    return tag;
}

bool IfMatch::Matches(std::string_view currentTag) const {
    if (any) return true;
    for (const std::string& tag : tags)
        if (tag == currentTag && !tag.starts_with("W/")) return true;
    return false;
}

std::optional<IfMatch> ParseIfMatch(std::string_view value) {
    if (value.size() > kMaxIfMatchBytes) return std::nullopt;
    IfMatch parsed;
    if (TrimSpace(value) == "*") {
        parsed.any = true;
        return parsed;
    }
    // A comma-separated list; empty elements are allowed, as in every HTTP list. A tag may
    // hold commas itself, so the list is read tag by tag.
    for (std::string_view rest = value;;) {
        while (!rest.empty() && (IsSpace(rest.front()) || rest.front() == ','))
            rest.remove_prefix(1);
        if (rest.empty()) break;
        const size_t length = TagLength(rest);
        if (length == 0) return std::nullopt;
        parsed.tags.emplace_back(rest.substr(0, length));
        rest = TrimSpace(rest.substr(length));
        if (!rest.empty() && rest.front() != ',') return std::nullopt;
    }
    if (parsed.tags.empty()) return std::nullopt;
    return parsed;
}

}  // namespace server
