/*
 * Opens an Excel 97–2003 workbook as a template, changes cells in it, adds copies of sheets and
 * saves the result. BookData loads the compound file's Workbook stream into global records, the
 * shared string table and one SheetInfo per BOUNDSHEET, each keeping its original substream bytes
 * and, for worksheets, a SheetModel. The Sheet setters check the cell, then call BookData::Write,
 * which picks the inherited format, replaces the cell and keeps the SST reference count in step.
 * Save rebuilds the stream: globals first, with a fresh SST when it changed, then each sheet from
 * its model or copied with INDEX positions shifted. It patches every BOUNDSHEET position and
 * writes the container atomically.
 */
#include "reports/xls/workbook.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>

#include "reports/xls/biff.h"
#include "reports/xls/cfb.h"
#include "reports/xls/dates.h"
#include "reports/xls/sheet_model.h"
#include "reports/xls/sst.h"
#include "reports/xls/text.h"

namespace xls {

namespace detail {

namespace {

// A 256 MiB limit, applied both to files on disk and to byte buffers passed in.
constexpr std::uintmax_t kMaxFileSize = 256u << 20;
constexpr std::size_t kMaxTextLength = 32767;
constexpr std::uint16_t kBoundSheetWorksheet = 0, kBofWorksheet = 0x0010, kBofGlobals = 0x0005;
constexpr std::uint16_t kSupBook = 0x01AE, kSupBookSelf = 0x0401;
// WINDOW2 options: the sheet's tab is selected, the sheet is the one shown.
constexpr std::uint16_t kWindowSelected = 0x0200, kWindowShown = 0x0400;
constexpr std::size_t kMaxSheetName = 31;
// RK integers are 30-bit signed, from -536870912 to 536870911, because the value is shifted left
// by 2 to make room for flag bits.
constexpr std::int64_t kRkMin = -(std::int64_t{1} << 29), kRkMax = (std::int64_t{1} << 29) - 1;

std::string Concat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view part : parts) out += part;
    return out;
}

std::string Quoted(const std::filesystem::path& path) { return Concat({"«", path.string(), "»"}); }

std::string CellName(int row, int col) {
    return Concat({"строка ", std::to_string(row + 1), ", столбец ", std::to_string(col + 1)});
}

// Accepts a null `error` and always returns false, so callers can return its result directly.
bool Fail(std::string* error, std::initializer_list<std::string_view> parts) {
    if (error) *error = Concat(parts);
    return false;
}

bool ReadWholeFile(const std::filesystem::path& path, Bytes* out, std::string* error) {
    std::error_code ec;
    // Passing an error_code keeps status from throwing; an unreadable path then counts as not
    // existing.
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status)) return Fail(error, {"Файл не найден: ", Quoted(path)});
    if (!std::filesystem::is_regular_file(status))
        return Fail(error, {"Не является файлом: ", Quoted(path)});
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxFileSize)
        return Fail(error, {"Файл ", Quoted(path), " слишком велик для книги Excel"});
    std::ifstream in(path, std::ios::binary);
    out->resize(size);
    if (!in || !in.read(reinterpret_cast<char*>(out->data()), static_cast<std::streamsize>(size)))
        return Fail(error,
                    {"Не удалось прочитать файл ", Quoted(path), ": ", std::strerror(errno)});
    return true;
}

// Retries interrupted writes and continues after partial ones. A write of zero bytes is reported
// as EIO so errno stays meaningful.
bool WriteAll(int fd, const Bytes& data) {
    for (std::size_t done = 0; done < data.size();) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes to a temporary file in the same folder, flushes it to disk and renames it over
// `path`, so readers see either the old file or the complete new one.
bool WriteFileAtomically(const std::filesystem::path& path, const Bytes& data, std::string* error) {
    const std::filesystem::path folder =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // Saves errno before unlink can change it; the temporary file is removed only when its name is
    // given.
    const auto failed = [&](const std::string& temp) {
        const int saved = errno;
        if (!temp.empty()) ::unlink(temp.c_str());
        return Fail(error,
                    {"Не удалось сохранить файл ", Quoted(path), ": ", std::strerror(saved)});
    };
    std::string temp;
    int fd = -1;
    // The name carries the process id and the attempt number. O_EXCL makes a name already taken
    // fail with EEXIST, and the loop then tries the next number, up to 100 times; any other error
    // stops at once.
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = (folder / Concat({".", path.filename().string(), ".", std::to_string(::getpid()),
                                 ".", std::to_string(attempt), ".tmp"}))
                   .string();
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return failed("");
    }
    if (fd < 0) return failed("");
    // The data is synced before the rename, so the new name never points at unwritten data.
    const bool written = WriteAll(fd, data) && ::fsync(fd) == 0;
    // Saved because close may overwrite errno; it is restored only when writing or syncing failed,
    // so the message shows the first error.
    const int write_error = errno;
    const bool closed = ::close(fd) == 0;
    if (!written) errno = write_error;
    if (!written || !closed || ::rename(temp.c_str(), path.c_str()) != 0) return failed(temp);
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);  // makes the rename itself durable; nothing to undo if it fails
        ::close(dir);
    }
    return true;
}

}  // namespace

// Holds a loaded template and everything needed to write it back. sheets, globals_, the SST record
// indices and each BOUNDSHEET index must stay consistent, which is why records are inserted only
// through InsertGlobal.
class BookData {
public:
    struct SheetInfo {
        std::u16string name;
        bool worksheet = false;
        std::size_t boundsheet = 0;       // index of its BOUNDSHEET record in globals_
        std::size_t position = 0;         // of its BOF in the template's stream
        Bytes original;                   // its substream as in the template
        std::optional<SheetModel> model;  // worksheets only
        bool touched = false;
    };

    bool Load(const std::filesystem::path& path, std::string* error);
    bool Load(const Bytes& file, const std::filesystem::path& name, std::string* error);
    bool Save(const std::filesystem::path& path, std::string* error) const;
    // Appends a worksheet made from sheet `source` as the template had it, named `name`.
    bool AddCopy(std::size_t source, const std::u16string& name, std::string* error);

    std::vector<SheetInfo> sheets;

    // Writes a checked cell with the format it inherits.
    void Write(std::size_t sheet, int row, int col, std::uint16_t type, std::uint64_t bits);
    // The fallback format used when neither the cell, its row nor its column gives one; index 15
    // is chosen only when at least 16 XF records were read.
    std::uint16_t DefaultXf() const { return xf_count_ > 15 ? 15 : 0; }
    bool date1904() const { return date1904_; }
    StringTable& sst() { return sst_; }

private:
    bool Corrupt(std::string* error, std::initializer_list<std::string_view> reason) const {
        return Fail(error,
                    {"Файл ", Quoted(path_), " повреждён или не является книгой Excel 97–2003 (",
                     Concat(reason), ")"});
    }
    bool OldFormat(std::string* error) const {
        return Fail(error, {"Файл ", Quoted(path_),
                            " сохранён в устаревшем формате Excel (5.0/95 или старше); "
                            "сохраните его как «Книга Excel 97–2003»"});
    }
    bool Encrypted(std::string* error) const {
        return Fail(error, {"Книга ", Quoted(path_),
                            " защищена паролем; снимите пароль и сохраните книгу заново"});
    }
    bool CheckContainer(const Bytes& file, std::string* error);
    void InsertGlobal(std::size_t at, Record record);
    bool LoadGlobals(std::string* error);
    bool LoadSheets(std::string* error);
    Bytes BuildStream() const;

    std::filesystem::path path_;
    cfb::CompoundFile container_;
    cfb::Entry* workbook_ = nullptr;
    std::vector<Record> globals_;
    // SIZE_MAX marks a record the globals do not contain.
    std::size_t sst_begin_ = SIZE_MAX, sst_end_ = SIZE_MAX, extsst_ = SIZE_MAX;
    StringTable sst_;
    bool date1904_ = false;
    std::size_t xf_count_ = 0;
};

bool BookData::Load(const std::filesystem::path& path, std::string* error) {
    Bytes file;
    return ReadWholeFile(path, &file, error) && Load(file, path, error);
}

bool BookData::Load(const Bytes& file, const std::filesystem::path& name, std::string* error) {
    path_ = name;
    if (file.size() > kMaxFileSize)
        return Fail(error, {"Файл ", Quoted(name), " слишком велик для книги Excel"});
    // The steps run in order because each fills state the next one uses: workbook_, then globals_
    // and sheets.
    return CheckContainer(file, error) && LoadGlobals(error) && LoadSheets(error);
}

bool BookData::CheckContainer(const Bytes& file, std::string* error) {
    if (!cfb::HasSignature(file)) {
        // BIFF2-4 files are bare record streams starting with their BOF.
        if (file.size() >= 4 && file[1] <= 0x04 && (file[1] & 1) == 0 && file[0] == 0x09)
            return OldFormat(error);
        // A ZIP archive, the container used by .xlsx files.
        if (file.size() >= 4 && file[0] == 'P' && file[1] == 'K')
            return Fail(error, {"Файл ", Quoted(path_),
                                " сохранён в формате Excel 2007 и новее (.xlsx); нужна "
                                "«Книга Excel 97–2003» (.xls)"});
        return Fail(error, {"Файл ", Quoted(path_), " не является книгой Excel 97–2003 (.xls)"});
    }
    std::string reason;
    if (!cfb::Read(file, &container_, &reason)) return Corrupt(error, {reason});
    // Only a root stream named Workbook is loaded. A Book stream is reported as the old format and
    // an EncryptedPackage stream as password protection.
    workbook_ = container_.FindRootStream(u"Workbook");
    if (workbook_) return true;
    if (container_.FindRootStream(u"Book")) return OldFormat(error);
    if (container_.FindRootStream(u"EncryptedPackage")) return Encrypted(error);
    return Fail(error, {"Файл ", Quoted(path_), " не является книгой Excel 97–2003 (.xls)"});
}

bool BookData::LoadGlobals(std::string* error) {
    const Bytes& stream = workbook_->data;
    std::size_t end = 0;
    std::string reason;
    const bool read = ReadSubstream(stream, 0, &globals_, &end, &reason);
    // Encryption leaves record headers readable: look for FILEPASS before anything else.
    for (const Record& r : globals_)
        if (r.type == rt::kFilePass) return Encrypted(error);
    // These checks come before the read result, so encrypted or older files get their own message
    // even when reading stopped partway.
    if (!globals_.empty() && globals_[0].data.size() >= 4 &&
        Get16(globals_[0].data.data()) < kBiff8)
        return OldFormat(error);
    if (!read) return Corrupt(error, {reason});
    if (globals_[0].data.size() < 4 || Get16(globals_[0].data.data()) != kBiff8 ||
        Get16(&globals_[0].data[2]) != kBofGlobals)
        return Corrupt(error, {"unexpected workbook BOF"});
    for (std::size_t i = 0; i < globals_.size(); ++i) {
        const Record& r = globals_[i];
        // The last DATE1904 record wins, and XF records are counted for DefaultXf.
        if (r.type == rt::kDate1904 && r.data.size() >= 2) date1904_ = Get16(r.data.data()) == 1;
        if (r.type == rt::kXf) ++xf_count_;
        if (r.type == rt::kExtSst) extsst_ = i;
        // Only the first SST is parsed. sst_end_ ends one past the run of CONTINUE records that
        // follows it.
        if (r.type == rt::kSst && sst_begin_ == SIZE_MAX) {
            sst_begin_ = i;
            std::vector<const Bytes*> chunks = {&r.data};
            for (sst_end_ = i + 1;
                 sst_end_ < globals_.size() && globals_[sst_end_].type == rt::kContinue; ++sst_end_)
                chunks.push_back(&globals_[sst_end_].data);
            if (!sst_.Parse(chunks, &reason)) return Corrupt(error, {reason});
        }
        if (r.type == rt::kBoundSheet) {
            if (r.data.size() < 8) return Corrupt(error, {"short BOUNDSHEET record"});
            SheetInfo sheet;
            sheet.boundsheet = i;
            // BOUNDSHEET layout: bytes 0–3 give the BOF position in the stream, byte 5 the sheet
            // type, byte 6 the name length in characters and bit 0 of byte 7 the width. Example: a
            // 5-character two-byte name needs 8 + 10 = 18 bytes.
            sheet.position = Get32(r.data.data());
            sheet.worksheet = r.data[5] == kBoundSheetWorksheet;
            const std::size_t count = r.data[6];
            const bool high = r.data[7] & 1;
            if (r.data.size() < 8 + count * (high ? 2 : 1))
                return Corrupt(error, {"short sheet name"});
            for (std::size_t k = 0; k < count; ++k)
                sheet.name.push_back(high ? Get16(&r.data[8 + 2 * k]) : r.data[8 + k]);
            sheets.push_back(std::move(sheet));
        }
    }
    return true;
}

bool BookData::LoadSheets(std::string* error) {
    const Bytes& stream = workbook_->data;
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // [begin, end) of each substream
    for (SheetInfo& sheet : sheets) {
        std::vector<Record> records;
        std::size_t end = 0;
        std::string reason;
        if (!ReadSubstream(stream, sheet.position, &records, &end, &reason))
            return Corrupt(error, {"sheet ", Utf16ToUtf8(sheet.name), ": ", reason});
        if (records[0].data.size() < 4 || Get16(records[0].data.data()) != kBiff8)
            return Corrupt(error, {"sheet ", Utf16ToUtf8(sheet.name), ": unexpected BOF"});
        spans.emplace_back(sheet.position, end);
        sheet.original.assign(stream.begin() + sheet.position, stream.begin() + end);
        // A sheet counts as a worksheet only if its own BOF also says so, and only such sheets get
        // a model.
        sheet.worksheet = sheet.worksheet && Get16(&records[0].data[2]) == kBofWorksheet;
        if (sheet.worksheet) {
            sheet.model.emplace();
            if (!sheet.model->Parse(records, &reason))
                return Corrupt(error, {"sheet ", Utf16ToUtf8(sheet.name), ": ", reason});
        }
    }
    // After sorting by start, any substream ending past the next one's start is rejected.
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 0; i + 1 < spans.size(); ++i)
        if (spans[i].second > spans[i + 1].first) return Corrupt(error, {"overlapping sheets"});
    return true;
}

// The copy keeps the template's records (headings, widths, formats, frozen panes) but not
// the selection of its tab: only the first sheet opens selected.
bool BookData::AddCopy(std::size_t source, const std::u16string& name, std::string* error) {
    // `source` must index a worksheet; Workbook::AddSheetCopy checks this before calling.
    const SheetInfo& from = sheets[source];
    std::vector<Record> records;
    std::size_t end = 0;
    std::string reason;
    if (!ReadSubstream(from.original, 0, &records, &end, &reason)) return Corrupt(error, {reason});
    int depth = 0;
    std::int64_t strings = 0;
    for (Record& r : records) {
        if (r.type == rt::kBof) ++depth;
        // Only WINDOW2 at depth 1 belongs to the sheet itself; records inside nested BOF…EOF
        // blocks are left alone. Clearing both bits leaves the copy neither selected nor shown.
        if (r.type == rt::kWindow2 && depth == 1 && r.data.size() >= 2)
            Set16(r.data.data(), Get16(r.data.data()) & ~(kWindowSelected | kWindowShown));
        // Each LABELSST in the copy adds one SST reference, counted at 764.
        if (r.type == rt::kLabelSst) ++strings;
        if (r.type == rt::kEof) --depth;
    }
    SheetInfo copy;
    copy.name = name;
    copy.worksheet = true;
    copy.touched = true;  // written from its model, after every sheet of the template
    // One past the largest position, so BuildStream, which orders sheets by position, writes the
    // copy after all the others. Example: template sheets at 1200 and 5400 give the copy 5401, and
    // a second copy gets 5402.
    for (const SheetInfo& sheet : sheets)
        copy.position = std::max(copy.position, sheet.position + 1);
    copy.model.emplace();
    if (!copy.model->Parse(records, &reason)) return Corrupt(error, {reason});
    sst_.CountReferences(strings);

    // Its position (filled in when the stream is built), visible, a worksheet.
    Record bound{rt::kBoundSheet, {0, 0, 0, 0, 0, static_cast<std::uint8_t>(kBoundSheetWorksheet)}};
    bound.data.push_back(static_cast<std::uint8_t>(name.size()));
    bound.data.push_back(1);  // UTF-16 characters
    for (char16_t c : name) Put16(bound.data, static_cast<std::uint16_t>(c));
    std::size_t after = 0;
    // The new BOUNDSHEET goes right after the last existing one. InsertGlobal moves every index at
    // or past that point, including the SST and EXTSST indices.
    for (const SheetInfo& sheet : sheets) after = std::max(after, sheet.boundsheet);
    copy.boundsheet = after + 1;
    InsertGlobal(copy.boundsheet, std::move(bound));
    sheets.push_back(std::move(copy));
    // A self-reference of the workbook (SUPBOOK) counts its sheets.
    for (Record& r : globals_) {
        // Only a 4-byte SUPBOOK with the self marker is changed; its first field is set to the new
        // sheet count.
        if (r.type == kSupBook && r.data.size() == 4 && Get16(&r.data[2]) == kSupBookSelf)
            Set16(r.data.data(), static_cast<std::uint16_t>(sheets.size()));
    }
    return true;
}

// Inserts a record into the globals, moving along the indices kept into them.
void BookData::InsertGlobal(std::size_t at, Record record) {
    globals_.insert(globals_.begin() + static_cast<std::ptrdiff_t>(at), std::move(record));
    for (std::size_t* index : {&sst_begin_, &sst_end_, &extsst_}) {
        // Indices at or past the insertion point move up by one; SIZE_MAX is left as it is.
        if (*index != SIZE_MAX && *index >= at) ++*index;
    }
    for (SheetInfo& sheet : sheets) {
        if (sheet.boundsheet >= at) ++sheet.boundsheet;
    }
}

// The sheet must be a worksheet that passed CheckCell. XfFor runs before Put because Put replaces
// the cell whose format is inherited.
void BookData::Write(std::size_t sheet, int row, int col, std::uint16_t type, std::uint64_t bits) {
    SheetInfo& info = sheets[sheet];
    SheetModel& model = *info.model;
    const CellValue value{type, model.XfFor(row, col, DefaultXf()), bits};
    const int removed = model.Put(row, col, value);
    const int added = type == rt::kLabelSst ? 1 : 0;
    // The SST count changes by added minus removed. Example: text over text gives 1 − 1 = 0, no
    // change; a number over text gives −1.
    if (removed != added) sst_.CountReferences(added - removed);
    info.touched = true;
}

Bytes BookData::BuildStream() const {
    Bytes out;
    std::size_t size_hint = globals_.size() * 16;
    for (const SheetInfo& s : sheets) size_hint += s.original.size();
    // The reservation is twice the estimated size, leaving room for a grown SST and changed
    // sheets.
    out.reserve(size_hint * 2);
    std::vector<std::size_t> position_field(sheets.size());
    const bool new_sst = sst_.changed();
    bool sst_inserted = false;
    for (std::size_t i = 0; i < globals_.size(); ++i) {
        const Record& r = globals_[i];
        // A changed table replaces the old SST and its CONTINUE run with a freshly written one; i
        // jumps to the last old CONTINUE so the loop resumes after it.
        if (new_sst && i == sst_begin_) {
            sst_.Write(out);
            i = sst_end_ - 1;
            continue;
        }
        // The old EXTSST is dropped because StringTable::Write emits a new one.
        if (new_sst && i == extsst_) continue;
        // A template without strings gets its table where Excel puts it: before the
        // future-record block (0x08xx, the leading BOF 0x0809 aside) or the globals' EOF.
        const bool future_record = r.type >= 0x0800 && r.type <= 0x08FF && i > 0;
        const bool sst_place = r.type == rt::kEof || future_record;
        if (new_sst && sst_begin_ == SIZE_MAX && !sst_inserted && sst_place) {
            sst_.Write(out);
            sst_inserted = true;
        }
        for (std::size_t k = 0; k < sheets.size(); ++k)
            if (sheets[k].boundsheet == i) position_field[k] = out.size() + 4;
        PutRecord(out, r);
    }
    // Sheets are written in template stream order, with copies last.
    std::vector<std::size_t> order(sheets.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return sheets[a].position < sheets[b].position;
    });
    for (const std::size_t k : order) {
        const SheetInfo& sheet = sheets[k];
        const std::size_t at = out.size();
        Set32(&out[position_field[k]], static_cast<std::uint32_t>(at));
        if (sheet.touched) {
            sheet.model->Write(out);
            continue;
        }
        // Untouched: byte for byte, with INDEX's absolute positions moved along.
        Append(out, sheet.original.data(), sheet.original.size());
        // Unsigned arithmetic wraps, so the shift also works when the sheet moved earlier: adding
        // it modulo 2^32 subtracts the distance.
        const std::uint32_t shift = static_cast<std::uint32_t>(at - sheet.position);
        int depth = 0;
        for (std::size_t p = at; p + 4 <= out.size();) {
            const std::uint16_t type = Get16(&out[p]);
            const std::size_t size = Get16(&out[p + 2]);
            if (type == rt::kBof) ++depth;
            if (type == rt::kEof) --depth;
            // In the sheet's own INDEX, fields from byte 12 on are absolute stream positions; zero
            // fields are left unchanged.
            if (type == rt::kIndex && depth == 1 && size >= 16) {
                for (std::size_t f = 12; f + 4 <= size; f += 4) {
                    std::uint8_t* field = &out[p + 4 + f];
                    if (Get32(field) != 0) Set32(field, Get32(field) + shift);
                }
            }
            p += 4 + size;
        }
    }
    return out;
}

bool BookData::Save(const std::filesystem::path& path, std::string* error) const {
    // Works on a copy, so the loaded container stays as it was and Save can be called again. The
    // Workbook entry's index in container_ finds the same entry in the copy.
    cfb::CompoundFile container = container_;
    const auto index = static_cast<std::size_t>(workbook_ - container_.entries.data());
    container.entries[index].data = BuildStream();
    return WriteFileAtomically(path, cfb::Write(container), error);
}

}  // namespace detail

namespace {

bool CheckCell(const detail::BookData& book, std::size_t sheet, int row, int col,
               std::string* error) {
    const auto& info = book.sheets[sheet];
    // The range is checked first, then the sheet kind, then shared or array formulas, so the first
    // failing rule gives the message.
    if (row < 0 || row > kMaxRow || col < 0 || col > kMaxColumn)
        return detail::Fail(error, {"Ячейка вне листа: ", detail::CellName(row, col),
                                    " (на листе Excel 97–2003 не больше 65536 строк и 256 "
                                    "столбцов)"});
    if (!info.worksheet)
        return detail::Fail(error, {"Лист «", detail::Utf16ToUtf8(info.name),
                                    "» не содержит ячеек (это диаграмма или макрос)"});
    if (!info.model->CanReplace(row, col))
        return detail::Fail(error, {"Ячейка ", detail::CellName(row, col), " листа «",
                                    detail::Utf16ToUtf8(info.name),
                                    "» содержит общую формулу или формулу массива; запись в "
                                    "неё не поддерживается"});
    return true;
}

bool CheckNumber(double value, int row, int col, std::string* error) {
    // Rejects NaN and infinities.
    if (std::isfinite(value)) return true;
    return detail::Fail(error, {"Значение не является числом: ", detail::CellName(row, col)});
}

// The double's bit pattern becomes the NUMBER cell's value.
std::uint64_t DoubleBits(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

}  // namespace

std::string Sheet::Name() const { return detail::Utf16ToUtf8(book_.sheets[index_].name); }

bool Sheet::IsWorksheet() const { return book_.sheets[index_].worksheet; }

bool Sheet::SetText(int row, int col, std::string_view utf8, std::string* error) {
    if (!CheckCell(book_, index_, row, col, error)) return false;
    const std::u16string text = detail::Utf8ToUtf16(utf8);
    // The limit counts UTF-16 units after conversion, so a character outside the BMP counts as
    // two.
    if (text.size() > detail::kMaxTextLength)
        return detail::Fail(error, {"Текст длиннее 32767 знаков не помещается в ячейку: ",
                                    detail::CellName(row, col)});
    const std::uint32_t index = book_.sst().Add(text);
    book_.Write(index_, row, col, detail::rt::kLabelSst, index);
    return true;
}

bool Sheet::SetInteger(int row, int col, std::int64_t value, std::string* error) {
    if (!CheckCell(book_, index_, row, col, error)) return false;
    if (value >= detail::kRkMin && value <= detail::kRkMax) {
        // Example: 7 becomes (7 << 2) | 2 = 30. The set bit 1 marks an integer and the clear bit 0
        // means no division by 100. Negative values keep their two's-complement bits through the
        // cast.
        const auto rk = (static_cast<std::uint32_t>(value) << 2) | 0x2;
        book_.Write(index_, row, col, detail::rt::kRk, rk);
        return true;
    }
    book_.Write(index_, row, col, detail::rt::kNumber, DoubleBits(static_cast<double>(value)));
    return true;
}

bool Sheet::SetNumber(int row, int col, double value, std::string* error) {
    if (!CheckCell(book_, index_, row, col, error) || !CheckNumber(value, row, col, error))
        return false;
    book_.Write(index_, row, col, detail::rt::kNumber, DoubleBits(value));
    return true;
}

bool Sheet::SetDate(int row, int col, double serial_days, std::string* error) {
    if (!CheckCell(book_, index_, row, col, error) || !CheckNumber(serial_days, row, col, error))
        return false;
    if (serial_days == 0) return true;  // no date: the template's cell stays
    // When no serial comes back, the date is written as text from DateText.
    const std::optional<double> serial = detail::DateSerial(serial_days, book_.date1904());
    if (!serial) return SetText(row, col, detail::DateText(serial_days), error);
    book_.Write(index_, row, col, detail::rt::kNumber, DoubleBits(*serial));
    return true;
}

Workbook::Workbook() : data_(std::make_unique<detail::BookData>()) {}
Workbook::~Workbook() = default;

std::unique_ptr<Workbook> Workbook::Open(const std::filesystem::path& path, std::string* error) {
    std::unique_ptr<Workbook> book(new Workbook());
    // Sheet objects are made only after a successful load, one per loaded sheet, by index.
    if (!book->data_->Load(path, error)) return nullptr;
    book->AddSheets();
    return book;
}

std::unique_ptr<Workbook> Workbook::FromBytes(const std::vector<std::uint8_t>& bytes,
                                              const std::filesystem::path& name,
                                              std::string* error) {
    std::unique_ptr<Workbook> book(new Workbook());
    if (!book->data_->Load(bytes, name, error)) return nullptr;
    book->AddSheets();
    return book;
}

void Workbook::AddSheets() {
    for (std::size_t i = 0; i < data_->sheets.size(); ++i)
        sheets_.push_back(std::unique_ptr<Sheet>(new Sheet(*data_, i)));
}

int Workbook::SheetCount() const { return static_cast<int>(sheets_.size()); }

Sheet* Workbook::SheetAt(int index) {
    if (index < 0 || index >= SheetCount()) return nullptr;
    return sheets_[static_cast<std::size_t>(index)].get();
}

Sheet* Workbook::FindSheet(std::string_view utf8_name) {
    // Names are compared case-folded, and the first match is returned.
    const std::u16string wanted = detail::FoldCase(detail::Utf8ToUtf16(utf8_name));
    for (std::size_t i = 0; i < sheets_.size(); ++i)
        if (detail::FoldCase(data_->sheets[i].name) == wanted) return sheets_[i].get();
    return nullptr;
}

Sheet* Workbook::AddSheetCopy(int index, std::string_view utf8_name, std::string* error) {
    const std::u16string name = detail::Utf8ToUtf16(utf8_name);
    if (index < 0 || index >= SheetCount() ||
        !data_->sheets[static_cast<std::size_t>(index)].worksheet) {
        detail::Fail(error, {"В книге нет листа с ячейками для копии"});
        return nullptr;
    }
    // The length counts UTF-16 units. FindSheet rejects a name already present under any case
    // folded by FoldCase.
    if (name.empty() || name.size() > detail::kMaxSheetName || FindSheet(utf8_name)) {
        detail::Fail(error, {"Лист «", utf8_name,
                             "» нельзя добавить: имя пустое, длиннее 31 "
                             "знака или уже занято"});
        return nullptr;
    }
    if (!data_->AddCopy(static_cast<std::size_t>(index), name, error)) return nullptr;
    // The new Sheet refers to the entry AddCopy appended last.
    sheets_.push_back(std::unique_ptr<Sheet>(new Sheet(*data_, data_->sheets.size() - 1)));
    return sheets_.back().get();
}

bool Workbook::Save(const std::filesystem::path& path, std::string* error) const {
    return data_->Save(path, error);
}

}  // namespace xls
