/*
 * Parses a server answer in JSON into a TSQLTable and lets callers look up, reorder and
 * concatenate its rows. A SAX handler streams either layout, an array of row objects or a wrapper
 * object with fieldCount, values and rowCount, into one flat row-major vector of strings with the
 * column names first. ParseTable then checks the counts and wraps that vector in a table. Every
 * stored cell is charged against an optional byte budget during the parse, so an oversized answer
 * stops the parse instead of filling memory.
 */
#include "orm/result_table.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <limits>

#include "orm/protocol.h"

namespace orm {
namespace {

// Streams either layout straight into the flat cell vector (header row first), one string
// per value. The stream gives the position of the parse so that the vector can be sized
// from the first row once.
template <typename Stream>
class TableHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TableHandler<Stream>> {
public:
    // totalBytes is the whole answer's length and is used only to estimate how many rows follow
    // the first; a null budget means no cap.
    TableHandler(Stream& stream, size_t totalBytes, TSQLTable::Budget* budget)
        : stream_(stream), totalBytes_(totalBytes), budget_(budget) {}

    TSQLTable::Cells cells;  // header row first
    size_t fieldCount = 0;
    // Stay -1 while the wrapper lacks fieldCount or rowCount; a missing fieldCount makes
    // ParseTable reject the answer, and a missing rowCount skips its check.
    long declaredFields = -1;
    long declaredRows = -1;
    // Set by a root array: true for the array-of-objects layout, false for the wrapper object.
    bool expanded = false;

    // Only two arrays are accepted: the root, which marks the expanded layout, or the array
    // directly under the wrapper's "values" key; any other array fails the parse.
    bool StartArray() {
        if (depth_ == 0)
            expanded = true;
        else if (expanded || depth_ != 1 || !EqualsNoCase(key_, "values"))
            return false;
        ++depth_;
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        --depth_;
        return true;
    }
    // Objects are allowed only as rows directly in the root array, or as the root wrapper itself;
    // column_ restarts so that each row's keys are checked from the first column.
    bool StartObject() {
        if (depth_ != (expanded ? 1 : 0)) return false;
        ++depth_;
        column_ = 0;
        return true;
    }
    // In the expanded layout every row after the first must have exactly as many members as the
    // header, so a row that drops or adds a column fails.
    bool EndObject(rapidjson::SizeType members) {
        --depth_;
        if (!expanded) return true;
        if (rows_ == 0) return EndFirstRow();
        ++rows_;
        return static_cast<size_t>(members) == fieldCount;
    }
    // Wrapper keys are remembered for the value that follows; first-row keys become column names
    // and are charged to the budget; later rows store no keys but must name the same column at the
    // same position.
    bool Key(const char* str, rapidjson::SizeType length, bool) {
        const std::string_view key(str, length);
        if (!expanded) {
            key_ = key;
        } else if (rows_ == 0) {
            if (!Spend(CellBytes(key.size()))) return false;
            firstRow_.emplace_back(key);
        } else if (column_ >= fieldCount || !SameName(cells[column_], key)) {
            return false;
        }
        return true;
    }
    bool Null() { return Value({}); }
    bool Bool(bool b) { return Value(b ? "1" : "0"); }
    // Numbers arrive as their source text; wrapper members are read with strtol, so "3.0" counts
    // as 3, while cell numbers keep their exact text.
    bool RawNumber(const char* str, rapidjson::SizeType length, bool) {
        if (!expanded && depth_ == 1) {
            const long value = std::strtol(std::string(str, length).c_str(), nullptr, 10);
            if (EqualsNoCase(key_, "fieldCount"))
                declaredFields = value;
            else if (EqualsNoCase(key_, "rowCount"))
                declaredRows = value;
            return true;
        }
        return Value(std::string_view(str, length));
    }
    // Text members of the wrapper are skipped.
    bool String(const char* str, rapidjson::SizeType length, bool) {
        if (!expanded && depth_ == 1) return true;  // unknown members of the wrapper
        return Value(std::string_view(str, length));
    }

private:
    // Every row repeats the names of the first, normally in the same letter case.
    static bool SameName(std::string_view name, std::string_view key) {
        return name == key || EqualsNoCase(name, key);
    }

    // Cells exist only at depth 2, inside a row object or the values array, so a scalar anywhere
    // else fails the parse; Null stores the empty text.
    bool Value(std::string_view text) {
        if (depth_ != 2 || !Spend(CellBytes(text.size()))) return false;
        if (!expanded) {
            cells.emplace_back(text);
        } else if (rows_ == 0) {
            firstRow_.emplace_back(text);  // after its key: names and values alternate
        } else {
            ++column_;
            cells.emplace_back(text);
        }
        return true;
    }

    // The first object gives the column names; its size tells how many rows will follow.
    bool EndFirstRow() {
        // Each column contributes a name and a value, so {"a":1,"b":2} gives four entries and two
        // fields.
        fieldCount = firstRow_.size() / 2;
        if (firstRow_.size() % 2 != 0) return false;
        // Rows vary in length, so the estimate gets a generous margin: capacity that is
        // never written costs no memory pages, a reallocation copies the whole table.
        const size_t rowBytes = std::max<size_t>(stream_.Tell(), 1);
        // Tell() is the count of bytes read through the first row. Example: a 10000-byte answer
        // whose first row ends at byte 100 estimates 10000/100*3/2+2 = 152 rows and reserves 152
        // cells per field; with a budget, the reservation is capped at what the budget could pay
        // for plus the header.
        cells.reserve(std::min(fieldCount * (totalBytes_ / rowBytes * 3 / 2 + 2),
                               MaxBytes() / sizeof(std::string) + fieldCount));
        // Names go first as the header row, then the first row's values become row 1.
        for (size_t i = 0; i < firstRow_.size(); i += 2) cells.push_back(std::move(firstRow_[i]));
        for (size_t i = 1; i < firstRow_.size(); i += 2) cells.push_back(std::move(firstRow_[i]));
        firstRow_.clear();
        rows_ = 1;
        return true;
    }

    // What a cell takes: its string, and the heap block of a text too long to fit inside it.
    static size_t CellBytes(size_t length) {
        // Models a string with room for 15 characters inline and a heap block with 8 bytes of
        // overhead, rounded up to 16. Example: 20 characters need (20+1+8+15)/16*16 = 32 extra
        // bytes; 15 characters need none.
        constexpr size_t kInline = 15, kBlockOverhead = 8, kAlignment = 16;
        const size_t block = length <= kInline ? 0
                                               : (length + 1 + kBlockOverhead + kAlignment - 1) /
                                                     kAlignment * kAlignment;
        return sizeof(std::string) + block;
    }
    size_t MaxBytes() const {
        return budget_ ? budget_->maxBytes : std::numeric_limits<size_t>::max();
    }
    // Keeps one running total across all cells; once it passes the cap it flags the budget and
    // returns false, which aborts the whole parse.
    bool Spend(size_t bytes) {
        spent_ += bytes;
        if (spent_ <= MaxBytes()) return true;
        budget_->exceeded = true;
        return false;
    }

    Stream& stream_;
    size_t totalBytes_;
    TSQLTable::Budget* budget_;
    size_t spent_ = 0;
    std::vector<std::string> firstRow_;  // name, value, name, value…
    int depth_ = 0;
    size_t column_ = 0;
    size_t rows_ = 0;
    std::string key_;
};

// Runs the handler, then checks the wrapper layout's counts; returns nullptr on a parse error, a
// budget overrun or counts that do not fit.
template <unsigned kExtraFlags, typename Stream>
std::unique_ptr<TSQLTable> ParseTable(Stream& stream, size_t totalBytes,
                                      TSQLTable::Budget* budget) {
    TableHandler<Stream> handler(stream, totalBytes, budget);
    rapidjson::Reader reader;
    // Numbers as strings keeps each cell's text as sent; stopping when done ignores anything after
    // the root value.
    constexpr unsigned kFlags =
        kExtraFlags | rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseStopWhenDoneFlag;
    if (reader.Parse<kFlags>(stream, handler).IsError()) return nullptr;
    size_t fields = handler.fieldCount;
    if (!handler.expanded) {
        const long declared = handler.declaredFields;
        // The values array holds the names and then the rows, so fieldCount must be set and the
        // values must fill whole rows of that width. Example: fieldCount 3 with 9 values makes a
        // header and two rows; 8 values fail.
        if (declared < 0 || static_cast<size_t>(declared) > handler.cells.size() ||
            (declared == 0 && !handler.cells.empty()) ||
            (declared > 0 && handler.cells.size() % static_cast<size_t>(declared) != 0)) {
            return nullptr;
        }
        fields = static_cast<size_t>(declared);
    }
    auto table = std::make_unique<TSQLTable>(fields, std::move(handler.cells));
    // A declared rowCount must equal the rows derived from the values, not counting the header.
    if (!handler.expanded && handler.declaredRows >= 0 &&
        handler.declaredRows != table->RowCount()) {
        return nullptr;
    }
    return table;
}

}  // namespace

TSQLTable::TSQLTable(std::vector<std::string> names, std::vector<std::string> cells)
    : fieldCount_(static_cast<int>(names.size())) {
    cells_.reserve(names.size() + cells.size());
    cells_.insert(cells_.end(), std::make_move_iterator(names.begin()),
                  std::make_move_iterator(names.end()));
    cells_.insert(cells_.end(), std::make_move_iterator(cells.begin()),
                  std::make_move_iterator(cells.end()));
    // Counts only full rows; the names are passed separately here, so every entry of cells is
    // data.
    rowCount_ = fieldCount_ == 0 ? 0 : static_cast<int>(cells.size()) / fieldCount_;
}

TSQLTable::TSQLTable(size_t fieldCount, Cells cellsWithHeader)
    : fieldCount_(static_cast<int>(fieldCount)), cells_(std::move(cellsWithHeader)) {
    // The header is part of cellsWithHeader, hence the minus one; a table with no fields has no
    // rows.
    rowCount_ = fieldCount_ == 0 ? 0 : static_cast<int>(cells_.size() / fieldCount) - 1;
}

std::unique_ptr<TSQLTable> TSQLTable::FromJson(std::string_view json, Budget* budget) {
    rapidjson::MemoryStream stream(json.data(), json.size());
    return ParseTable<0>(stream, json.size(), budget);
}

std::unique_ptr<TSQLTable> TSQLTable::FromJsonInPlace(char* json, size_t length, Budget* budget) {
    // The stream stops at the NUL after the text and writes the parsed strings into the buffer
    // itself; length only feeds the row estimate.
    rapidjson::InsituStringStream stream(json);
    return ParseTable<rapidjson::kParseInsituFlag>(stream, length, budget);
}

// The first match in the header row wins.
int TSQLTable::FieldIndex(std::string_view name) const {
    for (int i = 0; i < fieldCount_; ++i) {
        if (EqualsNoCase(cells_[static_cast<size_t>(i)], name)) return i;
    }
    return -1;
}

// rowCount_ is left as it is, so order must name every row from 1 to RowCount() exactly once; the
// header is row 0 and is kept in front.
void TSQLTable::Reorder(const std::vector<int>& order) {
    Cells sorted;
    sorted.reserve(cells_.size());
    const size_t width = static_cast<size_t>(fieldCount_);
    for (size_t i = 0; i < width; ++i) sorted.push_back(std::move(cells_[i]));
    for (int row : order) {
        for (size_t i = 0; i < width; ++i) {
            sorted.push_back(std::move(cells_[static_cast<size_t>(row) * width + i]));
        }
    }
    cells_ = std::move(sorted);
}

bool TSQLTable::Append(TSQLTable&& more) {
    // A table without rows is accepted whatever its header, and both tables stay unchanged.
    if (more.rowCount_ == 0) return true;  // an empty answer may name no columns
    const auto header = cells_.begin() + fieldCount_;
    const auto moreHeader = more.cells_.begin() + more.fieldCount_;
    // Headers must match exactly, letter case included, so a table with no columns cannot take
    // rows from one that has them.
    if (more.fieldCount_ != fieldCount_ || !std::equal(cells_.begin(), header, more.cells_.begin()))
        return false;
    cells_.insert(cells_.end(), std::make_move_iterator(moreHeader),
                  std::make_move_iterator(more.cells_.end()));
    rowCount_ += more.rowCount_;
    // more keeps its header but loses its data rows, which keeps it consistent with a row count of
    // zero.
    more.cells_.erase(moreHeader, more.cells_.end());
    more.rowCount_ = 0;
    return true;
}

}  // namespace orm
