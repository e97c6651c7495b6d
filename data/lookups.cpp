#include "data/lookups.h"

#include <charconv>

#include "data/connection.h"

namespace data {

std::shared_ptr<orm::TSQLTable> PatientsTable;

namespace {

std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

// The text of column `id` in row `row` of PatientsTable; empty when there is no such cell.
std::string PatientRowId(int row) {
    if (!PatientsTable) return {};
    const int column = PatientsTable->FieldIndex("id");
    if (column < 0 || row < 1 || row > PatientsTable->RowCount()) return {};
    return PatientsTable->Get(row, column);
}

bool ParseId(const std::string& text, int64_t& id) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, id);
    return !text.empty() && error == std::errc() && stop == end;
}

// Writes `column` of the row of Record's table whose id is `id` into `out`, when it exists.
template <class Record>
void LookUp(int32_t id, std::string Record::*column, QString& out) {
    Record record;
    if (Client && Client->Retrieve("id = ?", orm::BoundValue(int64_t{id}), record) &&
        record.ID != 0) {
        out = QString::fromStdString(record.*column);
    }
}

}  // namespace

void FillDistinctList(std::unique_ptr<orm::TSQLRecord> record, QStringList& list,
                      const QString& field, bool distinct) {
    list.clear();
    if (!record) return;
    std::vector<orm::Field> fields = record->Fields();
    const orm::Field* column = record->FindField(fields, Utf8(field));
    // Only a column of the record may reach the select list.
    if (!Client || !column) return;
    if (distinct) {
        const std::string name(column->name);
        std::unique_ptr<orm::TSQLTable> table =
            Client->List(record->TableName(), "distinct trim(" + name + ") as " + name);
        if (!table) return;
        record->FillPrepare(std::move(table));
    } else if (!Client->FillPrepare(*record)) {
        return;
    }
    while (record->FillOne()) list.append(QString::fromStdString(orm::FieldText(*column)));
}

std::unique_ptr<orm::TSQLPatients> GetCurrentPatient(int row) {
    int64_t id = 0;
    if (!ParseId(PatientRowId(row), id)) return nullptr;
    auto patient = std::make_unique<orm::TSQLPatients>();
    if (!Client || !Client->Retrieve(id, *patient)) patient->ID = 0;
    return patient;
}

void GetMOName(const orm::TSQLPatients& patient, QString& out) {
    LookUp(patient.MO, &orm::TSQLMO::Name, out);
}

void GetUchetName(const orm::TSQLPatients& patient, QString& out) {
    LookUp(patient.Uchet, &orm::TSQLUchet::Name, out);
}

void GetDiagnoseCode(const orm::TSQLPatients& patient, QString& out) {
    LookUp(patient.DS, &orm::TSQLDiagnose::Code, out);
}

void GetReasonName(const orm::TSQLPatients& patient, QString& out) {
    LookUp(patient.Reason, &orm::TSQLReason::Name, out);
}

}  // namespace data
