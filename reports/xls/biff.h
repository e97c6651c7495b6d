#pragma once
// BIFF8 records: the building blocks of the Workbook stream.
#include <cstdint>
#include <string>
#include <vector>

#include "reports/xls/bytes.h"

namespace xls::detail {

namespace rt {  // record types
constexpr std::uint16_t kFormula = 0x0006, kEof = 0x000A, kFilePass = 0x002F, kDate1904 = 0x0022,
                        kContinue = 0x003C, kDefColWidth = 0x0055, kUncalced = 0x005E,
                        kColInfo = 0x007D, kBoundSheet = 0x0085, kMulRk = 0x00BD,
                        kMulBlank = 0x00BE, kRString = 0x00D6, kDbCell = 0x00D7, kXf = 0x00E0,
                        kSst = 0x00FC, kLabelSst = 0x00FD, kExtSst = 0x00FF, kDimensions = 0x0200,
                        kBlank = 0x0201, kNumber = 0x0203, kLabel = 0x0204, kBoolErr = 0x0205,
                        kString = 0x0207, kRow = 0x0208, kIndex = 0x020B, kArray = 0x0221,
                        kDefaultRowHeight = 0x0225, kTable = 0x0236, kWindow2 = 0x023E,
                        kRk = 0x027E, kShrFmla = 0x04BC, kBof = 0x0809;
}

constexpr std::size_t kMaxRecordData = 8224;
constexpr std::uint16_t kBiff8 = 0x0600;

struct Record {
    std::uint16_t type = 0;
    Bytes data;
};

// Reads one BOF..EOF substream starting at `pos` (nested substreams included) into
// `records`; `end` receives the position after its EOF. False with a reason when the
// stream ends early or no BOF is there.
bool ReadSubstream(const Bytes& stream, std::size_t pos, std::vector<Record>* records,
                   std::size_t* end, std::string* reason);

// Appends a record with its 4-byte header.
void PutRecord(Bytes& out, std::uint16_t type, const std::uint8_t* data, std::size_t size);
inline void PutRecord(Bytes& out, const Record& r) {
    PutRecord(out, r.type, r.data.data(), r.data.size());
}

// Writes one logical record that may grow past the record limit, continuing it in
// CONTINUE records.
class ContinuedRecordWriter {
public:
    ContinuedRecordWriter(Bytes& out, std::uint16_t type);
    ~ContinuedRecordWriter() { Finish(); }
    std::size_t Space() const { return kMaxRecordData - (out_.size() - start_ - 4); }
    // Position of the next byte within the current record, counting its header.
    std::size_t OffsetInRecord() const { return out_.size() - start_; }
    void NewContinue();
    void Finish();
    Bytes& out() { return out_; }

private:
    Bytes& out_;
    std::size_t start_;
    bool finished_ = false;
};

}  // namespace xls::detail
