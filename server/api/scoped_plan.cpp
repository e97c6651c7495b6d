#include "server/api/scoped_plan.h"

#include <algorithm>
#include <chrono>
#include <initializer_list>

#include "orm/protocol.h"

namespace server {
namespace {

// sqlite3_test_control(SQLITE_TESTCTRL_OPTIMIZATIONS) takes the optimizations to turn off;
// their bits are SQLite's own (sqliteInt.h).
constexpr int kStat4 = 0x00000800;
constexpr int kSkipScan = 0x00004000;
constexpr int kPropagateConst = 0x00008000;
constexpr int kBloomFilter = 0x00080000;
constexpr int kBloomPulldown = 0x00100000;

constexpr std::chrono::seconds kSchemaCheckInterval{1};

// OPFLAG_P2ISREG of OP_OpenRead: the root page comes from a register, unknown until run.
constexpr int kRootPageInRegister = 0x10;

bool IsOneOf(std::string_view opcode, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), opcode) != names.end();
}

// The opcodes whose P1 names a cursor (SQLite 3.40's vdbe.c); P1 of the others is a
// register or a number.
bool TakesCursor(std::string_view opcode) {
    return IsOneOf(opcode,
                   {"OpenRead",      "ReopenIdx",  "OpenWrite",    "OpenDup",       "OpenEphemeral",
                    "OpenAutoindex", "SorterOpen", "SequenceTest", "OpenPseudo",    "Close",
                    "ColumnsUsed",   "SeekLT",     "SeekLE",       "SeekGE",        "SeekGT",
                    "SeekHit",       "IfNotOpen",  "IfNoHope",     "NoConflict",    "NotFound",
                    "Found",         "SeekRowid",  "NotExists",    "Sequence",      "NewRowid",
                    "Insert",        "RowCell",    "Delete",       "SorterCompare", "SorterData",
                    "RowData",       "Rowid",      "NullRow",      "SeekEnd",       "Last",
                    "IfSmaller",     "SorterSort", "Sort",         "Rewind",        "Next",
                    "Prev",          "SorterNext", "SorterInsert", "IdxInsert",     "IdxDelete",
                    "DeferredSeek",  "IdxRowid",   "FinishSeek",   "IdxLE",         "IdxGT",
                    "IdxLT",         "IdxGE",      "ResetSorter",  "Column",        "Offset",
                    "Count",         "CursorHint", "CursorLock",   "CursorUnlock",  "IfNullRow"});
}

// What a cursor of an MO-led index may do: be sought (its key starts with the scope's MO,
// the only term on that column), step within the range sought and be read.
bool IndexMay(std::string_view opcode) {
    return IsOneOf(opcode,
                   {"OpenRead",     "ReopenIdx", "Close",     "ColumnsUsed", "SeekLT", "SeekLE",
                    "SeekGE",       "SeekGT",    "SeekHit",   "IfNoHope",    "IdxLE",  "IdxGT",
                    "IdxLT",        "IdxGE",     "Next",      "Prev",        "Column", "IdxRowid",
                    "DeferredSeek", "NullRow",   "IfNullRow", "CursorHint"});
}

// What the table's cursor may do: be read where an index entry placed it (DeferredSeek,
// whose P3 it is).
bool TableMay(std::string_view opcode) {
    return IsOneOf(opcode, {"OpenRead", "Close", "ColumnsUsed", "Column", "Rowid", "NullRow",
                            "IfNullRow", "FinishSeek", "CursorHint", "Offset"});
}

// The text of a value in a verdict's key; its type in front keeps 1 and '1' apart.
void AppendKey(std::string& key, const SqlValue& value) {
    key += static_cast<char>('0' + value.index());
    if (const auto* number = std::get_if<int64_t>(&value)) key += std::to_string(*number);
    if (const auto* real = std::get_if<double>(&value)) key += std::to_string(*real);
    if (const auto* text = std::get_if<std::string>(&value)) key += *text;
    if (const auto* blob = std::get_if<Blob>(&value)) key += blob->bytes;
    key += '\0';
}

}  // namespace

void ConfigureScopedPlanner(sqlite3* db) {
    sqlite3_test_control(SQLITE_TESTCTRL_OPTIMIZATIONS, db,
                         kStat4 | kSkipScan | kPropagateConst | kBloomFilter | kBloomPulldown);
    Exec(db, "PRAGMA automatic_index = OFF");
}

bool ScopedPlanCheck::Allows(std::string_view sql, const std::vector<SqlValue>& values) {
    std::string key(sql);
    key += '\0';
    for (const SqlValue& value : values) AppendKey(key, value);
    // Reading the schema's version takes a read transaction, dearer than the rest of a cached
    // verdict: it is looked at on every miss, and on hits once per interval. This server
    // changes no schema while it serves; another writer's change is seen within the interval.
    const auto now = std::chrono::steady_clock::now();
    if (now >= nextSchemaCheck_) {
        nextSchemaCheck_ = now + kSchemaCheckInterval;
        if (SchemaChanged()) verdicts_.clear();
    }
    if (const auto found = verdicts_.find(key); found != verdicts_.end()) return found->second;
    if (SchemaChanged()) verdicts_.clear();
    // The values bound as the run binds them: a LIKE pattern given as a value changes the plan.
    Statement explain(db_, "EXPLAIN " + std::string(sql));
    const int parameters = sqlite3_bind_parameter_count(explain.get());
    for (size_t i = 0; i < values.size() && static_cast<int>(i) < parameters; ++i)
        BindValue(explain.get(), static_cast<int>(i + 1), values[i]);
    const bool verdict = ProgramAllowed(explain);
    Remember(key, verdict);
    return verdict;
}

bool ScopedPlanCheck::SchemaChanged() {
    schemaVersion_.Step();
    const int64_t now = schemaVersion_.Int(0);
    schemaVersion_.Reset();
    if (now == knownVersion_) return false;
    knownVersion_ = now;
    LoadPatientsObjects();
    return true;
}

void ScopedPlanCheck::LoadPatientsObjects() {
    rootPages_.clear();
    Statement objects(db_,
                      "SELECT type, name, rootpage FROM main.sqlite_schema WHERE type IN "
                      "('table', 'index') AND tbl_name = 'Patients' COLLATE NOCASE");
    while (objects.Step()) {
        Object object = Object::Table;
        if (objects.Text(0) == "index") {
            // The pragma statement, not its table-valued function, which would stay in this
            // connection's schema for the client's statements to meet.
            Statement lead(db_, "PRAGMA main.index_xinfo(" + QuotedName(objects.Text(1)) + ")");
            const bool ledByMo = lead.Step() && orm::EqualsNoCase(lead.Text(2), "MO");
            object = ledByMo ? Object::LedByMo : Object::WholeRegisterIndex;
        }
        rootPages_[objects.Int(2)] = object;
    }
}

bool ScopedPlanCheck::ProgramAllowed(Statement& explain) const {
    struct Op {
        std::string opcode;
        int64_t p1, p2, p3, p5;
    };
    std::vector<Op> program;
    while (explain.Step())
        program.push_back(
            {explain.Text(1), explain.Int(2), explain.Int(3), explain.Int(4), explain.Int(6)});
    std::unordered_map<int64_t, Object> cursors;
    for (const Op& op : program) {
        if (!IsOneOf(op.opcode, {"OpenRead", "ReopenIdx", "OpenWrite"}) || op.p3 != 0) continue;
        if (op.p5 & kRootPageInRegister) return false;
        const auto root = rootPages_.find(op.p2);
        if (root == rootPages_.end()) continue;
        if (root->second == Object::WholeRegisterIndex || op.opcode == "OpenWrite") return false;
        cursors[op.p1] = root->second;
    }
    for (const Op& op : program) {
        if (!TakesCursor(op.opcode)) continue;
        const auto cursor = cursors.find(op.p1);
        if (cursor == cursors.end()) continue;
        const bool allowed =
            cursor->second == Object::Table ? TableMay(op.opcode) : IndexMay(op.opcode);
        if (!allowed) return false;
    }
    return true;
}

void ScopedPlanCheck::Remember(const std::string& key, bool verdict) {
    if (key.size() > kMaxCachedBytes) return;
    if (verdicts_.size() >= kMaxCached) verdicts_.clear();
    verdicts_.emplace(key, verdict);
}

}  // namespace server
