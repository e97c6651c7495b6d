#include "server/api/client_functions.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "server/store/database.h"

namespace server {
namespace {

using Bytes = const unsigned char*;

// How many steps of a long loop go by between two looks at the clock.
constexpr unsigned kStepsBetweenChecks = 1024;

const StatementDeadline& DeadlineOf(sqlite3_context* context) {
    return *static_cast<const StatementDeadline*>(sqlite3_user_data(context));
}

void Interrupted(sqlite3_context* context) {
    sqlite3_result_error(context, "interrupted", -1);
    sqlite3_result_error_code(context, SQLITE_INTERRUPT);
}

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// One character as SQLite reads it: a byte from 0xC0 up takes the continuation bytes after
// it, and a sequence that names no valid code point reads as U+FFFD; any other byte is
// itself. `z` must be before `end`.
uint32_t ReadChar(Bytes& z, Bytes end) {
    static constexpr unsigned char kLeadBits[64] = {
        0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c,
        0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19,
        0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
        0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x00, 0x01, 0x02, 0x03,
        0x04, 0x05, 0x06, 0x07, 0x00, 0x01, 0x02, 0x03, 0x00, 0x01, 0x00, 0x00,
    };
    uint32_t c = *z++;
    if (c < 0xC0) return c;
    c = kLeadBits[c - 0xC0];
    while (z < end && IsContinuation(*z)) c = (c << 6) + (0x3F & *z++);
    if (c < 0x80 || (c & 0xFFFFF800) == 0xD800 || (c & 0xFFFFFFFE) == 0xFFFE) c = 0xFFFD;
    return c;
}

// Past one character as SQLite skips it: a byte from 0xC0 up with its continuation bytes.
void SkipChar(Bytes& z, Bytes end) {
    if (*z++ >= 0xC0)
        while (z < end && IsContinuation(*z)) ++z;
}

// A text argument up to its first NUL, as SQLite's LIKE, GLOB and trim read their texts;
// empty when it is NULL.
std::string_view TextUpToNul(const unsigned char* text) {
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

Bytes Begin(std::string_view text) { return reinterpret_cast<Bytes>(text.data()); }
Bytes End(std::string_view text) { return Begin(text) + text.size(); }

// The value as text (as bytes when `bytes`), or nullopt when SQLite could not convert it.
std::optional<std::string_view> Argument(sqlite3_value* value, bool bytes) {
    const void* data = bytes ? sqlite3_value_blob(value) : sqlite3_value_text(value);
    const auto size = static_cast<size_t>(sqlite3_value_bytes(value));
    if (!data) return size == 0 && bytes ? std::optional(std::string_view()) : std::nullopt;
    return std::string_view(static_cast<const char*>(data), size);
}

// The first place of `needle` (not empty) in `text` at or after `from`; npos for none. Linear
// in the lengths, whatever they hold: a short needle costs the plain search at most its
// length for each byte, a longer one goes to glibc's memmem. A text too short to hold the
// needle is never searched: an empty BLOB's data is null, which memmem must not get.
size_t Find(std::string_view text, std::string_view needle, size_t from) {
    constexpr size_t kShortNeedle = 16;
    if (text.size() - from < needle.size()) return std::string_view::npos;
    if (needle.size() <= kShortNeedle) return text.find(needle, from);
    const void* found =
        memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
    return found ? static_cast<size_t>(static_cast<const char*>(found) - text.data())
                 : std::string_view::npos;
}

// instr(X, Y): the character position of the first Y in X (bytes when both are BLOBs), 0 when
// none, 1 for an empty Y. A match starts on a character, as SQLite steps through X.
void Instr(sqlite3_context* context, int, sqlite3_value** argv) {
    const int haystackType = sqlite3_value_type(argv[0]), needleType = sqlite3_value_type(argv[1]);
    if (haystackType == SQLITE_NULL || needleType == SQLITE_NULL) return;
    const bool bytes = haystackType == SQLITE_BLOB && needleType == SQLITE_BLOB;
    const std::optional<std::string_view> haystack = Argument(argv[0], bytes),
                                          needle = Argument(argv[1], bytes);
    if (!haystack || !needle) return sqlite3_result_error_nomem(context);
    if (needle->empty()) return sqlite3_result_int(context, 1);
    size_t at = Find(*haystack, *needle, 0);
    while (!bytes && at != std::string_view::npos && at > 0 && IsContinuation((*haystack)[at]))
        at = Find(*haystack, *needle, at + 1);
    if (at == std::string_view::npos) return sqlite3_result_int(context, 0);
    int64_t position = 1;
    for (size_t i = 1; i <= at; ++i) position += bytes || !IsContinuation((*haystack)[i]);
    sqlite3_result_int64(context, position);
}

// replace(X, Y, Z): X as text with every Y, from the left and not overlapping, made Z.
void Replace(sqlite3_context* context, int, sqlite3_value** argv) {
    if (!sqlite3_value_text(argv[0])) return;
    const std::optional<std::string_view> text = Argument(argv[0], false);
    const unsigned char* patternText = sqlite3_value_text(argv[1]);
    if (!patternText) return;
    if (patternText[0] == 0)
        return sqlite3_result_text64(context, text->data(), text->size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
    const std::optional<std::string_view> pattern = Argument(argv[1], false);
    if (!sqlite3_value_text(argv[2])) return;
    const std::optional<std::string_view> replacement = Argument(argv[2], false);
    const size_t first = Find(*text, *pattern, 0);
    if (first == std::string_view::npos)
        return sqlite3_result_text64(context, text->data(), text->size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
    // Only a replacement longer than its pattern makes the text grow: then count the matches.
    uint64_t size = text->size();
    if (replacement->size() > pattern->size()) {
        size_t matches = 0;
        for (size_t at = first; at != std::string_view::npos;
             at = Find(*text, *pattern, at + pattern->size()))
            ++matches;
        size += matches * (replacement->size() - pattern->size());
        const auto limit = static_cast<uint64_t>(
            sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LENGTH, -1));
        if (size > limit) return sqlite3_result_error_toobig(context);
    }
    char* out = static_cast<char*>(sqlite3_malloc64(size + 1));
    if (!out) return sqlite3_result_error_nomem(context);
    size_t written = 0, copied = 0;
    for (size_t at = first; at != std::string_view::npos;
         at = Find(*text, *pattern, at + pattern->size())) {
        text->copy(out + written, at - copied, copied);
        written += at - copied;
        replacement->copy(out + written, replacement->size());
        written += replacement->size();
        copied = at + pattern->size();
    }
    text->copy(out + written, text->size() - copied, copied);
    written += text->size() - copied;
    out[written] = 0;
    sqlite3_result_text64(context, out, written, sqlite3_free, SQLITE_UTF8);
}

// The length of the first character of `set`, in its order, that `matches` at a place of the
// text; 0 for none. Nullopt once the deadline has passed.
template <class Matches>
std::optional<size_t> FirstOfSet(std::string_view set, Matches matches, unsigned& steps,
                                 const StatementDeadline& deadline) {
    for (Bytes z = Begin(set); z < End(set);) {
        if (++steps % kStepsBetweenChecks == 0 && deadline.Passed()) return std::nullopt;
        const Bytes start = z;
        SkipChar(z, End(set));
        const auto length = static_cast<size_t>(z - start);
        if (matches(std::string_view(reinterpret_cast<const char*>(start), length))) return length;
    }
    return 0;
}

// trim, ltrim and rtrim of two arguments: X without the characters of Y at its start (bit 1
// of kSides) and end (bit 2), each place taking the first character of Y that is there.
template <int kSides>
void Trim(sqlite3_context* context, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || !sqlite3_value_text(argv[0])) return;
    std::string_view text = *Argument(argv[0], false);
    const unsigned char* setText = sqlite3_value_text(argv[1]);
    if (!setText) return;
    const std::string_view set = TextUpToNul(setText);
    const StatementDeadline& deadline = DeadlineOf(context);
    unsigned steps = 0;
    while ((kSides & 1) && !text.empty()) {
        const std::optional<size_t> length = FirstOfSet(
            set, [&](std::string_view c) { return text.starts_with(c); }, steps, deadline);
        if (!length) return Interrupted(context);
        if (*length == 0) break;
        text.remove_prefix(*length);
    }
    while ((kSides & 2) && !text.empty()) {
        const std::optional<size_t> length = FirstOfSet(
            set, [&](std::string_view c) { return text.ends_with(c); }, steps, deadline);
        if (!length) return Interrupted(context);
        if (*length == 0) break;
        text.remove_suffix(*length);
    }
    sqlite3_result_text64(context, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// The wildcards of GLOB and LIKE, and whether letters of ASCII match in either case.
struct PatternRules {
    uint32_t matchAll, matchOne, matchSet;
    bool noCase;
};

bool SameChar(uint32_t a, uint32_t b, bool noCase) {
    const auto lower = [](uint32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    return a == b || (noCase && a < 0x80 && b < 0x80 && lower(a) == lower(b));
}

// Whether the set of GLOB that starts at `p` (just past its '[') holds `c`: ranges "a-z", a
// leading '^' for the complement, a ']' first for itself. Moves `p` past the set; an
// unfinished set matches nothing.
bool InSet(Bytes& p, Bytes end, uint32_t c) {
    const auto next = [&] { return p < end ? ReadChar(p, end) : 0; };
    bool seen = false, invert = false;
    uint32_t prior = 0, item = next();
    if (item == '^') {
        invert = true;
        item = next();
    }
    if (item == ']') {
        seen = c == ']';
        item = next();
    }
    while (item != 0 && item != ']') {
        if (item == '-' && p < end && *p != ']' && prior > 0) {
            item = next();
            seen = seen || (c >= prior && c <= item);
            prior = 0;
        } else {
            seen = seen || c == item;
            prior = item;
        }
        item = next();
    }
    return item != 0 && seen != invert;
}

// Whether the element of a pattern that begins with `c` (a character, the escape or a set;
// `p` just past `c`) matches the character `t`. Moves `p` past the element.
bool ElementMatches(uint32_t c, Bytes& p, Bytes end, uint32_t t, const PatternRules& rules,
                    uint32_t escape) {
    if (c == escape) {
        if (rules.matchSet != 0) return InSet(p, end, t);
        return p < end && SameChar(ReadChar(p, end), t, rules.noCase);  // LIKE's escape
    }
    return (c == rules.matchOne && rules.matchOne != 0) || SameChar(c, t, rules.noCase);
}

// Whether `text` matches `pattern`, as SQLite decides it. The search returns only to the
// latest matchAll, which gives the same answer, so its work grows at most with the product
// of the lengths, and it ends (nullopt) once the deadline has passed.
std::optional<bool> Matches(std::string_view pattern, std::string_view text,
                            const PatternRules& rules, uint32_t escape,
                            const StatementDeadline& deadline) {
    const Bytes patternEnd = End(pattern), textEnd = End(text);
    Bytes p = Begin(pattern), t = Begin(text);
    Bytes afterStar = nullptr, starEnd = nullptr;  // the pattern past the latest matchAll, and
                                                   // the text it has taken so far
    uint32_t literal = 0;  // the plain character after the latest matchAll; 0 for another kind
    for (unsigned steps = 1;; ++steps) {
        if (steps % kStepsBetweenChecks == 0 && deadline.Passed()) return std::nullopt;
        if (p < patternEnd) {
            Bytes element = p;
            const uint32_t c = ReadChar(element, patternEnd);
            if (c == rules.matchAll) {
                for (p = element; p < patternEnd; p = element)
                    if (ReadChar(element, patternEnd) != rules.matchAll) break;
                if (p == patternEnd) return true;
                afterStar = p;
                starEnd = t;
                Bytes first = p;
                literal = ReadChar(first, patternEnd);
                if (literal == escape || literal == rules.matchOne) literal = 0;
                continue;
            }
            if (t < textEnd) {
                Bytes next = t;
                if (ElementMatches(c, element, patternEnd, ReadChar(next, textEnd), rules,
                                   escape)) {
                    p = element;
                    t = next;
                    continue;
                }
            }
        } else if (t == textEnd) {
            return true;
        }
        if (!afterStar || starEnd == textEnd) return false;
        ReadChar(starEnd, textEnd);
        // Only where the character after the matchAll is can the rest match.
        for (Bytes next = starEnd; literal != 0 && starEnd < textEnd; starEnd = next) {
            if (SameChar(ReadChar(next, textEnd), literal, rules.noCase)) break;
            if (++steps % kStepsBetweenChecks == 0 && deadline.Passed()) return std::nullopt;
        }
        p = afterStar;
        t = starEnd;
    }
}

// Whether this SQLite's LIKE and GLOB never match a BLOB, as Debian builds it.
bool BlobsNeverMatch() {
    static const bool never = sqlite3_compileoption_used("LIKE_DOESNT_MATCH_BLOBS") != 0;
    return never;
}

// like(Y, X [, E]) for X LIKE Y [ESCAPE E], and glob(Y, X) for X GLOB Y.
template <bool kGlob>
void Like(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (BlobsNeverMatch() &&
        (sqlite3_value_type(argv[0]) == SQLITE_BLOB || sqlite3_value_type(argv[1]) == SQLITE_BLOB))
        return sqlite3_result_int(context, 0);
    sqlite3* db = sqlite3_context_db_handle(context);
    if (sqlite3_value_bytes(argv[0]) > sqlite3_limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1))
        return sqlite3_result_error(context, "LIKE or GLOB pattern too complex", -1);
    PatternRules rules =
        kGlob ? PatternRules{'*', '?', '[', false} : PatternRules{'%', '_', 0, true};
    uint32_t escape = rules.matchSet;
    if (argc == 3) {
        const unsigned char* escapeText = sqlite3_value_text(argv[2]);
        if (!escapeText) return;
        const std::string_view given = TextUpToNul(escapeText);
        Bytes z = Begin(given);
        if (!given.empty()) SkipChar(z, End(given));
        if (given.empty() || z != End(given))
            return sqlite3_result_error(context, "ESCAPE expression must be a single character",
                                        -1);
        z = Begin(given);
        escape = ReadChar(z, End(given));
        if (escape == rules.matchAll) rules.matchAll = 0;
        if (escape == rules.matchOne) rules.matchOne = 0;
    }
    const unsigned char* pattern = sqlite3_value_text(argv[0]);
    const unsigned char* text = sqlite3_value_text(argv[1]);
    if (!pattern || !text) return;
    const std::optional<bool> matched =
        Matches(TextUpToNul(pattern), TextUpToNul(text), rules, escape, DeadlineOf(context));
    if (!matched) return Interrupted(context);
    sqlite3_result_int(context, *matched);
}

}  // namespace

void InstallClientFunctions(sqlite3* db, const StatementDeadline& deadline) {
    struct Function {
        const char* name;
        int arguments;
        void (*call)(sqlite3_context*, int, sqlite3_value**);
    };
    static constexpr Function kFunctions[] = {
        {"instr", 2, Instr},      {"replace", 3, Replace}, {"trim", 2, Trim<3>},
        {"ltrim", 2, Trim<1>},    {"rtrim", 2, Trim<2>},   {"like", 2, Like<false>},
        {"like", 3, Like<false>}, {"glob", 2, Like<true>},
    };
    for (const Function& function : kFunctions) {
        const int rc = sqlite3_create_function_v2(
            db, function.name, function.arguments, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
            const_cast<StatementDeadline*>(&deadline), function.call, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) throw SqlError(rc, sqlite3_errmsg(db));
    }
    sqlite3_limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, kMaxPatternBytes);
}

}  // namespace server
