#pragma once
// Register-wide data-quality checks: six counts of suspicious records over every
// organisation, and the number of distinct persons on the register per organisation.
#include <QList>
#include <QPair>
#include <QString>

namespace orm {
class RestClient;
}

namespace reports {

// Organisation name and a number, in the order the server returned them. Two organisations
// of the same name keep a row each.
using NamedCounts = QList<QPair<QString, qint64>>;

// One line per row of each check, each line beginning with LF CR: the label with its tab,
// then the count as the server sends it and the rule it counts by. A check whose query fails
// says "не вычислено" and why.
QString DataQualityMessage(orm::RestClient& client);

// Distinct persons (surname, first name, patronymic, birth date) on the register of each
// organisation, removed patients left out; empty when the query fails, and then `failure`
// says "не вычислено" and why.
NamedCounts PersonsPerOrganisation(orm::RestClient& client, QString* failure = nullptr);

}  // namespace reports
