/*
 * Reads single values and value lists from the register through the client it is given. The four
 * Get functions share one template that fetches a row by one of the patient's foreign keys and
 * copies a chosen text member. FillDistinctList checks the requested name against the record's own
 * fields before building the select list. It then lets the record take the returned rows and load
 * them one at a time.
 */
#include "data/lookups.h"

namespace data {
namespace {

std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

// Writes `column` of the row of Record's table whose id is `id` into `out`, when it exists.
template <class Record>
void LookUp(orm::RestClient& client, int32_t id, std::string Record::*column, QString& out) {
    Record record;
    // A row counts as found only when Retrieve succeeds and leaves a nonzero ID, so a failed
    // request or a missing row leaves `out` as it was.
    if (client.Retrieve("id = ?", orm::BoundValue(int64_t{id}), record) && record.ID != 0) {
        out = QString::fromStdString(record.*column);
    }
}

orm::Failure NoSuchColumn(const QString& field) {
    return {0, {}, {}, "нет такого столбца: " + Utf8(field)};
}

}  // namespace

orm::Outcome<QStringList> FillDistinctList(orm::RestClient& client,
                                           std::unique_ptr<orm::TSQLRecord> record,
                                           const QString& field, bool distinct) {
    if (!record) return NoSuchColumn(field);
    std::vector<orm::Field> fields = record->Fields();
    const orm::Field* column = record->FindField(fields, Utf8(field));
    // Only a column of the record may reach the select list.
    if (!column) return NoSuchColumn(field);
    // The select list is built from the record's own column name, never from the caller's text.
    const std::string name(column->name);
    auto rows = client.SelectRows(record->TableName(),
                                  distinct ? "distinct trim(" + name + ") as " + name : "");
    if (!rows) return rows.Error();
    // After FillPrepare each FillOne loads the next row into the record's fields, so FieldText on
    // `column` reads the current row's value.
    record->FillPrepare(std::move(rows.Value()));
    QStringList list;
    while (record->FillOne()) list.append(QString::fromStdString(orm::FieldText(*column)));
    return list;
}

void GetMOName(orm::RestClient& client, const orm::TSQLPatients& patient, QString& out) {
    LookUp(client, patient.MO, &orm::TSQLMO::Name, out);
}

void GetUchetName(orm::RestClient& client, const orm::TSQLPatients& patient, QString& out) {
    LookUp(client, patient.Uchet, &orm::TSQLUchet::Name, out);
}

void GetDiagnoseCode(orm::RestClient& client, const orm::TSQLPatients& patient, QString& out) {
    LookUp(client, patient.DS, &orm::TSQLDiagnose::Code, out);
}

void GetReasonName(orm::RestClient& client, const orm::TSQLPatients& patient, QString& out) {
    LookUp(client, patient.Reason, &orm::TSQLReason::Name, out);
}

}  // namespace data
