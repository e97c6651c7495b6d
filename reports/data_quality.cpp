#include "reports/data_quality.h"

#include "orm/rest_client.h"

namespace reports {
namespace {

struct Check {
    const char* label;
    const char* sql;
};

const Check kChecks[] = {
    {"Улица БОМЖ:\t", "select count(*) as cnt from patients where Street = \"БОМЖ\""},
    {"Неверная дата рождения:\t",
     "select count(*) as cnt from patients where (Date(Dr) < Date(\"1921-01-01\") or Date(Dr) > "
     "Date() or Date(Dr) is null)"},
    {"Неверная дата взятия на учет:\t",
     "select count(*) as cnt from patients where (Date(Uchet_vzat) < Date(\"1921-01-01\") or "
     "Date(Uchet_vzat) > Date() or Date(Uchet_vzat) is null)"},
    {"Неверная дата снятия учета:\t",
     "select count(*) as cnt from patients where (Date(Uchet_snat) < Date(\"1921-01-01\") or "
     "Date(Uchet_snat) > Date())"},
    {"Неверная дата посещения:\t",
     "select count(*) as cnt from patients where (Date(Last_visit) < Date(\"1921-01-01\") or "
     "Date(Last_visit) > Date() or Date(Last_visit) is null)"},
    {"Неверная дата стацлечения:\t",
     "select count(*) as cnt from patients where (Date(Last_stac) < Date(\"1921-01-01\") or "
     "Date(Last_stac) > Date())"},
};

const char kPersonsQuery[] =
    "select mo.name as mo, count(*) as cnt from (select distinct mo, fam, im, ot, dr from "
    "patients) p inner join mo on p.mo = mo.id group by mo";

}  // namespace

QString DataQualityMessage(orm::RestClient& client) {
    QString text;
    for (const Check& check : kChecks) {
        auto table = client.ExecuteList(check.sql);
        if (!table) continue;
        int count = table->FieldIndex("cnt");
        for (int row = 1; row <= table->RowCount(); ++row) {
            text += QStringLiteral("\n\r") + QString::fromUtf8(check.label) +
                    (count < 0 ? QString() : QString::fromStdString(table->Get(row, count)));
        }
    }
    return text;
}

NamedCounts PersonsPerOrganisation(orm::RestClient& client) {
    NamedCounts counts;
    auto table = client.ExecuteList(kPersonsQuery);
    if (!table) return counts;
    int name = table->FieldIndex("mo");
    int count = table->FieldIndex("cnt");
    if (name < 0 || count < 0) return counts;
    for (int row = 1; row <= table->RowCount(); ++row) {
        counts.append({QString::fromStdString(table->Get(row, name)),
                       QString::fromStdString(table->Get(row, count)).toLongLong()});
    }
    return counts;
}

}  // namespace reports
