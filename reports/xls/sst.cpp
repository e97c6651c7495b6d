/*
 * Reads and writes the workbook's shared string table. Parse walks the SST record and its CONTINUE
 * records through ChunkCursor, which treats their data as one sequence in which a string may break
 * across records. It fills a deque of entries and indexes the plain ones (no formatting runs, no
 * phonetic block) by text, so Add can reuse them. Add and CountReferences mark the table changed.
 * Write then emits SST and CONTINUE records through ContinuedRecordWriter, keeping each string's
 * header whole and restating the character width after every break. An EXTSST record follows,
 * holding the stream position and in-record offset of every bucket_size-th string.
 */
#include "reports/xls/sst.h"

#include <algorithm>

#include "reports/xls/biff.h"

namespace xls::detail {

namespace {

// Bits of a string's option byte: two-byte characters, a phonetic block size follows, a formatting
// run count follows.
constexpr std::uint8_t kHighByte = 0x01, kExtSt = 0x04, kRichSt = 0x08;

// Reads bytes across the SST record and its CONTINUE records.
class ChunkCursor {
public:
    // Keeps a reference to the caller's vector, so the cursor must not outlive it.
    explicit ChunkCursor(const std::vector<const Bytes*>& chunks) : chunks_(chunks) {}

    bool AtEnd() const { return chunk_ >= chunks_.size(); }
    // Counts only what remains in the current chunk, and 0 once past the last one.
    std::size_t Left() const { return AtEnd() ? 0 : chunks_[chunk_]->size() - pos_; }
    // Moves to the next record when this one is used up.
    void SkipExhausted() {
        while (!AtEnd() && Left() == 0) ++chunk_, pos_ = 0;
    }
    // Drops whatever is left of the current chunk. Parse calls it only when a string's characters
    // go on in the next CONTINUE record, which starts with a fresh option byte.
    bool Next() {
        ++chunk_, pos_ = 0;
        return !AtEnd();
    }
    // Returns a pointer to the next n bytes and advances past them without checking bounds, so
    // every caller first makes sure Left() is at least n.
    const std::uint8_t* Take(std::size_t n) {
        const std::uint8_t* p = chunks_[chunk_]->data() + pos_;
        pos_ += n;
        return p;
    }
    // Raw bytes that may run over record boundaries.
    bool TakeRaw(std::size_t n, Bytes* out) {
        // Copies piecewise, moving to the next chunk whenever the current one runs out. It returns
        // false if the chunks end first, leaving `out` partly filled.
        while (n > 0) {
            SkipExhausted();
            if (AtEnd()) return false;
            const std::size_t k = std::min(n, Left());
            Append(*out, Take(k), k);
            n -= k;
        }
        return true;
    }

private:
    const std::vector<const Bytes*>& chunks_;
    std::size_t chunk_ = 0, pos_ = 0;
};

// Decides whether the whole string must be stored with two-byte characters: U+0100 forces it,
// U+00E9 does not.
bool NeedsHighBytes(std::u16string_view s) {
    return std::any_of(s.begin(), s.end(), [](char16_t c) { return c > 0xFF; });
}

}  // namespace

bool StringTable::Parse(const std::vector<const Bytes*>& chunks, std::string* reason) {
    if (chunks.empty() || chunks[0]->size() < 8) {
        *reason = "short SST record";
        return false;
    }
    // The first field counts all references to the table, the second the distinct strings that
    // follow.
    total_ = static_cast<std::int32_t>(Get32(chunks[0]->data()));
    const std::uint32_t unique = Get32(chunks[0]->data() + 4);
    ChunkCursor c(chunks);
    // Skips those two counts; the strings begin right after them.
    c.Take(8);
    const auto broken = [&] {
        *reason = "broken SST string " + std::to_string(entries_.size());
        return false;
    };
    for (std::uint32_t i = 0; i < unique; ++i) {
        c.SkipExhausted();
        if (c.AtEnd()) break;  // a short table: keep the strings that are there
        // The character count and option byte must lie in one chunk.
        if (c.Left() < 3) return broken();
        Entry e;
        const std::uint16_t cch = Get16(c.Take(2));
        std::uint8_t flags = *c.Take(1);
        std::uint32_t ext_size = 0;
        // When flagged, the run count comes before the phonetic block size, in that order.
        if (flags & kRichSt) {
            if (c.Left() < 2) return broken();
            e.run_count = Get16(c.Take(2));
        }
        if (flags & kExtSt) {
            if (c.Left() < 4) return broken();
            ext_size = Get32(c.Take(4));
        }
        e.chars.reserve(cch);
        // A string's characters may be split over CONTINUE records. Each continuation begins with
        // one byte whose low bit gives the width of the characters after it, which may differ from
        // the width at the start. Example: cch 10 with 6 one-byte characters left in the chunk
        // takes those 6, then reads the next chunk's byte and takes the other 4 at its width.
        while (e.chars.size() < cch) {
            const std::size_t unit = (flags & kHighByte) ? 2 : 1;
            // With two-byte characters, an odd byte left at the end of a chunk is not used, and n
            // may be 0 at a chunk's end, which leads to Next.
            const std::size_t n = std::min<std::size_t>(cch - e.chars.size(), c.Left() / unit);
            const std::uint8_t* p = c.Take(n * unit);
            for (std::size_t k = 0; k < n; ++k)
                e.chars.push_back(unit == 2 ? static_cast<char16_t>(Get16(p + 2 * k)) : p[k]);
            if (e.chars.size() == cch) break;
            if (!c.Next() || c.Left() < 1) return broken();
            // Replaces only the width bit; the run and phonetic sizes were already read from the
            // header.
            flags = static_cast<std::uint8_t>((flags & ~kHighByte) | (*c.Take(1) & kHighByte));
        }
        // Each 4-byte run may begin in a new chunk but must not straddle two.
        for (std::uint16_t r = 0; r < e.run_count; ++r) {
            c.SkipExhausted();
            if (c.Left() < 4) return broken();
            Append(e.runs, c.Take(4), 4);
        }
        // Unlike runs, the phonetic block may straddle chunks.
        if (ext_size && !c.TakeRaw(ext_size, &e.ext)) return broken();
        entries_.push_back(std::move(e));
        const Entry& added = entries_.back();
        // Only plain strings go into the index. Its key views the entry's own text, which stays in
        // place because deque push_back does not move existing elements. For duplicate texts,
        // emplace keeps the first index.
        if (added.run_count == 0 && added.ext.empty())
            plain_.emplace(added.chars, static_cast<std::uint32_t>(entries_.size() - 1));
    }
    return true;
}

// Marks the table changed even when the text is found, so Write re-emits it. A rich entry with the
// same text never matches, so that text gets a new plain entry.
std::uint32_t StringTable::Add(std::u16string_view text) {
    changed_ = true;
    if (const auto it = plain_.find(text); it != plain_.end()) return it->second;
    entries_.push_back(Entry{std::u16string(text), 0, {}, {}});
    const auto index = static_cast<std::uint32_t>(entries_.size() - 1);
    plain_.emplace(entries_.back().chars, index);
    return index;
}

void StringTable::CountReferences(std::int64_t delta) {
    changed_ = true;
    // The count is clamped so it never drops below zero.
    total_ = std::max<std::int64_t>(0, total_ + delta);
}

// Option flags come from the whole string: one character above 0xFF makes every character two
// bytes. The header is written without a space check, relying on the caller.
void StringTable::WriteEntry(ContinuedRecordWriter& w, const Entry& e) const {
    Bytes& out = w.out();
    const bool high = NeedsHighBytes(e.chars);
    const std::size_t unit = high ? 2 : 1;
    // The caller has made room for the fixed part and the first character.
    Put16(out, static_cast<std::uint16_t>(e.chars.size()));
    out.push_back(static_cast<std::uint8_t>((high ? kHighByte : 0) | (e.run_count ? kRichSt : 0) |
                                            (e.ext.empty() ? 0 : kExtSt)));
    if (e.run_count) Put16(out, e.run_count);
    if (!e.ext.empty()) Put32(out, static_cast<std::uint32_t>(e.ext.size()));
    std::size_t done = 0;
    while (done < e.chars.size()) {
        // Takes as many characters as fit in the current record's space.
        std::size_t n = std::min(e.chars.size() - done, w.Space() / unit);
        // Keep a surrogate pair together.
        if (n > 0 && done + n < e.chars.size() && e.chars[done + n - 1] >= 0xD800 &&
            e.chars[done + n - 1] <= 0xDBFF)
            --n;
        // No character fits: a new CONTINUE record starts with the width byte repeated, and the
        // loop retries.
        if (n == 0) {
            w.NewContinue();
            out.push_back(high ? kHighByte : 0);
            continue;
        }
        for (std::size_t k = 0; k < n; ++k) {
            const char16_t ch = e.chars[done + k];
            if (high) {
                Put16(out, ch);
            } else {
                out.push_back(static_cast<std::uint8_t>(ch));
            }
        }
        done += n;
    }
    // Runs never straddle a record: a CONTINUE is started when fewer than 4 bytes remain, with no
    // width byte in front.
    for (std::size_t r = 0; r < e.runs.size(); r += 4) {
        if (w.Space() < 4) w.NewContinue();
        Append(out, &e.runs[r], 4);
    }
    // Phonetic bytes fill each record to its end and go on in the next one with no leading byte.
    for (std::size_t written = 0; written < e.ext.size();) {
        if (w.Space() == 0) w.NewContinue();
        const std::size_t n = std::min(w.Space(), e.ext.size() - written);
        Append(out, &e.ext[written], n);
        written += n;
    }
}

void StringTable::Write(Bytes& out) const {
    // At least 8 strings per bucket, otherwise ceil(n/128), which keeps the count at 128 buckets
    // or fewer. Example: 100 strings give 8 per bucket and 13 buckets; 2000 strings give
    // (2000+127)/128 = 16 per bucket and 125 buckets.
    const std::size_t bucket_size = std::max<std::size_t>(8, (entries_.size() + 127) / 128);
    struct Bucket {
        std::uint32_t position;
        std::uint16_t offset;
    };
    std::vector<Bucket> buckets;
    {
        // The inner scope ends the writer before EXTSST is appended after the SST records.
        ContinuedRecordWriter w(out, rt::kSst);
        // The reference count written here is the one kept up to date by CountReferences.
        Put32(out, static_cast<std::uint32_t>(total_));
        Put32(out, static_cast<std::uint32_t>(entries_.size()));
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            const Entry& e = entries_[i];
            const std::size_t unit = NeedsHighBytes(e.chars) ? 2 : 1;
            const std::size_t header = 3 + (e.run_count ? 2 : 0) + (e.ext.empty() ? 0 : 4);
            // WriteEntry needs the header and the first character in one record, so a CONTINUE is
            // started when they would not fit.
            if (w.Space() < header + (e.chars.empty() ? 0 : unit)) w.NewContinue();
            // Records the string's absolute position in the Workbook stream, since `out` is the
            // whole stream, and its offset within the current record.
            if (i % bucket_size == 0)
                buckets.push_back({static_cast<std::uint32_t>(out.size()),
                                   static_cast<std::uint16_t>(w.OffsetInRecord())});
            WriteEntry(w, e);
        }
    }
    Bytes ext;
    // EXTSST holds the bucket size, then 8 bytes per bucket: position, offset and two zero bytes.
    Put16(ext, static_cast<std::uint16_t>(bucket_size));
    for (const Bucket& b : buckets) {
        Put32(ext, b.position);
        Put16(ext, b.offset);
        Put16(ext, 0);
    }
    PutRecord(out, rt::kExtSst, ext.data(), ext.size());
}

}  // namespace xls::detail
