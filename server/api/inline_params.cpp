/*
 * Turns each `:(value):` in SQL text into a `?` and collects typed values in order, then binds
 * them to a SQLite statement. ExtractInlinedParameters finds each ":(" and lets ParseParameter
 * read either a quoted text or a bare token (null or a number). TextValue then turns a quoted text
 * that carries one of the two prefixes into a date text or a base64-decoded blob. If any parameter
 * fails, the whole SQL comes back untouched with no values. BindValue maps each variant
 * alternative to its sqlite3_bind call, and the base64 helpers use the standard alphabet with '='
 * padding.
 */
#include "server/api/inline_params.h"

#include <cctype>
#include <charconv>
#include <optional>

namespace server {
namespace {

constexpr std::string_view kBlobPrefix = "\xEF\xBF\xB0";  // U+FFF0
constexpr std::string_view kDatePrefix = "\xEF\xBF\xB1";  // U+FFF1

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool EqualsNoCaseAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Accepts an optional sign, digits, an optional point with digits and an optional exponent; "+12"
// gives int64 12, "1e3" gives double 1000, and ".5", "5." and "12abc" give nothing.
std::optional<SqlValue> ParseNumber(std::string_view text) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const size_t digitsStart = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    // At least one digit must come before any point, so a lone sign or ".5" is rejected here.
    if (i == digitsStart) return std::nullopt;
    // text is non-empty here because a digit was found, so front() is in range.
    const std::string_view unsignedText =
        text.front() == '+' ? text.substr(1) : text;  // from_chars rejects '+'
    // An all-digit token is tried as int64 first; one too large for it, such as twenty digits,
    // fails from_chars and falls through to the double parse below.
    if (i == text.size()) {
        int64_t value = 0;
        const auto [end, error] =
            std::from_chars(unsignedText.data(), unsignedText.data() + unsignedText.size(), value);
        if (error == std::errc() && end == unsignedText.data() + unsignedText.size()) return value;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        const size_t fraction = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        if (i == fraction) return std::nullopt;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        const size_t exponent = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        if (i == exponent) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    double value = 0;
    const auto [end, error] =
        std::from_chars(unsignedText.data(), unsignedText.data() + unsignedText.size(), value);
    if (error != std::errc() || end != unsignedText.data() + unsignedText.size())
        return std::nullopt;
    return value;
}

// A date keeps only the text after its prefix and is bound as text; a blob with bad base64 returns
// nothing, which drops every parameter of the statement.
std::optional<SqlValue> TextValue(std::string text) {
    if (text.starts_with(kDatePrefix)) return text.substr(kDatePrefix.size());
    if (text.starts_with(kBlobPrefix)) {
        Blob blob;
        if (!Base64Decode(std::string_view(text).substr(kBlobPrefix.size()), blob.bytes))
            return std::nullopt;
        return blob;
    }
    return text;
}

// Reads one parameter starting right after ":("; on success `pos` is past the closing "):".
std::optional<SqlValue> ParseParameter(std::string_view sql, size_t& pos) {
    while (pos < sql.size() && IsSpace(sql[pos])) ++pos;
    if (pos >= sql.size()) return std::nullopt;
    std::optional<SqlValue> value;
    // A quote inside is written twice: 'it''s' reads as it's.
    if (sql[pos] == '\'' || sql[pos] == '"') {
        const char quote = sql[pos++];
        std::string text;
        for (;;) {
            if (pos >= sql.size()) return std::nullopt;
            if (sql[pos] == quote) {
                if (pos + 1 < sql.size() && sql[pos + 1] == quote) {
                    text += quote;
                    pos += 2;
                    continue;
                }
                ++pos;
                break;
            }
            text += sql[pos++];
        }
        while (pos < sql.size() && IsSpace(sql[pos])) ++pos;
        // Only spaces may follow the closing quote before "):"; :('a' x): fails.
        if (sql.substr(pos, 2) != "):") return std::nullopt;
        value = TextValue(std::move(text));
    } else {
        // A bare token runs to the first "):", so it cannot itself contain "):".
        const size_t end = sql.find("):", pos);
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view token = sql.substr(pos, end - pos);
        while (!token.empty() && IsSpace(token.back())) token.remove_suffix(1);
        pos = end;
        // Anything other than a case-insensitive null must parse as a number; otherwise value
        // stays empty and the extraction fails.
        if (EqualsNoCaseAscii(token, "null"))
            value = SqlValue(nullptr);
        else
            value = ParseNumber(token);
    }
    // Both branches leave pos on "):", so this steps past it.
    pos += 2;
    return value;
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

// "a=:(5): and b=:('x'):" becomes "a=? and b=?" with values 5 and "x". The scan does not know SQL
// quoting, so ":(" inside a SQL string literal is read as a parameter too.
InlinedSql ExtractInlinedParameters(std::string_view sql) {
    InlinedSql result;
    result.sql.reserve(sql.size());
    size_t pos = 0;
    for (;;) {
        const size_t start = sql.find(":(", pos);
        if (start == std::string_view::npos) break;
        result.sql.append(sql.substr(pos, start - pos));
        size_t cursor = start + 2;
        std::optional<SqlValue> value = ParseParameter(sql, cursor);
        // One bad parameter discards the values already parsed as well.
        if (!value) return {std::string(sql), {}};
        result.sql += '?';
        result.values.push_back(std::move(*value));
        pos = cursor;
    }
    result.sql.append(sql.substr(pos));
    return result;
}

// SQLITE_TRANSIENT makes SQLite copy text and blob bytes, so value need not outlive the statement.
void BindValue(sqlite3_stmt* statement, int index, const SqlValue& value) {
    struct Binder {
        sqlite3_stmt* s;
        int i;
        void operator()(std::nullptr_t) const { sqlite3_bind_null(s, i); }
        void operator()(int64_t v) const { sqlite3_bind_int64(s, i, v); }
        void operator()(double v) const { sqlite3_bind_double(s, i, v); }
        void operator()(const std::string& v) const {
            sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        }
        void operator()(const Blob& v) const {
            sqlite3_bind_blob(s, i, v.bytes.data(), static_cast<int>(v.bytes.size()),
                              SQLITE_TRANSIENT);
        }
    };
    std::visit(Binder{statement, index}, value);
}

// Gathers 6 bits per character and emits a byte whenever 8 are held; "TWE=" gives "Ma", and
// leftover bits under 8 are dropped. A character after '=' fails, as does a third '='. Empty text
// gives an empty out and true.
bool Base64Decode(std::string_view text, std::string& out) {
    out.clear();
    uint32_t buffer = 0;
    int bits = 0;
    size_t padding = 0;
    for (char c : text) {
        if (c == '=') {
            ++padding;
            continue;
        }
        const int v = Base64Value(c);
        if (v < 0 || padding > 0) return false;
        buffer = buffer << 6 | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return padding <= 2;
}

// Appends without clearing out. Each 3 bytes give 4 characters; a 1-byte tail gives 2 characters
// and "==", and a 2-byte tail gives 3 and "=", so "Ma" gives "TWE=".
void AppendBase64(std::string& out, std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i < bytes.size()) {
        uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
}

}  // namespace server
