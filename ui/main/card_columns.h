#pragma once
// The card's fields as columns of the register: their names and the card's labels, their
// values on a card, and how a history shows a column's stored value.
#include <QDate>
#include <QString>
#include <QStringList>
#include <variant>
#include <vector>

#include "ui/main/card_logic.h"

namespace card {

struct CardColumn {
    const char* column;  // the register's name, such as "Fam"
    const char* label;   // as the card names the field
    std::variant<QString CardValues::*, QDate CardValues::*, bool CardValues::*, int CardValues::*>
        member;
};

// Every field of the card, in the card's order.
const std::vector<CardColumn>& CardColumns();
// The field of the register's column, letter case ignored; nullptr for a column the card has
// no field for.
const CardColumn* FindCardColumn(const QString& column);

bool SameValue(const CardColumn& column, const CardValues& a, const CardValues& b);
void CopyValue(const CardColumn& column, const CardValues& from, CardValues& to);

// What the lists of the card name by position: categories and reasons.
struct ValueNames {
    QStringList categories, reasons;
};

// The field's value on a card as the card shows it; `dsCode` stands for the diagnosis.
QString FieldText(const CardColumn& column, const CardValues& values, const ValueNames& names,
                  const QString& dsCode);

// A column's name as the history shows it: the card's label, or the column's own name.
QString ColumnLabel(const QString& column);
// A stored value as the history shows it: dates as the card writes them, categories and
// reasons by name, the sex in words, "—" for none.
QString StoredValueText(const QString& column, const QString& value, const ValueNames& names);

// "45 лет": the whole years from `birth` to `today`; empty for an unknown or later birth.
QString AgeText(const QDate& birth, const QDate& today);

}  // namespace card
