/*
 * Reads and writes the compound-file container. Reader::Parse runs in a fixed order. The header
 * gives the sector size. The header's 109 DIFAT slots plus any DIFAT chain list the FAT sectors.
 * The FAT chains then give the directory and the mini FAT. ReadEntries copies each entry and
 * gathers stream data, from mini-stream units for small streams or whole sectors for the rest.
 * Write lays out the sectors in this order: big streams, the mini stream, the mini FAT, the
 * directory, the FAT and the DIFAT. It then fills the header to point at them.
 */
#include "reports/xls/cfb.h"

#include <algorithm>

#include "reports/xls/text.h"

namespace xls::detail::cfb {

namespace {

constexpr std::uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::uint32_t kFreeSect = 0xFFFFFFFF;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFatSect = 0xFFFFFFFD;
constexpr std::uint32_t kDifSect = 0xFFFFFFFC;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
// Streams shorter than this go into the mini stream in 64-byte units; longer ones get whole
// sectors.
constexpr std::uint32_t kMiniCutoff = 4096;
constexpr std::size_t kMiniSector = 64;
constexpr std::size_t kEntrySize = 128;
// The header itself holds the first 109 FAT sector numbers, starting at offset 0x4C.
constexpr std::size_t kHeaderDifat = 109;

class Reader {
public:
    explicit Reader(const Bytes& file) : file_(file) {}

    bool Parse(CompoundFile* out, std::string* reason) {
        if (!ReadHeader(reason) || !ReadFat(reason)) return false;
        Bytes directory;
        // The FAT must be loaded first, because the directory, mini FAT and mini stream are all
        // FAT chains.
        if (!ReadChain(fat_, first_dir_, sector_size_, &directory, reason, "directory"))
            return false;
        Bytes minifat_bytes;
        // A header mini-FAT start of ENDOFCHAIN means the file has no mini FAT.
        if (first_minifat_ != kEndOfChain &&
            !ReadChain(fat_, first_minifat_, sector_size_, &minifat_bytes, reason, "mini FAT"))
            return false;
        for (std::size_t i = 0; i + 4 <= minifat_bytes.size(); i += 4)
            minifat_.push_back(Get32(&minifat_bytes[i]));
        return ReadEntries(directory, out, reason);
    }

private:
    bool Fail(std::string* reason, std::string text) {
        *reason = std::move(text);
        return false;
    }

    bool ReadHeader(std::string* reason) {
        // 512 bytes is the size of the header itself.
        if (file_.size() < 512 || !HasSignature(file_)) return Fail(reason, "no OLE2 signature");
        const std::uint8_t* h = file_.data();
        const unsigned shift = Get16(h + 0x1E);
        // Requires the byte-order mark, a sector shift of 9 or 12 (512- or 4096-byte sectors) and
        // a mini-sector shift of 6, matching kMiniSector.
        if (Get16(h + 0x1C) != 0xFFFE || (shift != 9 && shift != 12) || Get16(h + 0x20) != 6)
            return Fail(reason, "unsupported OLE2 header");
        sector_size_ = std::size_t{1} << shift;
        // This counts the sectors after the header sector and rounds a partial last one up.
        // Example: a 1300-byte file with 512-byte sectors gives (1300 - 512 + 511) / 512 = 2
        // sectors. Sector 1 holds only 276 bytes, and CopySector pads it.
        sector_count_ = file_.size() <= sector_size_
                            ? 0
                            : (file_.size() - sector_size_ + sector_size_ - 1) / sector_size_;
        fat_sector_count_ = Get32(h + 0x2C);
        first_dir_ = Get32(h + 0x30);
        mini_cutoff_ = Get32(h + 0x38);
        first_minifat_ = Get32(h + 0x3C);
        first_difat_ = Get32(h + 0x44);
        difat_count_ = Get32(h + 0x48);
        if (fat_sector_count_ > sector_count_) return Fail(reason, "FAT larger than the file");
        return true;
    }

    // Copies sector `n`; a short last sector is padded with zeros.
    bool CopySector(std::uint32_t n, std::size_t size, Bytes* out, std::string* reason) {
        if (n >= sector_count_) return Fail(reason, "sector number outside the file");
        // Sector n starts after the header, which takes up one sector's worth of space, so it sits
        // at (n + 1) * size.
        const std::size_t begin = (std::size_t{n} + 1) * size;
        const std::size_t end = std::min(file_.size(), begin + size);
        out->insert(out->end(), file_.begin() + begin, file_.begin() + end);
        out->resize(out->size() + (size - (end - begin)), 0);
        return true;
    }

    bool ReadFat(std::string* reason) {
        std::vector<std::uint32_t> fat_sectors;
        // All 109 header slots are read, including unused ones; the resize below keeps only the
        // count the header declares.
        for (std::size_t i = 0; i < kHeaderDifat; ++i)
            fat_sectors.push_back(Get32(file_.data() + 0x4C + 4 * i));
        std::uint32_t next = first_difat_;
        // The last 4-byte slot of each DIFAT sector links to the next DIFAT sector, so a 512-byte
        // sector lists 127 FAT sectors.
        const std::size_t per_sector = sector_size_ / 4 - 1;
        // Stops after the declared count, or when the link is a special marker (ENDOFCHAIN,
        // FREESECT and the like all lie at or above kDifSect).
        for (std::uint32_t k = 0; k < difat_count_ && next < kDifSect; ++k) {
            Bytes sector;
            // Capping the walk at the sector count stops a huge count in the header from making
            // the loop run on.
            if (k > sector_count_ || !CopySector(next, sector_size_, &sector, reason))
                return Fail(reason, "broken DIFAT chain");
            for (std::size_t i = 0; i < per_sector; ++i)
                fat_sectors.push_back(Get32(&sector[4 * i]));
            next = Get32(&sector[4 * per_sector]);
        }
        if (fat_sectors.size() < fat_sector_count_) return Fail(reason, "DIFAT too short");
        fat_sectors.resize(fat_sector_count_);
        Bytes fat_bytes;
        for (std::uint32_t s : fat_sectors)
            if (!CopySector(s, sector_size_, &fat_bytes, reason)) return false;
        for (std::size_t i = 0; i + 4 <= fat_bytes.size(); i += 4)
            fat_.push_back(Get32(&fat_bytes[i]));
        return true;
    }

    // Follows a chain through `table`, copying units of `unit` bytes from `source`
    // (the file itself when `source` is null).
    bool ReadChain(const std::vector<std::uint32_t>& table, std::uint32_t start, std::size_t unit,
                   Bytes* out, std::string* reason, const char* what,
                   const Bytes* source = nullptr) {
        std::size_t steps = 0;
        // The next link is read only after the index check below has passed in the previous step.
        for (std::uint32_t n = start; n != kEndOfChain; n = table[n]) {
            // A chain cannot be longer than the table has entries, so more steps than that means
            // the links loop.
            if (n >= table.size() || ++steps > table.size())
                return Fail(reason, std::string("broken ") + what + " chain");
            if (source) {
                // Mini unit n is bytes n*64 to (n+1)*64 of the mini stream, which must be long
                // enough to hold them.
                if ((std::size_t{n} + 1) * unit > source->size())
                    return Fail(reason, std::string("broken ") + what + " chain");
                Append(*out, source->data() + std::size_t{n} * unit, unit);
            } else if (!CopySector(n, unit, out, reason)) {
                return false;
            }
        }
        return true;
    }

    bool ReadEntries(const Bytes& directory, CompoundFile* out, std::string* reason) {
        // A trailing partial 128-byte entry is ignored.
        const std::size_t count = directory.size() / kEntrySize;
        if (count == 0) return Fail(reason, "empty directory");
        out->entries.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            Entry& e = out->entries[i];
            std::copy_n(directory.begin() + i * kEntrySize, kEntrySize, e.raw.begin());
            // The type byte is at offset 66. The name's byte length, including its terminator, is
            // at 64, and it is capped at 64 bytes, which is 32 UTF-16 units.
            e.type = static_cast<EntryType>(e.raw[66]);
            const std::size_t name_bytes = std::min<std::size_t>(Get16(&e.raw[64]), 64);
            // Reads UTF-16 units in pairs of bytes and stops at the first NUL.
            for (std::size_t k = 0; k + 1 < name_bytes; k += 2) {
                const char16_t c = Get16(&e.raw[k]);
                if (c == 0) break;
                e.name.push_back(c);
            }
        }
        if (out->entries[0].type != EntryType::kRoot) return Fail(reason, "no root entry");
        const Entry& root = out->entries[0];
        Bytes ministream;
        // The root entry's start sector (116) and size (120) describe the mini stream, which lives
        // in normal FAT sectors.
        if (Get32(&root.raw[120]) != 0 && !ReadChain(fat_, Get32(&root.raw[116]), sector_size_,
                                                     &ministream, reason, "mini stream"))
            return false;
        for (Entry& e : out->entries) {
            if (e.type != EntryType::kStream) continue;
            const std::uint32_t start = Get32(&e.raw[116]);
            const std::size_t size = Get32(&e.raw[120]);
            if (size == 0) continue;
            // The cutoff from the header decides the route. Smaller streams follow the mini FAT
            // through the mini stream in 64-byte units; the rest follow the FAT in whole sectors.
            const bool small = size < mini_cutoff_;
            if (!ReadChain(small ? minifat_ : fat_, start, small ? kMiniSector : sector_size_,
                           &e.data, reason, "stream", small ? &ministream : nullptr))
                return false;
            // Chains yield whole units, so the data is cut back to the declared size; only the low
            // 32 bits of the size at offset 120 are used.
            if (e.data.size() < size) return Fail(reason, "stream shorter than its size");
            e.data.resize(size);
        }
        return true;
    }

    const Bytes& file_;
    std::size_t sector_size_ = 512;
    std::size_t sector_count_ = 0;
    std::uint32_t fat_sector_count_ = 0, first_dir_ = 0, mini_cutoff_ = kMiniCutoff;
    std::uint32_t first_minifat_ = kEndOfChain, first_difat_ = kEndOfChain, difat_count_ = 0;
    std::vector<std::uint32_t> fat_, minifat_;
};

// Example: CeilDiv(4100, 512) = 9.
std::size_t CeilDiv(std::size_t a, std::size_t b) { return (a + b - 1) / b; }

// Marks `count` consecutive units from `first` as one chain; returns the start or ENDOFCHAIN.
std::uint32_t Chain(std::vector<std::uint32_t>& table, std::size_t first, std::size_t count) {
    // Count 0 leaves the table untouched. Example: first 3, count 3 sets table[3]=4, table[4]=5,
    // table[5]=ENDOFCHAIN and returns 3.
    if (count == 0) return kEndOfChain;
    for (std::size_t i = 0; i < count; ++i)
        table[first + i] = i + 1 < count ? static_cast<std::uint32_t>(first + i + 1) : kEndOfChain;
    return static_cast<std::uint32_t>(first);
}

}  // namespace

// Only the root's own child tree is searched: the root's child link (76), then each node's left
// (68) and right (72) siblings. Children of storages are never entered. Names are compared after
// FoldCase on both sides.
Entry* CompoundFile::FindRootStream(std::u16string_view name) {
    if (entries.empty()) return nullptr;
    const std::u16string wanted = FoldCase(name);
    // Walk the root's red-black tree of children.
    std::vector<std::uint32_t> pending = {Get32(&entries[0].raw[76])};
    std::size_t visited = 0;
    // The visit cap ends the walk even if the tree links form a cycle.
    while (!pending.empty() && visited++ <= entries.size()) {
        const std::uint32_t id = pending.back();
        pending.pop_back();
        if (id == kNoStream || id >= entries.size()) continue;
        Entry& e = entries[id];
        if (e.type == EntryType::kStream && FoldCase(e.name) == wanted) return &e;
        pending.push_back(Get32(&e.raw[68]));
        pending.push_back(Get32(&e.raw[72]));
    }
    return nullptr;
}

bool HasSignature(const Bytes& file) {
    return file.size() >= 8 && std::equal(kSignature, kSignature + 8, file.begin());
}

bool Read(const Bytes& file, CompoundFile* out, std::string* reason) {
    return Reader(file).Parse(out, reason);
}

Bytes Write(const CompoundFile& file) {
    constexpr std::size_t kSector = 512;
    // Works on a copy, so start sectors and sizes can be rewritten without touching `file`.
    std::vector<Entry> entries = file.entries;
    // Small streams go to the mini stream, each padded to whole mini sectors.
    Bytes ministream;
    std::vector<std::uint32_t> minifat;
    std::size_t big_sectors = 0;
    for (Entry& e : entries) {
        if (e.type != EntryType::kStream) continue;
        const std::size_t size = e.data.size();
        // The size goes in at 120, and its high half at 124 is cleared.
        Set32(&e.raw[120], static_cast<std::uint32_t>(size));
        Set32(&e.raw[124], 0);
        if (size == 0) {
            Set32(&e.raw[116], kEndOfChain);
        } else if (size < kMiniCutoff) {
            // Example: a 100-byte stream takes 2 mini units, and the mini stream is padded to 128
            // bytes so the next stream starts on a unit boundary.
            const std::size_t units = CeilDiv(size, kMiniSector);
            const std::size_t first = minifat.size();
            minifat.resize(first + units);
            Set32(&e.raw[116], Chain(minifat, first, units));
            ministream.insert(ministream.end(), e.data.begin(), e.data.end());
            ministream.resize((first + units) * kMiniSector, 0);
        } else {
            big_sectors += CeilDiv(size, kSector);
        }
    }
    const std::size_t mini_sectors = CeilDiv(ministream.size(), kSector);
    const std::size_t minifat_sectors = CeilDiv(minifat.size() * 4, kSector);
    const std::size_t dir_sectors = CeilDiv(entries.size() * kEntrySize, kSector);
    const std::size_t data_sectors = big_sectors + mini_sectors + minifat_sectors + dir_sectors;
    // The FAT must also cover its own sectors and the DIFAT sectors, so the count is raised until
    // it stops changing. Each FAT sector maps 128 sectors, and each DIFAT sector lists 127 FAT
    // sectors beyond the header's 109. Example: 300 data sectors give CeilDiv(301, 128) = 3 FAT
    // sectors, then CeilDiv(303, 128) = 3, and the loop ends.
    std::size_t fat_sectors = 1, difat_sectors = 0;
    while (true) {
        const std::size_t need_difat =
            fat_sectors > kHeaderDifat ? CeilDiv(fat_sectors - kHeaderDifat, 127) : 0;
        const std::size_t need_fat = CeilDiv(data_sectors + fat_sectors + need_difat, 128);
        if (need_fat <= fat_sectors && need_difat == difat_sectors) break;
        fat_sectors = std::max(fat_sectors, need_fat);
        difat_sectors = need_difat;
    }
    const std::size_t total = data_sectors + fat_sectors + difat_sectors;
    // FAT entries past the last used sector stay FREESECT.
    std::vector<std::uint32_t> fat(fat_sectors * 128, kFreeSect);
    Bytes out(kSector * (1 + total), 0);
    // Sector n follows the 512-byte header.
    const auto sector_at = [&](std::size_t n) { return out.data() + (n + 1) * kSector; };

    std::size_t next = 0;
    for (Entry& e : entries) {
        if (e.type != EntryType::kStream || e.data.size() < kMiniCutoff) continue;
        const std::size_t count = CeilDiv(e.data.size(), kSector);
        Set32(&e.raw[116], Chain(fat, next, count));
        // The unused tail of a stream's last sector stays zero, because `out` was zero-filled.
        std::copy(e.data.begin(), e.data.end(), sector_at(next));
        next += count;
    }
    // entries[0] must be the root. Its start and size now point at the mini stream; with no small
    // streams that is ENDOFCHAIN and 0.
    Entry& root = entries[0];
    Set32(&root.raw[116], Chain(fat, next, mini_sectors));
    Set32(&root.raw[120], static_cast<std::uint32_t>(ministream.size()));
    Set32(&root.raw[124], 0);
    std::copy(ministream.begin(), ministream.end(), sector_at(next));
    next += mini_sectors;

    const std::uint32_t first_minifat = Chain(fat, next, minifat_sectors);
    for (std::size_t i = 0; i < minifat.size(); ++i) Set32(sector_at(next) + 4 * i, minifat[i]);
    // Unused mini-FAT slots in the last mini-FAT sector are marked free.
    for (std::size_t i = minifat.size(); i < minifat_sectors * 128; ++i)
        Set32(sector_at(next) + 4 * i, kFreeSect);
    next += minifat_sectors;

    const std::uint32_t first_dir = Chain(fat, next, dir_sectors);
    // Each 512-byte sector holds four 128-byte entries. Slots without an entry get NOSTREAM in
    // their left, right and child links.
    for (std::size_t i = 0; i < dir_sectors * 4; ++i) {
        std::uint8_t* slot = sector_at(next) + i * kEntrySize;
        if (i < entries.size()) {
            std::copy(entries[i].raw.begin(), entries[i].raw.end(), slot);
        } else {
            for (int link = 68; link <= 76; link += 4) Set32(slot + link, kNoStream);
        }
    }
    next += dir_sectors;

    const std::size_t first_fat = next;
    // The FAT marks its own sectors as FATSECT and the DIFAT sectors as DIFSECT.
    for (std::size_t i = 0; i < fat_sectors; ++i) fat[first_fat + i] = kFatSect;
    const std::size_t first_difat = first_fat + fat_sectors;
    for (std::size_t i = 0; i < difat_sectors; ++i) fat[first_difat + i] = kDifSect;
    // The FAT sectors are consecutive, so the whole table is written as one run starting at
    // first_fat.
    for (std::size_t i = 0; i < fat.size(); ++i) Set32(sector_at(first_fat) + 4 * i, fat[i]);

    std::uint8_t* h = out.data();
    std::copy(kSignature, kSignature + 8, h);
    Set16(h + 0x18, 0x003E);
    Set16(h + 0x1A, 3);
    // Byte-order mark, sector shift 9 and mini-sector shift 6: the values ReadHeader accepts.
    Set16(h + 0x1C, 0xFFFE);
    Set16(h + 0x1E, 9);
    Set16(h + 0x20, 6);
    Set32(h + 0x2C, static_cast<std::uint32_t>(fat_sectors));
    Set32(h + 0x30, first_dir);
    Set32(h + 0x38, kMiniCutoff);
    Set32(h + 0x3C, first_minifat);
    Set32(h + 0x40, static_cast<std::uint32_t>(minifat_sectors));
    Set32(h + 0x44, difat_sectors ? static_cast<std::uint32_t>(first_difat) : kEndOfChain);
    Set32(h + 0x48, static_cast<std::uint32_t>(difat_sectors));
    // The header lists the first 109 FAT sectors; slots beyond the FAT's size are FREESECT.
    for (std::size_t i = 0; i < kHeaderDifat; ++i)
        Set32(h + 0x4C + 4 * i,
              i < fat_sectors ? static_cast<std::uint32_t>(first_fat + i) : kFreeSect);
    // DIFAT sectors: 127 FAT sector numbers each, then the next DIFAT sector.
    for (std::size_t d = 0; d < difat_sectors; ++d) {
        std::uint8_t* sector = sector_at(first_difat + d);
        for (std::size_t i = 0; i < 127; ++i) {
            // DIFAT sector d lists FAT sectors 109 + 127*d onward.
            const std::size_t fat_index = kHeaderDifat + d * 127 + i;
            Set32(sector + 4 * i, fat_index < fat_sectors
                                      ? static_cast<std::uint32_t>(first_fat + fat_index)
                                      : kFreeSect);
        }
        // Offset 508 is the last slot of a 512-byte sector and links to the next DIFAT sector.
        Set32(sector + 508, d + 1 < difat_sectors ? static_cast<std::uint32_t>(first_difat + d + 1)
                                                  : kEndOfChain);
    }
    return out;
}

}  // namespace xls::detail::cfb
