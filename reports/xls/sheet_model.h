#pragma once
// One worksheet's records with its cell table opened up for writing.
//
// Records outside the cell table stay as they are, in their order. The cell table (ROW
// records and cells) is kept per row and column; on output it is laid out in blocks of 32
// rows with fresh DBCELL records, and INDEX and DIMENSIONS are recomputed.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "reports/xls/biff.h"

namespace xls::detail {

// A cell written through the API: a LABELSST, NUMBER or RK record.
struct CellValue {
    std::uint16_t type = 0;
    std::uint16_t xf = 0;
    std::uint64_t bits = 0;  // string index, double bits or RK value
};

class SheetModel {
public:
    bool Parse(const std::vector<Record>& records, std::string* reason);

    // The format a cell written at (row, col) gets: the existing cell's, else the row's
    // default, else the column's, else `fallback`.
    std::uint16_t XfFor(int row, int col, std::uint16_t fallback) const;
    // False when the cell hosts a shared or array formula, which other cells refer to.
    bool CanReplace(int row, int col) const;
    // Replaces whatever is at (row, col); returns how many LABELSST cells went away (0 or 1).
    int Put(int row, int col, const CellValue& value);

    // Appends the sheet's substream at the end of the Workbook stream `out`.
    void Write(Bytes& out) const;

private:
    struct Item {
        std::uint16_t last = 0;  // last column covered (MULBLANK/MULRK cover several)
        std::uint16_t type = 0;
        bool locked = false;  // shared/array formula host or data table
        CellValue value;      // for written cells
        Bytes raw;            // for cells from the template: record(s) with headers
    };
    struct Row {
        bool has_record = false;
        std::array<std::uint8_t, 16> record{};
        std::map<std::uint16_t, Item> cells;  // by first column
    };
    enum class SlotKind { kRecord, kIndex, kDimensions, kCellTable };
    struct Slot {
        SlotKind kind;
        int depth = 1;
        Record record;
    };
    struct ColumnFormat {
        std::uint16_t first, last, xf;
    };

    bool AddCell(const Record& r, Item** added, std::string* reason);
    void PlaceMissingSlots();
    static std::map<std::uint16_t, Item>::const_iterator Covering(const Row& row, int col);
    static Item MulPart(const Item& mul, std::uint16_t row, std::uint16_t first,
                        std::uint16_t last);
    static std::uint16_t ItemXf(const Item& item, int col);
    void WriteCellTable(Bytes& out, std::vector<std::uint32_t>* dbcells) const;
    void WriteItem(Bytes& out, std::uint16_t row, std::uint16_t col, const Item& item) const;
    Record Dimensions() const;

    std::vector<Slot> slots_;
    std::map<std::uint16_t, Row> rows_;
    std::vector<ColumnFormat> columns_;
    std::uint16_t default_row_height_ = 255;
    std::array<std::uint8_t, 14> template_dimensions_{};
};

}  // namespace xls::detail
