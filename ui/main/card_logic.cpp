/*
 * Holds the card's rules that need no widgets: parsing and formatting dates, converting them to
 * and from the register's encoded values, checking date limits, and mapping list positions to
 * stored ids. ReadCard and WriteCard are the two ends of that path. One fills CardValues from a
 * TSQLPatients record, and the other writes every column back, stamping the organisation and the
 * save time.
 */
#include "ui/main/card_logic.h"

#include <QRegularExpression>

#include "ui/main/validators.h"

namespace card {

// With the current year 2025, 30 gives 2030, which is later than 2025, so the result is 1930. 25
// gives 2025 itself and stays.
int ExpandTwoDigitYear(int twoDigitYear, int currentYear) {
    const int year = currentYear - currentYear % 100 + twoDigitYear;
    return year > currentYear ? year - 100 : year;
}

QDate ParseDateText(const QString& text, int currentYear) {
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\s*(\d{1,2})\.(\d{1,2})\.(\d{2}|\d{4})\s*$)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) return {};
    const QString yearText = match.captured(3);
    int year = yearText.toInt();
    if (yearText.size() == 2) year = ExpandTwoDigitYear(year, currentYear);
    // The fields are not range-checked here. QDate returns an invalid date for values such as
    // 31.02.2020 or 13 as a month, so those come out invalid as well.
    return QDate(year, match.captured(2).toInt(), match.captured(1).toInt());
}

QString DateText(const QDate& date) {
    return date.isValid() ? date.toString(QStringLiteral("dd.MM.yyyy")) : QString();
}

orm::TDateTime DateToValue(const QDate& date) {
    // An invalid date is stored as 0, and ValueToDate turns 0 back into an invalid date, so "not
    // set" survives the round trip.
    if (!date.isValid()) return 0;
    return orm::EncodeDate(date.year(), date.month(), date.day());
}

QDate ValueToDate(orm::TDateTime value) {
    if (value == 0) return {};
    const orm::DateTimeParts parts = orm::DecodeDateTime(value);
    return QDate(parts.year, parts.month, parts.day);
}

orm::TDateTime DateTimeToValue(const QDateTime& moment) {
    const QDate date = moment.date();
    const QTime time = moment.time();
    return orm::EncodeDateTime(date.year(), date.month(), date.day(), time.hour(), time.minute(),
                               time.second());
}

bool DateAcceptable(const QDate& date, const QDateTime& now) {
    // startOfDay makes today acceptable at any hour of now, while tomorrow is never acceptable.
    return date.isValid() && date.year() >= 1901 && date.startOfDay() <= now;
}

// For a list of 5 items, id 1 gives index 0 and id 5 gives index 4. Ids 0, 6 and negative ids give
// -1.
int IdToListIndex(int id, int listSize) { return id >= 1 && id <= listSize ? id - 1 : -1; }

// The inverse of IdToListIndex: index 2 gives id 3, and -1 gives 0.
int ListIndexToId(int index) { return index < 0 ? 0 : index + 1; }

SnilsCheck CheckSnilsText(const QString& text) {
    QString snils = text.trimmed();
    if (snils.isEmpty()) return SnilsCheck::Empty;
    // A masked SNILS is reduced to its digits first, so CheckSnils sees the same form for both
    // kinds of input.
    if (snils.contains(QLatin1Char('-'))) snils = SnilsToDigits(snils);
    return CheckSnils(snils) ? SnilsCheck::Valid : SnilsCheck::Invalid;
}

CardValues ReadCard(const orm::TSQLPatients& patient, int uchetCount, int reasonCount) {
    CardValues values;
    values.ss = FromUtf8(patient.SS);
    values.fam = FromUtf8(patient.Fam);
    values.im = FromUtf8(patient.Im);
    values.ot = FromUtf8(patient.Ot);
    values.dr = ValueToDate(patient.Dr);
    // Any stored value other than "Ж", the empty one included, reads as male.
    values.female = FromUtf8(patient.Sex) == QStringLiteral("Ж");
    values.region = FromUtf8(patient.Region);
    values.locality = FromUtf8(patient.Locality);
    values.street = FromUtf8(patient.Street);
    values.house = FromUtf8(patient.House);
    values.flat = FromUtf8(patient.Flat);
    values.lastVisit = ValueToDate(patient.Last_visit);
    values.lastStac = ValueToDate(patient.Last_stac);
    values.uchetVzat = ValueToDate(patient.Uchet_vzat);
    values.uchetSnat = ValueToDate(patient.Uchet_snat);
    // An id outside the current list reads as nothing chosen. A later WriteCard then stores 0 for
    // it.
    values.uchetIndex = IdToListIndex(patient.Uchet, uchetCount);
    values.reasonIndex = IdToListIndex(patient.Reason, reasonCount);
    values.ds = patient.DS;
    return values;
}

void WriteCard(const CardValues& values, int mo, const QDateTime& now, orm::TSQLPatients& patient) {
    patient.MO = mo;
    patient.SS = ToUtf8(values.ss);
    patient.Fam = ToUtf8(values.fam);
    patient.Im = ToUtf8(values.im);
    patient.Ot = ToUtf8(values.ot);
    patient.Dr = DateToValue(values.dr);
    patient.Sex = values.female ? "Ж" : "М";
    patient.Region = ToUtf8(values.region);
    patient.Locality = ToUtf8(values.locality);
    patient.Street = ToUtf8(values.street);
    patient.House = ToUtf8(values.house);
    patient.Flat = ToUtf8(values.flat);
    patient.Last_visit = DateToValue(values.lastVisit);
    patient.Last_stac = DateToValue(values.lastStac);
    patient.Uchet_vzat = DateToValue(values.uchetVzat);
    patient.Uchet_snat = DateToValue(values.uchetSnat);
    patient.Uchet = ListIndexToId(values.uchetIndex);
    patient.Reason = ListIndexToId(values.reasonIndex);
    patient.DS = values.ds;
    // Every save overwrites Input with its moment, so the column records the last save.
    patient.Input = DateTimeToValue(now);
}

}  // namespace card
