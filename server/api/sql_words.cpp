/*
 * Finds whole SQL words in client text without regard to ASCII case. HoldsWord tries every offset
 * and accepts a match only when no name character touches it on either side. For example,
 * "natural" is found in "a NATURAL join" but not in "naturally". MayJoinByColumnNames applies it
 * to NATURAL and USING.
 */
#include "server/api/sql_words.h"

namespace server {
namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// The characters SQLite's tokenizer takes into a name.
bool IsNameCharacter(char c) {
    // Every byte of 0x80 or above counts as a name character, so a word next to any multi-byte
    // character is not seen as standing alone.
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') || c == '_' || c == '$';
}

bool MatchesAt(std::string_view sql, size_t at, std::string_view word) {
    for (size_t i = 0; i < word.size(); ++i)
        if (LowerAscii(sql[at + i]) != LowerAscii(word[i])) return false;
    return true;
}

}  // namespace

bool HoldsWord(std::string_view sql, std::string_view word) {
    if (word.empty() || word.size() > sql.size()) return false;
    for (size_t at = 0; at + word.size() <= sql.size(); ++at) {
        const bool alone =
            (at == 0 || !IsNameCharacter(sql[at - 1])) &&
            (at + word.size() == sql.size() || !IsNameCharacter(sql[at + word.size()]));
        if (alone && MatchesAt(sql, at, word)) return true;
    }
    return false;
}

bool MayJoinByColumnNames(std::string_view sql) {
    return HoldsWord(sql, "natural") || HoldsWord(sql, "using");
}

}  // namespace server
