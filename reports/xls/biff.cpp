/*
 * Splits a BIFF8 byte stream into records and writes records back. ReadSubstream walks 4-byte
 * headers (type, then length), keeps each record's data, and counts BOF/EOF depth so nested
 * substreams stay inside the one being read. PutRecord writes one record whole.
 * ContinuedRecordWriter writes a header with a zero length, lets the caller append data, and
 * patches the length later; the caller moves into a fresh CONTINUE record through NewContinue.
 */
#include "reports/xls/biff.h"

namespace xls::detail {

bool ReadSubstream(const Bytes& stream, std::size_t pos, std::vector<Record>* records,
                   std::size_t* end, std::string* reason) {
    // Each BOF raises depth and each EOF lowers it, so the substream ends only at the EOF that
    // brings depth back to 0.
    int depth = 0;
    while (pos + 4 <= stream.size()) {
        Record r;
        r.type = Get16(&stream[pos]);
        const std::size_t size = Get16(&stream[pos + 2]);
        // If a record's declared length runs past the stream, the loop stops and the stream is
        // reported as ending without EOF.
        if (pos + 4 + size > stream.size()) break;
        r.data.assign(stream.begin() + pos + 4, stream.begin() + pos + 4 + size);
        pos += 4 + size;
        // When `records` arrives empty, the first record read must be a BOF.
        if (records->empty() && r.type != rt::kBof) {
            *reason = "no BOF record where a sheet should begin";
            return false;
        }
        if (r.type == rt::kBof) ++depth;
        const bool last = r.type == rt::kEof && --depth == 0;
        records->push_back(std::move(r));
        if (last) {
            *end = pos;
            return true;
        }
    }
    *reason = "the record stream ends without EOF";
    return false;
}

void PutRecord(Bytes& out, std::uint16_t type, const std::uint8_t* data, std::size_t size) {
    Put16(out, type);
    // The length field holds 16 bits, so `size` is expected to be at most 65535.
    Put16(out, static_cast<std::uint16_t>(size));
    Append(out, data, size);
}

ContinuedRecordWriter::ContinuedRecordWriter(Bytes& out, std::uint16_t type)
    : out_(out), start_(out.size()) {
    // The zero length is a placeholder that Finish overwrites.
    Put16(out_, type);
    Put16(out_, 0);
}

void ContinuedRecordWriter::Finish() {
    // Finish can be called more than once: after NewContinue or an explicit call, the destructor's
    // call does nothing.
    if (finished_) return;
    // Length is the data written since this record's 4-byte header.
    Set16(&out_[start_ + 2], static_cast<std::uint16_t>(out_.size() - start_ - 4));
    finished_ = true;
}

void ContinuedRecordWriter::NewContinue() {
    Finish();
    start_ = out_.size();
    finished_ = false;
    Put16(out_, rt::kContinue);
    Put16(out_, 0);
}

}  // namespace xls::detail
