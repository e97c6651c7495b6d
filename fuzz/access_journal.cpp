// The journal of reads beside the register, as the server reads it back at its start: the
// header, then records until the first that is not whole and sound.
#include <cstdint>
#include <string>
#include <string_view>

#include "server/store/journal_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (server::DecodeJournalHeader(bytes)) bytes.remove_prefix(server::kJournalHeaderBytes);
    for (;;) {
        const server::JournalRecord record = server::DecodeJournalRecord(bytes);
        if (record.status != server::JournalRecord::Status::Ok) break;
        if (record.bytes == 0 || record.bytes > bytes.size() ||
            record.bytes > server::kMaxJournalRecordBytes)
            __builtin_trap();
        // A record taken is one the server could have written, byte for byte.
        std::string again;
        server::AppendJournalRecord(again, record.event);
        if (again != bytes.substr(0, record.bytes)) __builtin_trap();
        server::AuditTime(record.event.time);
        bytes.remove_prefix(record.bytes);
    }
    return 0;
}
