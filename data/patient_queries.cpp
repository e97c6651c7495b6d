#include "data/patient_queries.h"

#include <QDate>
#include <QLocale>
#include <QRegularExpression>
#include <QStringList>
#include <charconv>

#include "orm/rest_client.h"

namespace data {
namespace {

constexpr const char* kListColumns =
    "select p.id, ss, fam, im, ot, dr, sex, code, uchet_vzat, Date(uchet_snat)";
// The count joins as the list does, so that it counts exactly the rows the list shows.
constexpr const char* kListRows = " from patients p inner join diagnose d on p.ds = d.id where ";

// The search reads the whole patient row (its first column is the id) of the
// organisation's patients, with the organisation's name, as many as the list of matches shows.
constexpr const char* kSearchSelect =
    "select p.*, m.Name as Organisation from patients p inner join mo m on p.mo = m.id where ";

// The rows of one organisation, or of every one the session reads.
std::string OrganisationCondition(const char* column, int mo) {
    if (mo == kAllOrganisations) return "1 = 1";
    return std::string(column) + " = " + std::to_string(mo);
}

std::string ListRows(int mo) { return kListRows + OrganisationCondition("MO", mo); }

std::string Inlined(const QString& value) {
    return orm::InlineParameter(orm::BoundValue{value.toStdString()});
}

// Characters that the register's text collation compares as they are, and whose successor
// it compares as it is too: digits, space, hyphen and the Cyrillic block.
bool CollatesUnfolded(QChar c) {
    const char16_t code = c.unicode();
    return (code >= '0' && code <= '9') || code == ' ' || code == '-' ||
           (code >= 0x0400 && code < 0x04FF);
}

// "<column> like 'prefix%'". When the prefix allows it, the same rows are also bounded by
// the range [prefix, prefix with its last character raised), which lets the server walk
// its index instead of testing every row of the organisation.
std::string PrefixCondition(const char* column, const QString& prefix) {
    std::string condition = std::string(column) + " like " + Inlined(prefix + "%");
    if (prefix.isEmpty() || prefix.contains('%') || prefix.contains('_') ||
        !CollatesUnfolded(prefix.back())) {
        return condition;
    }
    QString bound = prefix;
    bound.back() = QChar(static_cast<char16_t>(bound.back().unicode() + 1));
    return condition + " and " + column + " >= " + Inlined(prefix) + " and " + column + " < " +
           Inlined(bound);
}

std::optional<std::string> RecordNumberCondition(const QString& text) {
    static const QRegularExpression wholeNumber(QStringLiteral("^[+-]?[0-9]+$"));
    const QString number = text.mid(1);
    if (!wholeNumber.match(number).hasMatch()) return std::nullopt;
    bool ok = false;
    const qlonglong id = number.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return "p.id = " + orm::InlineParameter(orm::BoundValue{int64_t{id}}) + " order by p.id";
}

std::string NameCondition(const QString& text) {
    // Split at every single space: two spaces give an empty word, which matches anything.
    const QStringList words = QLocale().toUpper(text).split(QLatin1Char(' '));
    std::string condition = PrefixCondition("p.fam", words[0]);
    if (words.size() > 1) condition += " and p.im like " + Inlined(words[1] + "%");
    if (words.size() > 2) condition += " and p.ot like " + Inlined(words[2] + "%");
    return condition + " order by p.fam, p.im, p.ot";
}

}  // namespace

const char* ListOrder::Clause() const {
    if (key == SortKey::RecordNumber) {
        return ascending ? " order by p.id ASC" : " order by p.id DESC";
    }
    return ascending ? " order by fam ASC, im ASC, ot ASC" : " order by fam DESC, im DESC, ot DESC";
}

ListOrder ToggledOrder(ListOrder current, SortKey clicked) {
    return ListOrder{clicked, !current.ascending};
}

std::string PatientListQuery(int currentMO, ListOrder order) {
    return kListColumns + ListRows(currentMO) + order.Clause();
}

std::string FirstScreenQuery(int currentMO, ListOrder order) {
    return PatientListQuery(currentMO, order) + " limit " + std::to_string(kFirstScreenRows);
}

std::string ListPageQuery(int currentMO, ListOrder order, const ListPage& page) {
    std::string sql = kListColumns + ListRows(currentMO);
    const bool byNumber = order.key == SortKey::RecordNumber;
    // By record number the next page starts after the last id, read from the index at once;
    // the name order has no unique key free of NULLs, so it counts the rows before it.
    if (byNumber && page.lastId)
        sql += (order.ascending ? " and p.id > " : " and p.id < ") + std::to_string(*page.lastId);
    sql += order.Clause();
    sql += " limit " + std::to_string(kListPageRows);
    if (!byNumber && page.rowsBefore > 0) sql += " offset " + std::to_string(page.rowsBefore);
    return sql;
}

std::string PatientCountQuery(int currentMO) {
    return "select count(*), max(p.id)" + ListRows(currentMO);
}

SearchKind ClassifySearch(const QString& text) {
    if (text.contains(QLatin1Char('#')) || text.contains(QChar(0x2116))) {
        return SearchKind::RecordNumber;
    }
    static const QRegularExpression digit(QStringLiteral("[0-9]"));
    if (text.contains(digit)) return SearchKind::Snils;
    return SearchKind::Name;
}

std::optional<std::string> SearchQuery(const QString& text, int currentMO) {
    if (text.trimmed().isEmpty()) return std::nullopt;
    std::optional<std::string> condition;
    switch (ClassifySearch(text)) {
        case SearchKind::RecordNumber:
            condition = RecordNumberCondition(text);
            break;
        case SearchKind::Snils:
            condition = PrefixCondition("p.ss", text) + " order by p.ss";
            break;
        case SearchKind::Name:
            condition = NameCondition(text);
            break;
    }
    if (!condition) return std::nullopt;
    return kSearchSelect + OrganisationCondition("p.mo", currentMO) + " and " + *condition +
           " limit " + std::to_string(kSearchMatchRows);
}

QString SearchMatchLine(const orm::TSQLTable& found, int row) {
    auto field = [&](const char* name) {
        const int column = found.FieldIndex(name);
        return column < 0 ? QString() : QString::fromStdString(found.Get(row, column)).trimmed();
    };
    const QDate birth = QDate::fromString(field("Dr").left(10), Qt::ISODate);
    const QString name =
        QStringList{field("Fam"), field("Im"), field("Ot")}.join(QLatin1Char(' ')).simplified();
    return QStringList{field("ID"), name,
                       birth.isValid() ? birth.toString("dd.MM.yyyy") : field("Dr"), field("SS"),
                       field("Organisation")}
        .join(QStringLiteral("   "));
}

int64_t FirstNumber(const orm::TSQLTable& answer) { return NumberInFirstRow(answer, 0); }

int64_t NumberInFirstRow(const orm::TSQLTable& answer, int column) {
    if (answer.RowCount() < 1 || answer.FieldCount() <= column) return 0;
    const std::string& cell = answer.Get(1, column);
    int64_t id = 0;
    const auto [end, error] = std::from_chars(cell.data(), cell.data() + cell.size(), id);
    return error == std::errc() && end == cell.data() + cell.size() ? id : 0;
}

std::optional<int64_t> PatientIdAt(const orm::TSQLTable& table, int row) {
    const int column = table.FieldIndex("id");
    if (column < 0 || row < 1 || row > table.RowCount()) return std::nullopt;
    const std::string& text = table.Get(row, column);
    int64_t id = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, id);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return id;
}

int RowFromID(const orm::TSQLTable& table, int64_t id) {
    const int column = table.FieldIndex("id");
    if (column < 0) return table.RowCount();
    const std::string wanted = std::to_string(id);
    for (int row = 1; row <= table.RowCount(); ++row) {
        if (table.Get(row, column) == wanted) return row;
    }
    return table.RowCount();
}

}  // namespace data
