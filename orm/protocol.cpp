/*
 * Implements the protocol's primitives on OpenSSL's SHA-256 and zlib's CRC-32: hex forms, the
 * login proof, session keys, URI signing, the packed TTimeLog clock value, URL coding and
 * case-blind comparison. Signing chains these pieces: SessionPrivateKey seeds UriSignature, and
 * SignUrl appends the signature to the URL together with the session id and tick.
 */
#include "orm/protocol.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace orm {
namespace {

// Only the low four bits count, so callers pass the high nibble shifted down and the whole byte
// for the low one.
char HexDigit(unsigned v) { return "0123456789abcdef"[v & 15]; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Folds only A-Z, so the bytes of UTF-8 letters compare exactly.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

}  // namespace

// Writes two hex digits per digest byte, high nibble first; SHA-256 gives 32 bytes, so 64
// characters.
std::string Sha256Hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
        hex += HexDigit(digest[i] >> 4);
        hex += HexDigit(digest[i]);
    }
    return hex;
}

uint32_t Crc32(uint32_t crc, std::string_view data) {
    return static_cast<uint32_t>(
        crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Always eight lower-case digits, e.g. 255 gives "000000ff".
std::string Hex8(uint32_t value) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", value);
    return buf;
}

// Needs exactly eight digits of either case. On a bad digit it returns false, and value holds the
// digits read so far.
bool ParseHex8(std::string_view text, uint32_t& value) {
    if (text.size() != 8) return false;
    value = 0;
    for (char c : text) {
        const int v = HexValue(c);
        if (v < 0) return false;
        value = value << 4 | static_cast<uint32_t>(v);
    }
    return true;
}

std::string PasswordHashHexa(std::string_view password) {
    return Sha256Hex("salt" + std::string(password));
}

std::string LoginProof(std::string_view root, std::string_view serverNonce,
                       std::string_view clientNonce, std::string_view logonName,
                       std::string_view passwordHashHexa) {
    std::string text;
    text.append(root)
        .append(serverNonce)
        .append(clientNonce)
        .append(logonName)
        .append(passwordHashHexa);
    return Sha256Hex(text);
}

// Chaining two CRCs gives the same result as one CRC over the joined texts.
uint32_t SessionPrivateKey(std::string_view sessionKey, std::string_view passwordHashHexa) {
    return Crc32(Crc32(0, sessionKey), passwordHashHexa);
}

uint32_t UriSignature(uint32_t privateKey, std::string_view ts8, std::string_view url) {
    return Crc32(Crc32(privateKey, ts8), url);
}

// The signature covers the URL as given, before the query suffix is added. The suffix is 24 hex
// digits: session id, then tick, then signature. A URL that already has a query gets "&".
std::string SignUrl(std::string_view url, uint32_t sessionId, uint32_t privateKey, uint32_t tick) {
    const std::string ts = Hex8(tick);
    std::string signedUrl(url);
    signedUrl += url.find('?') == std::string_view::npos ? "?" : "&";
    signedUrl +=
        "session_signature=" + Hex8(sessionId) + ts + Hex8(UriSignature(privateKey, ts, url));
    return signedUrl;
}

// With day 1 and month 1 those fields are 0, so the time 01:02:03 adds 3 + 2·64 + 1·4096 = 4227 to
// year<<26. Values wider than their bits spill into the next field.
uint64_t EncodeTimeLog(int year, int month, int day, int hour, int minute, int second) {
    return static_cast<uint64_t>(second) | static_cast<uint64_t>(minute) << 6 |
           static_cast<uint64_t>(hour) << 12 | static_cast<uint64_t>(day - 1) << 17 |
           static_cast<uint64_t>(month - 1) << 22 | static_cast<uint64_t>(year) << 26;
}

bool DecodeTimeLog(uint64_t value, int& year, int& month, int& day, int& hour, int& minute,
                   int& second) {
    second = static_cast<int>(value & 63);
    minute = static_cast<int>(value >> 6 & 63);
    hour = static_cast<int>(value >> 12 & 31);
    day = static_cast<int>(value >> 17 & 31) + 1;
    month = static_cast<int>(value >> 22 & 15) + 1;
    year = static_cast<int>(value >> 26);
    // Only second, minute, hour, month and a positive year are checked; the 5-bit day always reads
    // as 1 to 32.
    return second < 60 && minute < 60 && hour < 24 && month <= 12 && year > 0;
}

uint64_t TimeLogNowUtc() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    return EncodeTimeLog(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                         utc.tm_sec);
}

std::string UrlEncode(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += "0123456789ABCDEF"[c >> 4];
            out += "0123456789ABCDEF"[c & 15];
        }
    }
    return out;
}

// '+' becomes a space and a valid %XX becomes its byte, e.g. "a%2Fb+c" gives "a/b c". "%zz", or a
// "%" too near the end, is copied as it stands.
std::string UrlDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                   HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) << 4 | HexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

// The W/ prefix is dropped first. Inside the quotes, space and the quote byte 0x22 are refused, so
// the empty tag "" passes and "a"b" does not.
bool IsEntityTag(std::string_view text) {
    if (text.starts_with("W/")) text.remove_prefix(2);
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
    const auto tagByte = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == 0x21 || (byte >= 0x23 && byte <= 0x7E) || byte >= 0x80;
    };
    return std::all_of(text.begin() + 1, text.end() - 1, tagByte);
}

}  // namespace orm
