/*
 * Encodes and decodes the read journal. A header is the magic, a 16-byte generation and a CRC-32
 * of both. A record is a 4-byte payload length and a 4-byte CRC-32 of the payload, followed by the
 * payload itself: the time in milliseconds, MO and row ID (8 bytes each), then the logon name and
 * the address, each after a 2-byte length. All integers are little-endian. The encoder clamps the
 * time and passes the logon and address through the same limits the decoder checks, so those
 * fields of a written record are accepted on reading.
 */
#include "server/store/journal_records.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>

#include "server/store/valid_utf8.h"

namespace server {
namespace {

constexpr std::string_view kMagic = "VLMREAD1";
// 8 + 8 + 8 + 2 + 2 = 28: the logon's length sits at payload offset 24, the address's length at 26
// plus the logon's size.
constexpr size_t kFixedPayloadBytes = 3 * 8 + 2 + 2;  // time, MO, row, two text lengths
constexpr size_t kMaxLogonBytes = 400;                // 100 characters of up to 4 bytes
constexpr size_t kMaxAddressBytes = 46;               // the longest IPv6 text
// Event times a running server writes: from 2000 to the end of year 9999.
constexpr int64_t kEarliestMs = 946684800000, kLatestMs = 253402300799999;

// zlib's CRC-32, started from 0.
uint32_t Crc(std::string_view bytes) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Least significant byte first: 0x0102 in 2 bytes becomes 0x02 0x01.
void PutLittle(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint64_t GetLittle(std::string_view bytes, size_t at, int count) {
    uint64_t value = 0;
    // Reads from the last byte down, so the first byte ends up least significant; the caller must
    // ensure that `at + count` bytes exist.
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return value;
}

bool IsAddressText(std::string_view text) {
    if (text.size() > kMaxAddressBytes) return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '.' && c != ':' && c != '?')
            return false;
    return true;
}

bool IsLogonText(std::string_view text) {
    // The text must come back unchanged from ValidUtf8.
    return text.size() <= kMaxLogonBytes && ValidUtf8(text) == text;
}

// The logon name as a record holds it: valid UTF-8, cut at a character's start when longer
// than a record takes (no account's name is; a crafted register's may be).
std::string RecordedLogon(std::string_view name) {
    std::string text = ValidUtf8(name);
    if (text.size() > kMaxLogonBytes) {
        size_t end = kMaxLogonBytes;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        text.resize(end);
    }
    return text;
}

}  // namespace

JournalGeneration NewJournalGeneration() {
    std::random_device device;
    JournalGeneration generation{};
    // Each byte keeps the low 8 bits of one random_device draw.
    for (uint8_t& byte : generation) byte = static_cast<uint8_t>(device());
    return generation;
}

std::string GenerationText(const JournalGeneration& generation) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : generation) {
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
    return text;
}

std::string EncodeJournalHeader(const JournalGeneration& generation) {
    std::string header(kMagic);
    header.append(reinterpret_cast<const char*>(generation.data()), generation.size());
    PutLittle(header, Crc(header), 4);
    return header;
}

std::optional<JournalGeneration> DecodeJournalHeader(std::string_view bytes) {
    // Checks the length, the magic and the stored CRC of the first 24 bytes; bytes after the
    // header's 28 are ignored.
    if (bytes.size() < kJournalHeaderBytes || bytes.substr(0, kMagic.size()) != kMagic ||
        GetLittle(bytes, kJournalHeaderBytes - 4, 4) !=
            Crc(bytes.substr(0, kJournalHeaderBytes - 4)))
        return std::nullopt;
    JournalGeneration generation{};
    std::memcpy(generation.data(), bytes.data() + kMagic.size(), generation.size());
    return generation;
}

void AppendJournalRecord(std::string& out, const AuditEvent& event) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(event.time.time_since_epoch());
    std::string payload;
    PutLittle(payload,
              static_cast<uint64_t>(std::clamp<int64_t>(ms.count(), kEarliestMs, kLatestMs)), 8);
    PutLittle(payload, static_cast<uint64_t>(event.actor.mo), 8);
    PutLittle(payload, static_cast<uint64_t>(event.rowId), 8);
    const std::string logon = RecordedLogon(event.actor.logonName);
    const std::string_view address =
        IsAddressText(event.actor.address) ? std::string_view(event.actor.address) : "?";
    // At most 400 and 46 bytes, so both lengths fit in 2 bytes.
    PutLittle(payload, logon.size(), 2);
    payload += logon;
    PutLittle(payload, address.size(), 2);
    payload += address;
    // The payload is preceded by 8 bytes of framing: its length, then its CRC.
    PutLittle(out, payload.size(), 4);
    PutLittle(out, Crc(payload), 4);
    out += payload;
}

JournalRecord DecodeJournalRecord(std::string_view bytes) {
    JournalRecord record;
    // Fewer than 8 bytes cannot hold the framing yet, so the record stays Incomplete.
    if (bytes.size() < 8) return record;
    const size_t length = GetLittle(bytes, 0, 4);
    // The length is judged before waiting for the rest, so an impossible length reports Damaged
    // rather than Incomplete; the longest record written is 8 + 28 + 400 + 46 = 482 bytes.
    if (length < kFixedPayloadBytes || length + 8 > kMaxJournalRecordBytes) {
        record.status = JournalRecord::Status::Damaged;
        return record;
    }
    if (bytes.size() < length + 8) return record;
    // The whole record is present now, so every failure from here on is Damaged.
    record.status = JournalRecord::Status::Damaged;
    const std::string_view payload = bytes.substr(8, length);
    if (GetLittle(bytes, 4, 4) != Crc(payload)) return record;
    const auto ms = static_cast<int64_t>(GetLittle(payload, 0, 8));
    const auto mo = static_cast<int64_t>(GetLittle(payload, 8, 8));
    const auto rowId = static_cast<int64_t>(GetLittle(payload, 16, 8));
    const size_t logonBytes = GetLittle(payload, 24, 2);
    if (26 + logonBytes + 2 > length) return record;
    const size_t addressBytes = GetLittle(payload, 26 + logonBytes, 2);
    // The address must end exactly where the payload ends: a 5-byte logon and a 9-byte address
    // need a length of 26 + 5 + 2 + 9 = 42.
    if (26 + logonBytes + 2 + addressBytes != length) return record;
    const std::string_view logon = payload.substr(26, logonBytes);
    const std::string_view address = payload.substr(28 + logonBytes, addressBytes);
    // MO is taken as it stands; the row ID must be at least 1.
    if (ms < kEarliestMs || ms > kLatestMs || rowId < 1 || !IsLogonText(logon) ||
        !IsAddressText(address))
        return record;
    record.status = JournalRecord::Status::Ok;
    record.bytes = length + 8;
    // Only patients' reads are journalled, so the table and the action are fixed.
    record.event = {SystemClock::time_point(std::chrono::milliseconds(ms)),
                    {std::string(logon), mo, std::string(address)},
                    "Patients",
                    rowId,
                    "read"};
    return record;
}

}  // namespace server
