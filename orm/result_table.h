#pragma once
// A result table as the server sends it: row 0 holds the column names, rows 1..RowCount()
// the values as text (NULL reads as the empty text).
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orm {

class TSQLTable {
public:
    TSQLTable(std::vector<std::string> names, std::vector<std::string> cells);
    // `cellsWithHeader` holds the column names first, then the rows.
    TSQLTable(size_t fieldCount, std::vector<std::string> cellsWithHeader);

    // Reads both layouts of the protocol (array of objects, or fieldCount/values/rowCount).
    // Returns nullptr for anything else.
    static std::unique_ptr<TSQLTable> FromJson(std::string_view json);
    // The same, parsing inside `json` itself (faster for big tables); `json` is spent.
    static std::unique_ptr<TSQLTable> FromJsonInPlace(std::string& json);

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

private:
    int fieldCount_ = 0;
    int rowCount_ = 0;
    std::vector<std::string> cells_;  // row-major, header row first
};

}  // namespace orm
