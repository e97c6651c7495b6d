#include "orm/result_table.h"

#include <cstdlib>

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include "orm/protocol.h"

namespace orm {
namespace {

// Streams either layout straight into the flat cell vector, one string per value.
class TableHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TableHandler> {
public:
    std::vector<std::string> names;
    std::vector<std::string> cells;
    long declaredFields = -1;
    long declaredRows = -1;
    bool expanded = false;

    bool StartArray() {
        if (depth_ == 0) expanded = true;
        else if (expanded || depth_ != 1 || !EqualsNoCase(key_, "values")) return false;
        ++depth_;
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        --depth_;
        return true;
    }
    bool StartObject() {
        if (expanded && depth_ != 1) return false;
        if (!expanded && depth_ != 0) return false;
        ++depth_;
        column_ = 0;
        return true;
    }
    bool EndObject(rapidjson::SizeType members) {
        --depth_;
        if (expanded) {
            if (rows_ == 0) firstRowDone_ = true;
            if (static_cast<size_t>(members) != names.size()) return false;
            ++rows_;
        }
        return true;
    }
    bool Key(const char* str, rapidjson::SizeType length, bool) {
        key_.assign(str, length);
        if (expanded) {
            if (!firstRowDone_) names.push_back(key_);
            else if (column_ >= names.size() || !EqualsNoCase(names[column_], key_)) return false;
        }
        return true;
    }
    bool Null() { return Value({}); }
    bool Bool(bool b) { return Value(b ? "1" : "0"); }
    bool RawNumber(const char* str, rapidjson::SizeType length, bool) {
        if (!expanded && depth_ == 1) {
            const long value = std::strtol(std::string(str, length).c_str(), nullptr, 10);
            if (EqualsNoCase(key_, "fieldCount")) declaredFields = value;
            else if (EqualsNoCase(key_, "rowCount")) declaredRows = value;
            return true;
        }
        return Value(std::string_view(str, length));
    }
    bool String(const char* str, rapidjson::SizeType length, bool) {
        if (!expanded && depth_ == 1) return true;  // unknown members of the wrapper
        return Value(std::string_view(str, length));
    }

private:
    bool Value(std::string_view text) {
        if (expanded) {
            if (depth_ != 2) return false;
            ++column_;
            cells.emplace_back(text);
            return true;
        }
        if (depth_ != 2) return false;
        cells.emplace_back(text);
        return true;
    }

    int depth_ = 0;
    size_t column_ = 0;
    size_t rows_ = 0;
    bool firstRowDone_ = false;
    std::string key_;
};

}  // namespace

TSQLTable::TSQLTable(std::vector<std::string> names, std::vector<std::string> cells)
    : fieldCount_(static_cast<int>(names.size())) {
    cells_ = std::move(names);
    cells_.insert(cells_.end(), std::make_move_iterator(cells.begin()),
                  std::make_move_iterator(cells.end()));
    rowCount_ = fieldCount_ == 0 ? 0 : static_cast<int>(cells.size()) / fieldCount_;
}

std::unique_ptr<TSQLTable> TSQLTable::FromJson(std::string_view json) {
    TableHandler handler;
    rapidjson::Reader reader;
    rapidjson::MemoryStream stream(json.data(), json.size());
    constexpr unsigned kFlags = rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseStopWhenDoneFlag;
    if (reader.Parse<kFlags>(stream, handler).IsError()) return nullptr;
    if (handler.expanded) {
        return std::make_unique<TSQLTable>(std::move(handler.names), std::move(handler.cells));
    }
    const long fields = handler.declaredFields;
    if (fields < 0 || static_cast<size_t>(fields) > handler.cells.size() ||
        (fields == 0 && !handler.cells.empty()) ||
        (fields > 0 && handler.cells.size() % static_cast<size_t>(fields) != 0)) {
        return nullptr;
    }
    std::vector<std::string> names(std::make_move_iterator(handler.cells.begin()),
                                   std::make_move_iterator(handler.cells.begin() + fields));
    handler.cells.erase(handler.cells.begin(), handler.cells.begin() + fields);
    auto table = std::make_unique<TSQLTable>(std::move(names), std::move(handler.cells));
    if (handler.declaredRows >= 0 && handler.declaredRows != table->RowCount()) return nullptr;
    return table;
}

int TSQLTable::FieldIndex(std::string_view name) const {
    for (int i = 0; i < fieldCount_; ++i) {
        if (EqualsNoCase(cells_[static_cast<size_t>(i)], name)) return i;
    }
    return -1;
}

void TSQLTable::Reorder(const std::vector<int>& order) {
    std::vector<std::string> sorted;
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

}  // namespace orm
