#pragma once
// The patient card's rules that need no widgets: dates and their limits, the two-digit year
// window, and moving the card's values into and out of a TSQLPatients record.
#include <QDate>
#include <QDateTime>
#include <QString>
#include <string>

#include "orm/datetime.h"
#include "orm/model.h"

namespace card {

// A two-digit year falls in the hundred years that end with `currentYear` (window 99).
int ExpandTwoDigitYear(int twoDigitYear, int currentYear);

// "dd.MM.yyyy" or "dd.MM.yy" (separators: points); an invalid date for anything else,
// the empty text included.
QDate ParseDateText(const QString& text, int currentYear);
QString DateText(const QDate& date);  // "dd.MM.yyyy", empty for an invalid date

// Dates of the register: 0 means "not set", and an invalid QDate stands for it.
orm::TDateTime DateToValue(const QDate& date);
QDate ValueToDate(orm::TDateTime value);
orm::TDateTime DateTimeToValue(const QDateTime& moment);

// A card date is acceptable when it is set, its year is 1901 or later, and it is not later
// than `now`.
bool DateAcceptable(const QDate& date, const QDateTime& now);

// Position p of the category and reason lists stands for the id p + 1; -1 (nothing chosen)
// for 0. Ids outside the list select nothing.
int IdToListIndex(int id, int listSize);
int ListIndexToId(int index);

enum class SnilsCheck { Empty, Valid, Invalid };
// The SNILS as typed (masked or digits only), surrounding spaces ignored.
SnilsCheck CheckSnilsText(const QString& text);

// Everything the card shows of one patient.
struct CardValues {
    QString ss, fam, im, ot;
    QDate dr;
    bool female = true;
    QString region, locality, street, house, flat;
    QDate lastVisit, lastStac, uchetVzat, uchetSnat;
    int uchetIndex = -1;   // position in the category list
    int reasonIndex = -1;  // position in the reason list
    int ds = 0;            // id of the diagnosis
};

CardValues ReadCard(const orm::TSQLPatients& patient, int uchetCount, int reasonCount);
// Every column of the record; `mo` the organisation, `now` the moment of the save.
void WriteCard(const CardValues& values, int mo, const QDateTime& now, orm::TSQLPatients& patient);

inline QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }
inline std::string ToUtf8(const QString& text) { return text.toStdString(); }

}  // namespace card
