#pragma once
// The RESTful JSON protocol's cryptography and encodings: password hashes, the login
// proof, session keys, URI signatures, the TTimeLog clock value and URI encoding.
#include <cstdint>
#include <string>
#include <string_view>

namespace orm {

inline constexpr std::string_view kModelRoot = "root";

// Lower-case hex of SHA-256 over the bytes.
std::string Sha256Hex(std::string_view data);
// zlib's CRC-32, continuing from `crc` (0 to start).
uint32_t Crc32(uint32_t crc, std::string_view data);
std::string Hex8(uint32_t value);
bool ParseHex8(std::string_view text, uint32_t& value);

// The form AuthUser.PasswordHashHexa keeps: hex(SHA256("salt" + password)).
std::string PasswordHashHexa(std::string_view password);
// hex(SHA256(root + serverNonce + clientNonce + logonName + passwordHash)).
std::string LoginProof(std::string_view root, std::string_view serverNonce,
                       std::string_view clientNonce, std::string_view logonName,
                       std::string_view passwordHashHexa);
// CRC32(sessionKey + passwordHash), the seed of every URI signature of a session.
uint32_t SessionPrivateKey(std::string_view sessionKey, std::string_view passwordHashHexa);
uint32_t UriSignature(uint32_t privateKey, std::string_view ts8, std::string_view url);
// Appends "?session_signature=" (or "&…") with the session id, tick and signature.
std::string SignUrl(std::string_view url, uint32_t sessionId, uint32_t privateKey, uint32_t tick);

// The server clock value: second + minute<<6 + hour<<12 + (day-1)<<17 + (month-1)<<22 + year<<26.
uint64_t EncodeTimeLog(int year, int month, int day, int hour, int minute, int second);
bool DecodeTimeLog(uint64_t value, int& year, int& month, int& day, int& hour, int& minute,
                   int& second);
uint64_t TimeLogNowUtc();

// Keeps A-Z a-z 0-9 - _ . and writes everything else as %XX.
std::string UrlEncode(std::string_view text);
// Decodes %XX and '+'; malformed escapes are kept as written.
std::string UrlDecode(std::string_view text);

bool EqualsNoCase(std::string_view a, std::string_view b);  // ASCII letters only

// An HTTP entity tag: "…" or W/"…", inside the quotes only visible ASCII but the quote, and
// bytes past ASCII.
bool IsEntityTag(std::string_view text);

}  // namespace orm
