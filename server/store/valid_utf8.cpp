/*
 * Walks the text once, copying each valid UTF-8 sequence as it is. Where no valid sequence starts,
 * it puts U+FFFD in place of that single byte and goes on from the next byte. The bounds on the
 * second byte rule out overlong forms, surrogates and code points above U+10FFFF.
 */
#include "server/store/valid_utf8.h"

namespace server {
namespace {

// Length of the valid UTF-8 sequence at `at`, 0 when none starts there.
size_t Utf8SequenceLength(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) {
        // Bytes past the end read as 0, which no continuation range accepts, so a sequence cut
        // short by the end of the text counts as invalid.
        return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0;
    };
    const unsigned char first = byte(0);
    const auto continues = [&](size_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
        return byte(i) >= low && byte(i) <= high;
    };
    if (first < 0x80) return 1;
    if (first >= 0xC2 && first <= 0xDF) return continues(1) ? 2 : 0;
    if (first >= 0xE0 && first <= 0xEF) {
        // After E0 the second byte must be A0..BF, since lower values are overlong, and after ED
        // it must be 80..9F, since higher values are surrogates.
        const unsigned char low = first == 0xE0 ? 0xA0 : 0x80, high = first == 0xED ? 0x9F : 0xBF;
        return continues(1, low, high) && continues(2) ? 3 : 0;
    }
    if (first >= 0xF0 && first <= 0xF4) {
        const unsigned char low = first == 0xF0 ? 0x90 : 0x80, high = first == 0xF4 ? 0x8F : 0xBF;
        return continues(1, low, high) && continues(2) && continues(3) ? 4 : 0;
    }
    return 0;
}

}  // namespace

std::string ValidUtf8(std::string_view text) {
    std::string valid;
    valid.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const size_t length = Utf8SequenceLength(text, at);
        valid.append(length ? text.substr(at, length) : std::string_view("\xEF\xBF\xBD"));
        at += length ? length : 1;
    }
    return valid;
}

}  // namespace server
