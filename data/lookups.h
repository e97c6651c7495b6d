#pragma once
// Small lookups shared by the card's value lists and the exports, each through the connection
// it is given.
#include <QString>
#include <QStringList>
#include <memory>

#include "orm/model.h"
#include "orm/outcome.h"
#include "orm/rest_client.h"

namespace data {

// The column `field` of every row of the record's table ("distinct trim(field) as field" when
// `distinct`), in the server's order; the failure when the request fails or `field` is no
// column of the table.
orm::Outcome<QStringList> FillDistinctList(orm::RestClient& client,
                                           std::unique_ptr<orm::TSQLRecord> record,
                                           const QString& field, bool distinct);

// Each writes the looked-up value into `out` only when the row exists.
void GetMOName(orm::RestClient& client, const orm::TSQLPatients& patient, QString& out);
void GetUchetName(orm::RestClient& client, const orm::TSQLPatients& patient, QString& out);
void GetDiagnoseCode(orm::RestClient& client, const orm::TSQLPatients& patient, QString& out);
void GetReasonName(orm::RestClient& client, const orm::TSQLPatients& patient, QString& out);

}  // namespace data
