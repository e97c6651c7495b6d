/*
 * Binds each record class's members to named, typed columns and builds on that binding: table
 * descriptions for the model, filling a record from result-table rows, and the text form each
 * value takes on the wire. Fields() returns pointers into the record itself, so a field list is
 * usable only while that record lives. TSQLModel keeps one prototype per table, describes it once,
 * and creates empty records from it by table index.
 */
#include "orm/model.h"

#include <charconv>

#include "orm/protocol.h"
#include "orm/result_table.h"

namespace orm {
namespace {

// These helpers pair each FieldKind with the matching pointer type in the variant. FieldText and
// SetFieldText rely on that pairing, because std::get with another type throws.
Field Text(std::string_view name, std::string& value, size_t maxChars) {
    return {name, &value, FieldKind::Text, maxChars};
}
Field Int(std::string_view name, int32_t& value) { return {name, &value, FieldKind::Integer, 0}; }
Field Date(std::string_view name, TDateTime& value) {
    return {name, &value, FieldKind::DateTime, 0};
}

// Lengths of text columns, in characters. The card takes names and address parts of up to
// 28 characters and the SNILS as its 14-character mask; the margins leave room for what
// other clients and earlier registers hold, far below what would let one write fill the
// disk through the audit trail.
constexpr size_t kNameChars = 100, kAddressChars = 200, kHouseChars = 50, kSnilsChars = 20,
                 kCodeChars = 20, kShortChars = 10, kLongChars = 500, kDescriptionChars = 1000,
                 kSettingChars = 4096;

}  // namespace

int TableDef::FindColumn(std::string_view column) const {
    for (size_t i = 0; i < columns.size(); ++i) {
        if (EqualsNoCase(columns[i].name, column)) return static_cast<int>(i);
    }
    return -1;
}

TSQLRecord::~TSQLRecord() = default;

TableDef TSQLRecord::Describe() {
    TableDef def{std::string(TableName()), {}};
    for (const Field& f : Fields())
        def.columns.push_back({std::string(f.name), f.kind, f.maxChars});
    return def;
}

// Linear search that returns the first case-insensitive match. The pointer points into the
// caller's vector, so that vector must outlive its use.
Field* TSQLRecord::FindField(std::vector<Field>& fields, std::string_view name) const {
    for (Field& f : fields) {
        if (EqualsNoCase(f.name, name)) return &f;
    }
    return nullptr;
}

void TSQLRecord::FillPrepare(std::unique_ptr<TSQLTable> table) {
    fillTable_ = std::move(table);
    fillRow_ = 0;
}

// fillRow_ counts the rows already read and is raised before reading, so the first call reads row
// 1 and skips the names in row 0. With three data rows, the fourth call returns false. Without a
// prepared table it returns false at once.
bool TSQLRecord::FillOne() {
    if (!fillTable_ || fillRow_ >= fillTable_->RowCount()) return false;
    ++fillRow_;
    FillRow(*fillTable_, fillRow_);
    return true;
}

// Cells are matched by the names in row 0, not by position, so a table may carry fewer columns or
// another order; unknown names are skipped. Fields() is fetched once for the whole row.
void TSQLRecord::FillRow(const TSQLTable& table, int row) {
    std::vector<Field> fields = Fields();
    for (int col = 0; col < table.FieldCount(); ++col) {
        const std::string& name = table.Get(0, col);
        const std::string& text = table.Get(row, col);
        if (EqualsNoCase(name, "ID") || EqualsNoCase(name, "RowID")) {
            int64_t id = 0;
            // from_chars takes the leading digits, so "12x" gives 12, while text without leading
            // digits leaves ID at 0.
            std::from_chars(text.data(), text.data() + text.size(), id);
            ID = id;
        } else if (const Field* f = FindField(fields, name)) {
            SetFieldText(*f, text);
        }
    }
}

// Only the counter goes back to 0. The table stays, so the next FillOne reads row 1 again.
void TSQLRecord::FillRewind() { fillRow_ = 0; }

void TSQLRecord::FillClose() {
    fillTable_.reset();
    fillRow_ = 0;
}

std::string FieldText(const Field& field) {
    switch (field.kind) {
        case FieldKind::Integer:
            return std::to_string(*std::get<int32_t*>(field.value));
        case FieldKind::DateTime:
            return DateTimeToIso(*std::get<TDateTime*>(field.value));
        case FieldKind::Text:
        case FieldKind::Blob:
            break;
    }
    // Text and Blob share the string pointer and are returned unchanged.
    return *std::get<std::string*>(field.value);
}

void SetFieldText(const Field& field, std::string_view text) {
    switch (field.kind) {
        case FieldKind::Integer: {
            int32_t value = 0;
            // from_chars leaves value untouched on failure, so "abc" or a number beyond int32
            // range stores 0, while "42abc" stores 42.
            std::from_chars(text.data(), text.data() + text.size(), value);
            *std::get<int32_t*>(field.value) = value;
            return;
        }
        case FieldKind::DateTime:
            *std::get<TDateTime*>(field.value) = IsoToDateTime(text);
            return;
        case FieldKind::Text:
        case FieldKind::Blob:
            *std::get<std::string*>(field.value) = std::string(text);
            return;
    }
}

// Data is the only Blob column in the model, so it is the one column RecordToJson leaves out.
std::vector<Field> TSQLAuthUser::Fields() {
    return {Text("LogonName", LogonName, kNameChars),
            Text("DisplayName", DisplayName, kAddressChars),
            Text("PasswordHashHexa", PasswordHashHexa, kNameChars),
            Int("GroupRights", GroupRights),
            {"Data", &Data, FieldKind::Blob, 0}};
}

std::vector<Field> TSQLAuthGroup::Fields() {
    return {Text("Ident", Ident, kNameChars), Int("SessionTimeout", SessionTimeout),
            Text("AccessRights", AccessRights, kSettingChars)};
}

std::vector<Field> TSQLPerson::Fields() {
    return {Text("SS", SS, kSnilsChars),
            Text("Fam", Fam, kNameChars),
            Text("Im", Im, kNameChars),
            Text("Ot", Ot, kNameChars),
            Text("Sex", Sex, kShortChars),
            Date("Dr", Dr),
            Text("Region", Region, kAddressChars),
            Text("Locality", Locality, kAddressChars),
            Text("Street", Street, kAddressChars),
            Text("House", House, kHouseChars),
            Text("Flat", Flat, kHouseChars)};
}

// Starts from the person's columns so they keep their positions at the front, and the patient's
// columns follow in this order.
std::vector<Field> TSQLPatients::Fields() {
    std::vector<Field> fields = TSQLPerson::Fields();
    fields.insert(fields.end(), {Int("MO", MO), Int("Uchet", Uchet), Int("Reason", Reason),
                                 Int("DS", DS), Date("Last_visit", Last_visit),
                                 Date("Last_stac", Last_stac), Date("Uchet_vzat", Uchet_vzat),
                                 Date("Uchet_snat", Uchet_snat), Date("Input", Input)});
    return fields;
}

std::vector<Field> TSQLMO::Fields() {
    return {Text("Name", Name, kAddressChars), Text("FullName", FullName, kLongChars),
            Text("Address", Address, kLongChars), Text("Region", Region, kAddressChars),
            Text("Login", Login, kNameChars)};
}

std::vector<Field> TSQLUchet::Fields() {
    return {Text("Name", Name, kAddressChars), Text("Abbr", Abbr, kCodeChars)};
}
std::vector<Field> TSQLReason::Fields() { return {Text("Name", Name, kAddressChars)}; }
std::vector<Field> TSQLDiagnose::Fields() {
    return {Text("Code", Code, kCodeChars), Text("Desc", Desc, kDescriptionChars)};
}
std::vector<Field> TSQLOptions::Fields() {
    return {Text("Name", Name, kNameChars), Text("Value", Value, kSettingChars)};
}

// Gives each concrete table class a CreateEmpty that returns a fresh default record of its own
// type. TSQLPerson gets none and has no TableName, so it stays abstract.
#define VELORUM_CREATE_EMPTY(Class) \
    std::unique_ptr<TSQLRecord> Class::CreateEmpty() const { return std::make_unique<Class>(); }
VELORUM_CREATE_EMPTY(TSQLAuthUser)
VELORUM_CREATE_EMPTY(TSQLAuthGroup)
VELORUM_CREATE_EMPTY(TSQLPatients)
VELORUM_CREATE_EMPTY(TSQLMO)
VELORUM_CREATE_EMPTY(TSQLUchet)
VELORUM_CREATE_EMPTY(TSQLReason)
VELORUM_CREATE_EMPTY(TSQLDiagnose)
VELORUM_CREATE_EMPTY(TSQLOptions)
#undef VELORUM_CREATE_EMPTY

TSQLModel::TSQLModel(std::string root, std::vector<std::unique_ptr<TSQLRecord>> prototypes)
    : root_(std::move(root)), prototypes_(std::move(prototypes)) {
    // tables_[i] describes prototypes_[i]. TableIndex searches tables_, and NewRecord uses the
    // same index into prototypes_, so the two vectors must stay in step.
    for (auto& prototype : prototypes_) tables_.push_back(prototype->Describe());
}

int TSQLModel::TableIndex(std::string_view name) const {
    for (size_t i = 0; i < tables_.size(); ++i) {
        if (EqualsNoCase(tables_[i].name, name)) return static_cast<int>(i);
    }
    return -1;
}

const TableDef* TSQLModel::FindTable(std::string_view name) const {
    const int index = TableIndex(name);
    return index < 0 ? nullptr : &tables_[static_cast<size_t>(index)];
}

// Returns null for an unknown table; otherwise a new empty record of the prototype's class, e.g.
// "patients" gives a TSQLPatients with ID 0.
std::unique_ptr<TSQLRecord> TSQLModel::NewRecord(std::string_view table) const {
    const int index = TableIndex(table);
    return index < 0 ? nullptr : prototypes_[static_cast<size_t>(index)]->CreateEmpty();
}

// The push order fixes each table's index, from AuthUser at 0 to Options at 7; Patients, for
// example, is 6.
std::unique_ptr<TSQLModel> CreateModel() {
    std::vector<std::unique_ptr<TSQLRecord>> tables;
    tables.push_back(std::make_unique<TSQLAuthUser>());
    tables.push_back(std::make_unique<TSQLAuthGroup>());
    tables.push_back(std::make_unique<TSQLMO>());
    tables.push_back(std::make_unique<TSQLDiagnose>());
    tables.push_back(std::make_unique<TSQLReason>());
    tables.push_back(std::make_unique<TSQLUchet>());
    tables.push_back(std::make_unique<TSQLPatients>());
    tables.push_back(std::make_unique<TSQLOptions>());
    return std::make_unique<TSQLModel>(std::string(kModelRoot), std::move(tables));
}

}  // namespace orm
