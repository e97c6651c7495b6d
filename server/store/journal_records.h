#pragma once
// The bytes of the read journal (`<register>-reads`): a header naming the file's generation,
// then one record per patient's record retrieved, each with its length and CRC-32, so that a
// torn last record or a changed byte is seen and no record is read from another generation's
// offsets. Every value is checked on reading: the file lies beside the register, where anyone
// who can hand the server a register can hand it one of these too.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/store/audit.h"

namespace server {

// A file's identity, new for each file the server starts.
using JournalGeneration = std::array<uint8_t, 16>;

inline constexpr size_t kJournalHeaderBytes = 28;  // magic 8, generation 16, CRC-32 4
inline constexpr size_t kMaxJournalRecordBytes = 1024;

JournalGeneration NewJournalGeneration();
std::string GenerationText(const JournalGeneration& generation);  // 32 hex digits

std::string EncodeJournalHeader(const JournalGeneration& generation);
// The generation of a file starting with `bytes`; none when they are not a sound header.
std::optional<JournalGeneration> DecodeJournalHeader(std::string_view bytes);

// Appends the record of a read event (the table is Patients, the action "read").
void AppendJournalRecord(std::string& out, const AuditEvent& event);

struct JournalRecord {
    enum class Status { Ok, Incomplete, Damaged } status = Status::Incomplete;
    size_t bytes = 0;  // the record's length in the file, when Ok
    AuditEvent event;
};

// The record at the start of `bytes`: Incomplete when they end before it does, Damaged when
// its length, checksum or any value is wrong.
JournalRecord DecodeJournalRecord(std::string_view bytes);

}  // namespace server
