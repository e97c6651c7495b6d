// Result tables as a server sends them, read both ways the client can: from a view and in
// place. Both must agree, a budget may only stop a read (and say so), and whatever they accept
// must read into a record.
#include "orm/result_table.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <string_view>

#include "orm/model.h"

namespace {

// RapidJSON's SSE2 scan, used only in place, lets the control characters 0x1A-0x1F through
// inside strings, where the copying reader refuses them: the cell just keeps the byte.
bool HasLaxControlCharacter(std::string_view json) {
    return std::any_of(json.begin(), json.end(), [](char c) { return c >= 0x1A && c <= 0x1F; });
}

bool SameTables(const orm::TSQLTable& a, const orm::TSQLTable& b) {
    if (a.FieldCount() != b.FieldCount() || a.RowCount() != b.RowCount()) return false;
    for (int row = 0; row <= a.RowCount(); ++row) {
        for (int field = 0; field < a.FieldCount(); ++field) {
            if (a.Get(row, field) != b.Get(row, field)) return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view json(reinterpret_cast<const char*>(data), size);
    auto table = orm::TSQLTable::FromJson(json);
    // NUL-terminated like the client's answer buffer. RapidJSON's SSE2 scan reads the aligned
    // 16 bytes around the end, which never crosses a page but may pass the allocation: the
    // slack keeps AddressSanitizer from reporting that read.
    std::string buffer;
    buffer.reserve(size + 16);
    buffer.assign(json);
    const auto inPlace = orm::TSQLTable::FromJsonInPlace(buffer.data(), buffer.size());
    const bool agree =
        table ? inPlace && SameTables(*table, *inPlace) : !inPlace || HasLaxControlCharacter(json);
    if (!agree) __builtin_trap();
    // A budget of a few times the text: the same table, or none and the budget spent.
    orm::TSQLTable::Budget budget{size * 8};
    const auto budgeted = orm::TSQLTable::FromJson(json, &budget);
    if (budgeted ? !table || !SameTables(*table, *budgeted) : table && !budget.exceeded)
        __builtin_trap();
    if (!table) return 0;

    std::vector<int> reversed(static_cast<size_t>(table->RowCount()));
    std::iota(reversed.rbegin(), reversed.rend(), 1);
    table->Reorder(reversed);
    table->FieldIndex("ID");
    orm::TSQLPatients patient;
    patient.FillPrepare(std::move(table));
    while (patient.FillOne()) {
    }
    return 0;
}
