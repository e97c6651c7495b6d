#pragma once
// Compound File Binary (OLE2) container: the envelope of an .xls file.
//
// Read keeps every directory entry as it is (names, tree links, CLSIDs, times) together with
// the data of every stream; Write lays the streams out anew and changes only the entries'
// start sectors and sizes.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "reports/xls/bytes.h"

namespace xls::detail::cfb {

enum class EntryType : std::uint8_t { kUnused = 0, kStorage = 1, kStream = 2, kRoot = 5 };

struct Entry {
    std::array<std::uint8_t, 128> raw{};
    EntryType type = EntryType::kUnused;
    std::u16string name;
    Bytes data;  // streams only
};

struct CompoundFile {
    std::vector<Entry> entries;  // entry 0 is the root

    // The stream of this name directly under the root (case-insensitive), or nullptr.
    Entry* FindRootStream(std::u16string_view name);
};

// Whether `file` starts with the compound-file signature.
bool HasSignature(const Bytes& file);
// Parses the container; on failure returns false with a short technical reason.
bool Read(const Bytes& file, CompoundFile* out, std::string* reason);
// Serialises with 512-byte sectors.
Bytes Write(const CompoundFile& file);

}  // namespace xls::detail::cfb
