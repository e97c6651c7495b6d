/*
 * Converts between UTF-8 and UTF-16 and folds case for comparing sheet names. Utf8ToUtf16 decodes
 * each sequence with DecodeUtf8 and splits code points above U+FFFF into surrogate pairs.
 * Utf16ToUtf8 joins valid pairs and encodes through AppendUtf8. Both directions replace malformed
 * input with U+FFFD instead of failing.
 */
#include "reports/xls/text.h"

namespace xls::detail {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one sequence at `i`; advances `i` past it (one byte when it is invalid).
char32_t DecodeUtf8(std::string_view s, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    // The lead byte fixes the sequence length, its payload bits, and the smallest code point that
    // length may encode; anything smaller is an overlong form. Example: C0 80 decodes to 0, which
    // is below 0x80, so it yields U+FFFD and advances one byte, and the 80 then becomes a second
    // U+FFFD.
    int length = 0;
    char32_t code = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    // A sequence cut off at the end consumes only its lead byte; each later byte is then decoded
    // on its own.
    if (i + length > s.size()) {
        ++i;
        return kReplacement;
    }
    for (int k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return kReplacement;
        }
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Rejects overlong forms, values beyond U+10FFFF and surrogate code points.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += length;
    return code;
}

// Expects a Unicode scalar value; its callers pass only decoded values or the replacement
// character.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    // The result never has more UTF-16 units than the input has bytes, so this reservation is
    // enough.
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const char32_t c = DecodeUtf8(utf8, i);
        if (c < 0x10000) {
            out.push_back(static_cast<char16_t>(c));
        } else {
            // Example: U+1F600 minus 0x10000 is 0xF600; the top ten bits 0x3D give D83D and the
            // low ten bits 0x200 give DE00.
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size() * 2);
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t c = utf16[i];
        // Only a high surrogate followed by a low one is joined; any other surrogate is replaced.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (utf16[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        AppendUtf8(out, c);
    }
    return out;
}

// Characters outside basic Latin and basic Cyrillic capitals are left unchanged.
std::u16string FoldCase(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out) {
        if (c >= u'A' && c <= u'Z') {
            c = static_cast<char16_t>(c + 0x20);
        } else if (c >= 0x0410 && c <= 0x042F) {  // А..Я
            c = static_cast<char16_t>(c + 0x20);
        } else if (c >= 0x0400 && c <= 0x040F) {  // Ѐ..Џ, Ё among them
            // Example: Ё U+0401 becomes ё U+0451.
            c = static_cast<char16_t>(c + 0x50);
        }
    }
    return out;
}

}  // namespace xls::detail
