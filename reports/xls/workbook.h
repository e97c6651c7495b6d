#pragma once
// Filling Excel 97-2003 (.xls, BIFF8) templates.
//
// A template is opened whole into memory, cells are written into its sheets, and the result
// is saved under another name. Everything the writes do not touch stays as the template has
// it: other streams of the file, other sheets byte for byte, headings, widths, formats.
//
// Rows and columns are zero-based, as in the file format: A1 is (0, 0), the second row of
// the first column is (1, 0). The limits are those of the format: rows 0..65535, columns
// 0..255.
//
// No function throws. Failures return false (or nullptr) and, where an `error` pointer is
// given, a Russian text that can be shown to the user as it is.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace xls {

inline constexpr int kMaxRow = 65535;
inline constexpr int kMaxColumn = 255;

namespace detail {
class BookData;
}

class Sheet {
public:
    Sheet(const Sheet&) = delete;
    Sheet& operator=(const Sheet&) = delete;

    // The sheet's name as UTF-8 text.
    std::string Name() const;
    // Whether cells can be written: false for chart, macro and module sheets.
    bool IsWorksheet() const;

    // Text cell, kept in the workbook's shared string table. `utf8` is written exactly as
    // given (invalid UTF-8 bytes become U+FFFD); at most 32767 UTF-16 code units.
    bool SetText(int row, int col, std::string_view utf8, std::string* error = nullptr);
    // Integer cell (exact up to 2^53 in magnitude, as in any spreadsheet).
    bool SetInteger(int row, int col, std::int64_t value, std::string* error = nullptr);
    // Number cell.
    bool SetNumber(int row, int col, double value, std::string* error = nullptr);
    // Date or date-time cell: `serial_days` counts days since 1899-12-30 with the time of day
    // as the fraction (the register's date-time value). 0 means "no date": the cell is left
    // as the template has it and the call succeeds. Files in the 1904 date system are
    // converted. How the date looks is decided by the cell's format in the template. A date
    // that no serial of the workbook's date system shows right (in the 1900 system: before
    // 1 March 1900) is written as the text "dd.mm.yyyy" instead.
    bool SetDate(int row, int col, double serial_days, std::string* error = nullptr);

    // Every Set* call keeps the format of the cell it writes: the format of the cell already
    // there, else the row's default format, else the column's, else the workbook default.

private:
    friend class Workbook;
    Sheet(detail::BookData& book, std::size_t index) : book_(book), index_(index) {}

    detail::BookData& book_;
    std::size_t index_;
};

class Workbook {
public:
    // Reads the whole file. Refuses (nullptr with `error` set) a missing or unreadable file,
    // a file that is not an Excel 97-2003 workbook, an older Excel format (5.0/95 and
    // before) and a password-protected (encrypted) workbook.
    static std::unique_ptr<Workbook> Open(const std::filesystem::path& path, std::string* error);
    // The same for a file already in memory; `name` stands for it in the messages.
    static std::unique_ptr<Workbook> FromBytes(const std::vector<std::uint8_t>& bytes,
                                               const std::filesystem::path& name,
                                               std::string* error);
    ~Workbook();
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    int SheetCount() const;
    // Sheets in the workbook's order (the order of the tabs); nullptr when out of range.
    Sheet* SheetAt(int index);
    // The sheet with this name, compared without regard to letter case (Latin and Cyrillic),
    // as the spreadsheet applications compare sheet names; nullptr when there is none.
    Sheet* FindSheet(std::string_view utf8_name);

    // Adds a worksheet after the last sheet: a copy of worksheet `index` as the template has
    // it (headings, widths, formats; none of the cells written since), named `utf8_name`, its
    // tab not selected. Nullptr with `error` set when `index` is no worksheet, or the name is
    // empty, longer than 31 characters or already taken.
    Sheet* AddSheetCopy(int index, std::string_view utf8_name, std::string* error = nullptr);

    // Writes the workbook with every change to `path` atomically: the file appears complete
    // or not at all, and an existing file of that name stays untouched when saving fails.
    bool Save(const std::filesystem::path& path, std::string* error) const;

private:
    Workbook();
    void AddSheets();

    std::unique_ptr<detail::BookData> data_;
    std::vector<std::unique_ptr<Sheet>> sheets_;
};

}  // namespace xls
