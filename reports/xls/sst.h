#pragma once
// The workbook's shared string table (SST) with its lookup index (EXTSST).
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "reports/xls/bytes.h"

namespace xls::detail {

class ContinuedRecordWriter;

class StringTable {
public:
    // Parses an SST record's data and the data of the CONTINUE records that follow it.
    bool Parse(const std::vector<const Bytes*>& chunks, std::string* reason);

    // Index of `text` in the table, adding it when no plain string of that text is there.
    std::uint32_t Add(std::u16string_view text);
    // Counts LABELSST cells referring to the table (added or removed).
    void CountReferences(std::int64_t delta);
    bool changed() const { return changed_; }
    std::size_t size() const { return entries_.size(); }

    // Appends SST (+CONTINUE) and EXTSST records at the end of the Workbook stream `out`,
    // whose positions EXTSST records.
    void Write(Bytes& out) const;

private:
    struct Entry {
        std::u16string chars;
        std::uint16_t run_count = 0;
        Bytes runs;  // 4 bytes per formatting run
        Bytes ext;   // phonetic block
    };
    void WriteEntry(ContinuedRecordWriter& w, const Entry& e) const;

    std::deque<Entry> entries_;  // stable addresses for the index's keys
    std::unordered_map<std::u16string_view, std::uint32_t> plain_;
    std::int64_t total_ = 0;
    bool changed_ = false;
};

}  // namespace xls::detail
