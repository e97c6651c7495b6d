/*
 * Models one sheet substream so that cells can be replaced and the sheet written back. Parse turns
 * the template records into ordered slots: records kept verbatim, plus placeholders for INDEX,
 * DIMENSIONS and the cell table. It also gathers rows, cells keyed by first column, column formats
 * and the default row height. Put, XfFor and CanReplace then work on that model. Write walks the
 * slots, rebuilds DIMENSIONS and the ROW/cell/DBCELL blocks, and patches the INDEX placeholder
 * afterwards.
 */
#include "reports/xls/sheet_model.h"

#include <algorithm>
#include <limits>

namespace xls::detail {

namespace {

constexpr std::uint32_t kPlainRowFlags = 0x000F0100;  // what Excel writes for a plain row
// When this row flag is set, bits 16..27 of the row's flags give the row's own XF; XfFor reads it
// there.
constexpr std::uint32_t kGhostDirty = 0x80;
// Each block of up to 32 rows is followed by one DBCELL.
constexpr std::size_t kRowsPerBlock = 32;

bool IsSingleCell(std::uint16_t type) {
    switch (type) {
        case rt::kBlank:
        case rt::kNumber:
        case rt::kRk:
        case rt::kLabelSst:
        case rt::kLabel:
        case rt::kBoolErr:
        case rt::kRString:
        case rt::kFormula:
            return true;
        default:
            return false;
    }
}

// These records follow a formula cell and are kept attached to it.
bool IsFormulaTail(std::uint16_t type) {
    return type == rt::kString || type == rt::kShrFmla || type == rt::kArray || type == rt::kTable;
}

// Item::raw keeps a cell record with its 4-byte header, so its row is at offset 4, its first
// column at 6 and its XF at 8.
Bytes WithHeader(const Record& r) {
    Bytes raw;
    raw.reserve(4 + r.data.size());
    PutRecord(raw, r);
    return raw;
}

}  // namespace

bool SheetModel::Parse(const std::vector<Record>& records, std::string* reason) {
    // Only records at depth 1, other than the sheet's own BOF and EOF, are interpreted. Everything
    // else, nested substreams included, is kept verbatim with its depth.
    int depth = 0;
    bool has_index = false, has_table = false;
    Item* last = nullptr;  // the cell that formula tails and CONTINUEs belong to
    const auto ensure_table = [&] {
        // The cell table takes the place of the first ROW, cell or DBCELL record; later ones fold
        // into it.
        if (!has_table) slots_.push_back({SlotKind::kCellTable, 1, {}});
        has_table = true;
    };
    for (const Record& r : records) {
        if (r.type == rt::kBof) ++depth;
        const bool top = depth == 1 && r.type != rt::kBof && r.type != rt::kEof;
        if (r.type == rt::kEof) --depth;
        if (!top) {
            slots_.push_back({SlotKind::kRecord, std::max(depth, 1), r});
            last = nullptr;
            continue;
        }
        if (r.type == rt::kIndex) {
            // The template INDEX is dropped and only its place is kept, because Write rebuilds it.
            if (!has_index) slots_.push_back({SlotKind::kIndex, 1, {}});
            has_index = true;
        } else if (r.type == rt::kDimensions) {
            slots_.push_back({SlotKind::kDimensions, 1, {}});
            // The first 14 bytes are kept so Dimensions can merge the template's range.
            std::copy_n(r.data.begin(), std::min<std::size_t>(r.data.size(), 14),
                        template_dimensions_.begin());
        } else if (r.type == rt::kDbCell) {
            // Template DBCELLs are dropped; WriteCellTable makes new ones.
            ensure_table();
            last = nullptr;
        } else if (r.type == rt::kRow) {
            ensure_table();
            if (r.data.size() < 16) {
                *reason = "short ROW record";
                return false;
            }
            Row& row = rows_[Get16(r.data.data())];
            row.has_record = true;
            std::copy_n(r.data.begin(), 16, row.record.begin());
            last = nullptr;
        } else if (IsSingleCell(r.type) || r.type == rt::kMulBlank || r.type == rt::kMulRk) {
            ensure_table();
            if (!AddCell(r, &last, reason)) return false;
        } else if (last && (IsFormulaTail(r.type) || r.type == rt::kContinue)) {
            Append(last->raw, WithHeader(r).data(), 4 + r.data.size());
            if (r.type == rt::kShrFmla || r.type == rt::kArray || r.type == rt::kTable)
                last->locked = true;
        } else {
            // COLINFO supplies the first column, the last column and the XF at offset 6.
            if (r.type == rt::kColInfo && r.data.size() >= 8)
                columns_.push_back({Get16(r.data.data()), Get16(&r.data[2]), Get16(&r.data[6])});
            if (r.type == rt::kDefaultRowHeight && r.data.size() >= 4)
                default_row_height_ = Get16(&r.data[2]);
            slots_.push_back({SlotKind::kRecord, 1, r});
            last = nullptr;
        }
    }
    PlaceMissingSlots();
    return true;
}

bool SheetModel::AddCell(const Record& r, Item** added, std::string* reason) {
    const std::size_t size = r.data.size();
    // Every cell record starts with row, first column and XF: 6 bytes.
    if (size < 6) {
        *reason = "short cell record";
        return false;
    }
    const std::uint16_t row = Get16(r.data.data());
    const std::uint16_t first = Get16(&r.data[2]);
    Item item;
    item.type = r.type;
    item.last = first;
    if (r.type == rt::kMulBlank || r.type == rt::kMulRk) {
        const std::size_t each = r.type == rt::kMulBlank ? 2 : 6;
        const std::uint16_t last = Get16(&r.data[size - 2]);
        // MULBLANK holds 2 bytes (an XF) per column and MULRK holds 6. Example: MULBLANK over
        // columns 2..4 has size 12, and (12 - 6) / 2 = 3 matches 4 - 2 + 1.
        if ((size - 6) % each != 0 || last < first || (size - 6) / each != last - first + 1u) {
            *reason = "inconsistent MULBLANK/MULRK record";
            return false;
        }
        item.last = last;
    }
    // Column 255 is the last of the sheet's 256 columns.
    if (item.last > 255) {
        *reason = "cell column outside the sheet";
        return false;
    }
    item.raw = WithHeader(r);
    Row& target = rows_[row];
    // A cell written twice in the template: the later record wins, as readers take it.
    for (std::uint16_t c = first; c <= item.last; ++c)
        if (auto it = Covering(target, c); it != target.cells.end()) target.cells.erase(it);
    *added = &(target.cells[first] = std::move(item));
    return true;
}

void SheetModel::PlaceMissingSlots() {
    const auto find = [&](SlotKind kind) {
        return std::find_if(slots_.begin(), slots_.end(),
                            [kind](const Slot& s) { return s.kind == kind; });
    };
    if (find(SlotKind::kIndex) == slots_.end()) {
        // Right after BOF, or after UNCALCED when that follows BOF.
        std::size_t at = 1;
        if (slots_.size() > 1 && slots_[1].kind == SlotKind::kRecord &&
            slots_[1].record.type == rt::kUncalced)
            at = 2;
        slots_.insert(slots_.begin() + std::min(at, slots_.size()), {SlotKind::kIndex, 1, {}});
    }
    const auto table = find(SlotKind::kCellTable);
    const auto dimensions = find(SlotKind::kDimensions);
    if (table != slots_.end()) {
        // DIMENSIONS goes directly before the cell table.
        if (dimensions == slots_.end()) slots_.insert(table, {SlotKind::kDimensions, 1, {}});
        return;
    }
    if (dimensions != slots_.end()) {
        slots_.insert(dimensions + 1, {SlotKind::kCellTable, 1, {}});
        return;
    }
    // No cells and no DIMENSIONS: both go before the sheet's window settings or its EOF.
    auto at = std::find_if(slots_.begin(), slots_.end(), [](const Slot& s) {
        return s.kind == SlotKind::kRecord && s.depth == 1 && s.record.type == rt::kWindow2;
    });
    // Without a WINDOW2, the slots go before the last slot, the sheet's EOF.
    if (at == slots_.end()) at = slots_.end() - 1;
    at = slots_.insert(at, {SlotKind::kCellTable, 1, {}});
    // `at` now points to the new cell table, so DIMENSIONS lands just before it.
    slots_.insert(at, {SlotKind::kDimensions, 1, {}});
}

std::map<std::uint16_t, SheetModel::Item>::const_iterator SheetModel::Covering(const Row& row,
                                                                               int col) {
    // Finds the last item starting at or before `col` and checks whether it reaches `col`.
    // Example: with items at 2 (reaching 4) and at 7, column 3 is covered by 2, and column 5 is
    // not covered.
    auto it = row.cells.upper_bound(static_cast<std::uint16_t>(col));
    if (it == row.cells.begin()) return row.cells.end();
    --it;
    return it->second.last >= col ? it : row.cells.end();
}

std::uint16_t SheetModel::ItemXf(const Item& item, int col) {
    // Cells set through Put have no raw bytes and carry their XF in the value.
    if (item.raw.empty()) return item.value.xf;
    const std::size_t index = col - Get16(&item.raw[6]);
    if (item.type == rt::kMulBlank) return Get16(&item.raw[8 + 2 * index]);
    // Each 6-byte MULRK entry starts with its XF.
    if (item.type == rt::kMulRk) return Get16(&item.raw[8 + 6 * index]);
    return Get16(&item.raw[8]);
}

// The XF comes from the cell first, then from the row's own format when the row flag is set, then
// from the first COLINFO range containing the column, and finally from `fallback`.
std::uint16_t SheetModel::XfFor(int row, int col, std::uint16_t fallback) const {
    if (const auto r = rows_.find(static_cast<std::uint16_t>(row)); r != rows_.end()) {
        if (const auto it = Covering(r->second, col); it != r->second.cells.end())
            return ItemXf(it->second, col);
        const std::uint32_t flags = Get32(&r->second.record[12]);
        if (r->second.has_record && (flags & kGhostDirty)) return (flags >> 16) & 0x0FFF;
    }
    for (const ColumnFormat& c : columns_)
        if (col >= c.first && col <= c.last) return c.xf;
    return fallback;
}

bool SheetModel::CanReplace(int row, int col) const {
    const auto r = rows_.find(static_cast<std::uint16_t>(row));
    if (r == rows_.end()) return true;
    const auto it = Covering(r->second, col);
    return it == r->second.cells.end() || !it->second.locked;
}

SheetModel::Item SheetModel::MulPart(const Item& mul, std::uint16_t row, std::uint16_t first,
                                     std::uint16_t last) {
    const bool blank = mul.type == rt::kMulBlank;
    const std::size_t each = blank ? 2 : 6;
    // The source position skips the header, row and first column (8 bytes) and then the entries
    // before `first`.
    const std::size_t from = 8 + each * (first - Get16(&mul.raw[6]));
    Bytes data;
    Put16(data, row);
    Put16(data, first);
    Append(data, &mul.raw[from], each * (last - first + 1u));
    Item part;
    part.last = last;
    // A single column becomes a BLANK or an RK, whose bodies match one MUL entry. Several columns
    // keep the MUL type and get their last column appended.
    if (first == last) {
        part.type = blank ? rt::kBlank : rt::kRk;
    } else {
        part.type = mul.type;
        Put16(data, last);
    }
    PutRecord(part.raw, part.type, data.data(), data.size());
    return part;
}

int SheetModel::Put(int row, int col, const CellValue& value) {
    Row& r = rows_[static_cast<std::uint16_t>(row)];
    int removed = 0;
    // Only the item covering `col` is removed. If it is a MUL record, the columns on either side
    // are kept as new parts. Example: a MULRK over 2..5 with `col` 3 leaves an RK at 2 and a MULRK
    // over 4..5.
    if (const auto found = Covering(r, col); found != r.cells.end()) {
        const std::uint16_t first = found->first;
        const Item old = std::move(r.cells.find(first)->second);
        r.cells.erase(first);
        // Returns 1 when the displaced cell was a LABELSST, and 0 otherwise.
        if (old.type == rt::kLabelSst) removed = 1;
        if (old.type == rt::kMulBlank || old.type == rt::kMulRk) {
            if (first < col) r.cells[first] = MulPart(old, row, first, col - 1);
            if (old.last > col) r.cells[col + 1] = MulPart(old, row, col + 1, old.last);
        }
    }
    Item item;
    item.type = value.type;
    item.last = static_cast<std::uint16_t>(col);
    item.value = value;
    r.cells[static_cast<std::uint16_t>(col)] = std::move(item);
    return removed;
}

Record SheetModel::Dimensions() const {
    std::uint32_t row_first = std::numeric_limits<std::uint32_t>::max(), row_end = 0;
    std::uint16_t col_first = std::numeric_limits<std::uint16_t>::max(), col_end = 0;
    const auto include = [&](std::uint32_t r0, std::uint32_t r1, std::uint16_t c0,
                             std::uint16_t c1) {
        row_first = std::min(row_first, r0);
        row_end = std::max(row_end, r1);
        col_first = std::min(col_first, c0);
        col_end = std::max(col_end, c1);
    };
    // Row and column ends are one past the last used. Example: cells in rows 3 and 10 over columns
    // 1..4 give rows 3 to 11 and columns 1 to 5.
    for (const auto& [number, row] : rows_)
        if (!row.cells.empty())
            include(number, number + 1u, row.cells.begin()->first,
                    static_cast<std::uint16_t>(row.cells.rbegin()->second.last + 1));
    const std::uint8_t* t = template_dimensions_.data();
    // The template's range is merged only when it is not empty.
    if (Get32(t + 4) > Get32(t) && Get16(t + 10) > Get16(t + 8))
        include(Get32(t), Get32(t + 4), Get16(t + 8), Get16(t + 10));
    Record r{rt::kDimensions, {}};
    // With no cells and an empty template range, every field is zero.
    const bool empty = row_end == 0;
    Put32(r.data, empty ? 0 : row_first);
    Put32(r.data, row_end);
    Put16(r.data, empty ? 0 : col_first);
    Put16(r.data, col_end);
    Put16(r.data, 0);
    return r;
}

void SheetModel::WriteItem(Bytes& out, std::uint16_t row, std::uint16_t col,
                           const Item& item) const {
    if (!item.raw.empty()) {
        Append(out, item.raw.data(), item.raw.size());
        return;
    }
    const CellValue& v = item.value;
    // A NUMBER body is 14 bytes (row, column, XF and an 8-byte double). The other types take 10
    // bytes, with the low 32 bits of `bits`.
    const bool number = v.type == rt::kNumber;
    Put16(out, v.type);
    Put16(out, number ? 14 : 10);
    Put16(out, row);
    Put16(out, col);
    Put16(out, v.xf);
    if (number) {
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v.bits >> (8 * i)));
    } else {
        Put32(out, static_cast<std::uint32_t>(v.bits));
    }
}

void SheetModel::WriteCellTable(Bytes& out, std::vector<std::uint32_t>* dbcells) const {
    std::vector<std::pair<std::uint16_t, const Row*>> rows;
    rows.reserve(rows_.size());
    for (const auto& [number, row] : rows_)
        if (row.has_record || !row.cells.empty()) rows.emplace_back(number, &row);
    for (std::size_t block = 0; block < rows.size(); block += kRowsPerBlock) {
        const std::size_t end = std::min(rows.size(), block + kRowsPerBlock);
        const std::size_t first_row_at = out.size();
        for (std::size_t i = block; i < end; ++i) {
            const auto& [number, row] = rows[i];
            std::array<std::uint8_t, 16> record = row->record;
            // A row with no template ROW gets its number, the default height and the plain-row
            // flags.
            if (!row->has_record) {
                Set16(&record[0], number);
                Set16(&record[6], default_row_height_);
                Set32(&record[12], kPlainRowFlags);
            }
            if (!row->cells.empty()) {
                // The column range is taken from the cells: the first cell's column and one past
                // the last item's end.
                Set16(&record[2], row->cells.begin()->first);
                Set16(&record[4], static_cast<std::uint16_t>(row->cells.rbegin()->second.last + 1));
            }
            PutRecord(out, rt::kRow, record.data(), record.size());
        }
        // DBCELL: offsets from the end of the first ROW to each row's first cell.
        Bytes dbcell(4, 0);
        // Each ROW record is 20 bytes with its header. The first offset runs from the end of the
        // block's first ROW to the first row's cells, and each later offset from the previous
        // row's cells.
        std::size_t previous = first_row_at + 20;
        for (std::size_t i = block; i < end; ++i) {
            Put16(dbcell, static_cast<std::uint16_t>(out.size() - previous));
            previous = out.size();
            for (const auto& [col, item] : rows[i].second->cells)
                WriteItem(out, rows[i].first, col, item);
        }
        // Records the DBCELL's position in `out` for INDEX.
        dbcells->push_back(static_cast<std::uint32_t>(out.size()));
        // The DBCELL's first field is the distance back to the block's first ROW.
        Set32(dbcell.data(), static_cast<std::uint32_t>(out.size() - first_row_at));
        PutRecord(out, rt::kDbCell, dbcell.data(), dbcell.size());
    }
}

void SheetModel::Write(Bytes& out) const {
    std::size_t index_at = 0;
    std::uint32_t defcolwidth_at = 0;
    std::vector<std::uint32_t> dbcells;
    std::size_t row_count = 0;
    std::uint32_t first_row = 0, row_end = 0;
    for (const auto& [number, row] : rows_) {
        if (!row.has_record && row.cells.empty()) continue;
        if (row_count++ == 0) first_row = number;
        row_end = number + 1u;
    }
    // Rows are counted the same way as in WriteCellTable, so the INDEX gets one 4-byte slot per
    // DBCELL.
    const std::size_t blocks = (row_count + kRowsPerBlock - 1) / kRowsPerBlock;
    for (const Slot& slot : slots_) {
        switch (slot.kind) {
            case SlotKind::kRecord:
                if (slot.depth == 1 && slot.record.type == rt::kDefColWidth)
                    defcolwidth_at = static_cast<std::uint32_t>(out.size());
                PutRecord(out, slot.record);
                break;
            case SlotKind::kIndex: {
                index_at = out.size();
                const Bytes placeholder(16 + 4 * blocks, 0);
                PutRecord(out, rt::kIndex, placeholder.data(), placeholder.size());
                break;
            }
            case SlotKind::kDimensions:
                PutRecord(out, Dimensions());
                break;
            case SlotKind::kCellTable:
                WriteCellTable(out, &dbcells);
                break;
        }
    }
    // Parse always places an INDEX slot, so index_at is set. The fields written are first row at
    // 4, row end at 8 and the DEFCOLWIDTH position at 12, with the DBCELL positions from 16.
    std::uint8_t* index = &out[index_at + 4];
    Set32(index + 4, first_row);
    Set32(index + 8, row_end);
    Set32(index + 12, defcolwidth_at);
    for (std::size_t i = 0; i < dbcells.size(); ++i) Set32(index + 16 + 4 * i, dbcells[i]);
}

}  // namespace xls::detail
