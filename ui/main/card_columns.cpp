/*
 * Describes each card field as a register column, with its label and a pointer to the CardValues
 * member behind it, and turns values into display text. FindCardColumn resolves a column name
 * against that table. SameValue and CopyValue act through the member pointer whatever its type.
 * FieldText formats a value on a card, and StoredValueText formats a string stored in the history;
 * both show kNone for an empty value.
 */
#include "ui/main/card_columns.h"

#include <QDateTime>

namespace card {
namespace {

const QString kNone = QStringLiteral("—");

QString SexText(bool female) {
    return female ? QStringLiteral("Женский") : QStringLiteral("Мужской");
}

QString ListItem(const QStringList& list, int index) {
    return index >= 0 && index < list.size() ? list[index] : QString();
}

QString OrNone(const QString& text) { return text.isEmpty() ? kNone : text; }

}  // namespace

// Built once on first call and kept for the program's life, so callers may keep pointers to its
// entries. FindCardColumn and CardMerge compare those pointers.
const std::vector<CardColumn>& CardColumns() {
    static const std::vector<CardColumn> columns{
        {"SS", "СНИЛС", &CardValues::ss},
        {"Fam", "Фамилия", &CardValues::fam},
        {"Im", "Имя", &CardValues::im},
        {"Ot", "Отчество", &CardValues::ot},
        {"Dr", "Дата рождения", &CardValues::dr},
        {"Sex", "Пол", &CardValues::female},
        {"Region", "Район", &CardValues::region},
        {"Locality", "Населенный пункт", &CardValues::locality},
        {"Street", "Улица", &CardValues::street},
        {"House", "Дом", &CardValues::house},
        {"Flat", "Квартира", &CardValues::flat},
        {"Uchet_vzat", "Дата взятия на учет", &CardValues::uchetVzat},
        {"Last_visit", "Дата посещения", &CardValues::lastVisit},
        {"Last_stac", "Дата стационарного лечения", &CardValues::lastStac},
        {"Uchet", "Учет", &CardValues::uchetIndex},
        {"Uchet_snat", "Дата снятия с учета", &CardValues::uchetSnat},
        {"Reason", "Причина", &CardValues::reasonIndex},
        {"DS", "Диагноз по МКБ", &CardValues::ds},
    };
    return columns;
}

// A linear search, case-insensitive: "fam", "FAM" and "Fam" all find the same entry. A name the
// table lacks, such as "MO" or "Input", gives nullptr.
const CardColumn* FindCardColumn(const QString& column) {
    for (const CardColumn& known : CardColumns())
        if (column.compare(QLatin1String(known.column), Qt::CaseInsensitive) == 0) return &known;
    return nullptr;
}

bool SameValue(const CardColumn& column, const CardValues& a, const CardValues& b) {
    // std::visit picks the lambda for the member pointer's actual type, so one line compares
    // QString, QDate, bool or int fields alike.
    return std::visit([&](auto member) { return a.*member == b.*member; }, column.member);
}

void CopyValue(const CardColumn& column, const CardValues& from, CardValues& to) {
    std::visit([&](auto member) { to.*member = from.*member; }, column.member);
}

// The four columns that are not QString or QDate members are handled by name first: Sex is a bool,
// Uchet and Reason are list positions, and DS is a diagnosis id shown as the given code.
QString FieldText(const CardColumn& column, const CardValues& values, const ValueNames& names,
                  const QString& dsCode) {
    const QString name = QLatin1String(column.column);
    if (name == QLatin1String("Sex")) return SexText(values.female);
    // A position outside the list, including -1 for nothing chosen, gives an empty item and so
    // kNone.
    if (name == QLatin1String("Uchet"))
        return OrNone(ListItem(names.categories, values.uchetIndex));
    if (name == QLatin1String("Reason")) return OrNone(ListItem(names.reasons, values.reasonIndex));
    if (name == QLatin1String("DS")) return OrNone(dsCode);
    if (const auto* date = std::get_if<QDate CardValues::*>(&column.member))
        return OrNone(DateText(values.*(*date)));
    // Only QString members reach this point, because the bool and int columns returned above and
    // dates in the branch before.
    return OrNone(values.*std::get<QString CardValues::*>(column.member));
}

QString ColumnLabel(const QString& column) {
    if (const CardColumn* known = FindCardColumn(column)) return QString::fromUtf8(known->label);
    if (column == QLatin1String("MO")) return QStringLiteral("Организация");
    if (column == QLatin1String("Input")) return QStringLiteral("Время сохранения");
    return column;
}

QString StoredValueText(const QString& column, const QString& value, const ValueNames& names) {
    // Checked before the column lookup, so an empty stored value shows kNone even for an unknown
    // column.
    if (value.isEmpty()) return kNone;
    const CardColumn* known = FindCardColumn(column);
    if (!known) return value;
    const QString name = QLatin1String(known->column);
    if (name == QLatin1String("Sex")) return SexText(value == QStringLiteral("Ж"));
    if (name == QLatin1String("Uchet") || name == QLatin1String("Reason")) {
        const QStringList& list = name == QLatin1String("Uchet") ? names.categories : names.reasons;
        // Stored ids start at 1. For example, "3" with five categories gives index 2, the third
        // name. An id outside the list, or text that is not a number (toInt gives 0), gives an
        // empty item, and the raw stored text is shown.
        const QString item = ListItem(list, IdToListIndex(value.toInt(), list.size()));
        return item.isEmpty() ? value : item;
    }
    if (std::holds_alternative<QDate CardValues::*>(known->member)) {
        // Only the first ten characters, the yyyy-MM-dd part, are parsed, so a time after the date
        // is ignored. Text that is not such a date is shown as stored.
        const QDate date = QDate::fromString(value.left(10), Qt::ISODate);
        return date.isValid() ? DateText(date) : value;
    }
    return value;
}

// Born 15.06.1980, on 14.06.2025 the year difference 45 drops to 44 because the birthday has not
// come yet. 44 ends in 4, so the result is "44 года".
QString AgeText(const QDate& birth, const QDate& today) {
    if (!birth.isValid() || birth > today) return QString();
    int years = today.year() - birth.year();
    if (today.month() < birth.month() ||
        (today.month() == birth.month() && today.day() < birth.day()))
        --years;
    const int lastTwo = years % 100, last = years % 10;
    // Russian plural forms. Endings 11 to 14 take "лет" before the last-digit rule, so 111 is
    // "лет" while 21 is "год" and 22 is "года".
    const char* word = (lastTwo >= 11 && lastTwo <= 14) ? "лет"
                       : last == 1                      ? "год"
                       : (last >= 2 && last <= 4)       ? "года"
                                                        : "лет";
    return QString::number(years) + QLatin1Char(' ') + QString::fromUtf8(word);
}

}  // namespace card
