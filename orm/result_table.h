#pragma once
// A result table as the server sends it: row 0 holds the column names, rows 1..RowCount()
// the values as text (NULL reads as the empty text).
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orm/large_block_allocator.h"

namespace orm {

class TSQLTable {
public:
    // Row-major cells, header row first.
    using Cells = std::vector<std::string, LargeBlockAllocator<std::string>>;

    TSQLTable(std::vector<std::string> names, std::vector<std::string> cells);
    TSQLTable(size_t fieldCount, Cells cellsWithHeader);

    // The memory a table may take while it is read, and whether reading it stopped there. A
    // cell takes far more than its text in the answer (a one-letter value four bytes of
    // JSON, 32 bytes in the table), so the cap on an answer's bytes alone bounds nothing.
    struct Budget {
        size_t maxBytes;
        bool exceeded = false;
    };

    // Reads both layouts of the protocol (array of objects, or fieldCount/values/rowCount).
    // Returns nullptr for anything else, and for a table that would take more than the
    // budget (which says so).
    static std::unique_ptr<TSQLTable> FromJson(std::string_view json, Budget* budget = nullptr);
    // The same, parsing inside the text itself (faster for big tables), which it spends;
    // json[length] must be a NUL.
    static std::unique_ptr<TSQLTable> FromJsonInPlace(char* json, size_t length,
                                                      Budget* budget = nullptr);

    int RowCount() const { return rowCount_; }
    int FieldCount() const { return fieldCount_; }
    // Row 0 gives the column names.
    const std::string& Get(int row, int field) const {
        return cells_[static_cast<size_t>(row) * static_cast<size_t>(fieldCount_) +
                      static_cast<size_t>(field)];
    }
    // Column index by name, letter case ignored; -1 when absent.
    int FieldIndex(std::string_view name) const;

    // Reorders rows 1..RowCount() by the permutation `order` (a list of row numbers),
    // so that callers can sort the rows they show in place.
    void Reorder(const std::vector<int>& order);
    // Moves the rows of `more` after these; false (nothing moved) when it has rows of other
    // columns than these.
    bool Append(TSQLTable&& more);

private:
    int fieldCount_ = 0;
    int rowCount_ = 0;
    Cells cells_;
};

}  // namespace orm
