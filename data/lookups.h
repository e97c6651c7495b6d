#pragma once
// Small lookups shared by the main window and the exports.
#include <QString>
#include <QStringList>
#include <memory>

#include "orm/model.h"
#include "orm/result_table.h"

namespace data {

// The result table shown in the patient list; row n of the grid is row n of the table.
extern std::shared_ptr<orm::TSQLTable> PatientsTable;

// Fills `list` with the column `field` of every row of the record's table ("distinct
// trim(field) as field" when `distinct`). Leaves it empty when the request fails.
void FillDistinctList(std::unique_ptr<orm::TSQLRecord> record, QStringList& list,
                      const QString& field, bool distinct);

// The patient of row `row` of PatientsTable, retrieved from the server (ID 0 when absent).
// nullptr when the row has no usable id (empty list, non-numeric id): the caller decides.
std::unique_ptr<orm::TSQLPatients> GetCurrentPatient(int row);

// Each writes the looked-up value into `out` only when the row exists.
void GetMOName(const orm::TSQLPatients& patient, QString& out);
void GetUchetName(const orm::TSQLPatients& patient, QString& out);
void GetDiagnoseCode(const orm::TSQLPatients& patient, QString& out);
void GetReasonName(const orm::TSQLPatients& patient, QString& out);

}  // namespace data
