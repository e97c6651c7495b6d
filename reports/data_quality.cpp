/*
 * Runs fixed SQL through the client's ExecuteList and turns the replies into report text or
 * name/count pairs. DataQualityMessage runs the checks in table order, one query each. A failed
 * query becomes a NotComputed line and the loop goes on with the next check.
 * PersonsPerOrganisation runs one grouped query and reports failure through the optional
 * out-parameter, leaving the counts empty.
 */
#include "reports/data_quality.h"

#include "orm/rest_client.h"
#include "reports/not_computed.h"

namespace reports {
namespace {

// One check over the whole register: the label goes before the count, the rule after it, and the
// query's cnt column gives the count.
struct Check {
    const char* label;
    const char* rule;  // what counts as wrong, said beside the count
    const char* sql;
};

// The register's dates begin with 1921 for these checks (the card and the statistics accept
// 1901 and later): each count says which rule it applies.
const Check kChecks[] = {
    {"Улица БОМЖ:\t", "", "select count(*) as cnt from patients where Street = \"БОМЖ\""},
    {"Неверная дата рождения:\t", " (раньше 1921 г., позже сегодня или не указана)",
     "select count(*) as cnt from patients where (Date(Dr) < Date(\"1921-01-01\") or Date(Dr) > "
     "Date() or Date(Dr) is null)"},
    {"Неверная дата взятия на учет:\t", " (раньше 1921 г., позже сегодня или не указана)",
     "select count(*) as cnt from patients where (Date(Uchet_vzat) < Date(\"1921-01-01\") or "
     "Date(Uchet_vzat) > Date() or Date(Uchet_vzat) is null)"},
    {"Неверная дата снятия учета:\t", " (раньше 1921 г. или позже сегодня)",
     "select count(*) as cnt from patients where (Date(Uchet_snat) < Date(\"1921-01-01\") or "
     "Date(Uchet_snat) > Date())"},
    {"Неверная дата посещения:\t", " (раньше 1921 г., позже сегодня или не указана)",
     "select count(*) as cnt from patients where (Date(Last_visit) < Date(\"1921-01-01\") or "
     "Date(Last_visit) > Date() or Date(Last_visit) is null)"},
    {"Неверная дата стацлечения:\t", " (раньше 1921 г. или позже сегодня)",
     "select count(*) as cnt from patients where (Date(Last_stac) < Date(\"1921-01-01\") or "
     "Date(Last_stac) > Date())"},
};

// Persons on the register now: a removed patient (a date of removal) is not counted.
const char kPersonsQuery[] =
    "select mo.name as mo, count(*) as cnt from (select distinct mo, fam, im, ot, dr from "
    "patients where Date(Uchet_snat) is null) p inner join mo on p.mo = mo.id group by mo";

}  // namespace

QString DataQualityMessage(orm::RestClient& client) {
    QString text;
    for (const Check& check : kChecks) {
        // Every line starts with "\n\r", so the text opens with a line break before the first
        // label.
        const QString label = QStringLiteral("\n\r") + QString::fromUtf8(check.label);
        auto table = client.ExecuteList(check.sql);
        if (!table) {
            text += label + NotComputed(client);
            continue;
        }
        // Without a cnt column, each row still writes its label and rule, with an empty count
        // between them.
        int count = table->FieldIndex("cnt");
        // Rows count from 1; an ungrouped count(*) returns one row, so each successful check gives
        // one line.
        for (int row = 1; row <= table->RowCount(); ++row) {
            text += label +
                    (count < 0 ? QString() : QString::fromStdString(table->Get(row, count))) +
                    QString::fromUtf8(check.rule);
        }
    }
    return text;
}

NamedCounts PersonsPerOrganisation(orm::RestClient& client, QString* failure) {
    NamedCounts counts;
    auto table = client.ExecuteList(kPersonsQuery);
    if (!table) {
        if (failure) *failure = NotComputed(client);
        return counts;
    }
    int name = table->FieldIndex("mo");
    int count = table->FieldIndex("cnt");
    // Both columns are needed; a reply lacking either is reported as not computed and yields no
    // counts.
    if (name < 0 || count < 0) {
        if (failure) *failure = QStringLiteral("не вычислено: в ответе сервера нет столбцов");
        return counts;
    }
    for (int row = 1; row <= table->RowCount(); ++row) {
        // A count text that is not a number becomes 0 through toLongLong.
        counts.append({QString::fromStdString(table->Get(row, name)),
                       QString::fromStdString(table->Get(row, count)).toLongLong()});
    }
    return counts;
}

}  // namespace reports
