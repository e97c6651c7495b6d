/*
 * Finds patients of the register who may be the same person as a card being saved, and words the
 * warning about them. IdentityOf reduces a stored patient to SNILS digits, names and birth date.
 * DuplicateQuery turns that identity into one select with every value inlined: it matches the
 * SNILS in both stored forms or the full name with the birth date, and excludes the card's own
 * record. FindDuplicates runs the select through the RestClient and collects at most kListed rows
 * plus the count of all matches. DuplicateWarning turns that result into the dialog's text.
 */
#include "data/duplicates.h"

#include <QStringList>

#include "orm/datetime.h"

namespace data {
namespace {

// Only a complete 11-digit SNILS is compared; a partial one gives no SNILS condition.
constexpr int kSnilsDigits = 11;
// The select yields eight columns, with Total last; an answer with fewer columns counts as nothing
// found.
constexpr int kDuplicateColumns = 8;

// Values are written into the SQL text as literals by orm::InlineParameter, not sent as separate
// bindings.
std::string Inlined(const QString& text) {
    return orm::InlineParameter(orm::BoundValue{text.toStdString()});
}

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

// Keeps digits only: "112-233-445 95" becomes "11223344595".
QString DigitsOf(const QString& text) {
    QString digits;
    for (const QChar c : text)
        if (c.isDigit()) digits += c;
    return digits;
}

// "000-000-000 00", as the card's field builds it.
QString MaskedSnils(const QString& digits) {
    return digits.mid(0, 3) + '-' + digits.mid(3, 3) + '-' + digits.mid(6, 3) + ' ' +
           digits.mid(9, 2);
}

// A zero TDateTime means no date and gives an invalid QDate, which NameCondition then rejects.
QDate DateOf(orm::TDateTime value) {
    if (value == 0) return {};
    const orm::DateTimeParts parts = orm::DecodeDateTime(value);
    return QDate(parts.year, parts.month, parts.day);
}

// The SNILS is stored as typed: with the mask or as bare digits.
std::optional<std::string> SnilsCondition(const PersonIdentity& person) {
    if (person.snilsDigits.size() != kSnilsDigits) return std::nullopt;
    return "p.SS in (" + Inlined(MaskedSnils(person.snilsDigits)) + ", " +
           Inlined(person.snilsDigits) + ")";
}

// Needs a valid birth date. The names are compared exactly as given, so empty names are compared
// too.
std::optional<std::string> NameCondition(const PersonIdentity& person) {
    if (!person.dr.isValid()) return std::nullopt;
    return "(p.Fam = " + Inlined(person.fam) + " and p.Im = " + Inlined(person.im) +
           " and p.Ot = " + Inlined(person.ot) +
           " and Date(p.Dr) = " + Inlined(person.dr.toString(Qt::ISODate)) + ")";
}

// "№ 318, ЦРБ: СМИРНОВ ПЁТР ИВАНОВИЧ, 04.03.1970, СНИЛС 112-233-445 95"
QString PersonLine(const DuplicatePatient& patient) {
    // Drops empty name parts, so a missing patronymic leaves no double space.
    QStringList names{patient.fam, patient.im, patient.ot};
    names.removeAll(QString());
    const QString snils =
        patient.ss.isEmpty() ? QStringLiteral("без СНИЛС") : QStringLiteral("СНИЛС ") + patient.ss;
    return QStringLiteral("№ %1, %2: %3, %4, %5")
        .arg(QString::number(patient.id), patient.organisation, names.join(' '),
             patient.dr.toString(QStringLiteral("dd.MM.yyyy")), snils);
}

}  // namespace

PersonIdentity IdentityOf(const orm::TSQLPatients& patient) {
    return {DigitsOf(FromUtf8(patient.SS)), FromUtf8(patient.Fam), FromUtf8(patient.Im),
            FromUtf8(patient.Ot), DateOf(patient.Dr)};
}

std::optional<std::string> DuplicateQuery(const PersonIdentity& person, int64_t ownId) {
    const std::optional<std::string> snils = SnilsCondition(person);
    const std::optional<std::string> names = NameCondition(person);
    if (!snils && !names) return std::nullopt;
    // With both conditions the match is either one, which is why they are joined by "or" inside
    // parentheses.
    const std::string condition = snils && names ? "(" + *snils + " or " + *names + ")"
                                  : snils        ? *snils
                                                 : *names;
    // Each branch is answered from its index (SS; Fam, Im, Ot); the count of all matches
    // comes with the first rows.
    return "select p.ID, m.Name, p.SS, p.Fam, p.Im, p.Ot, p.Dr, count(*) over () as Total "
           "from Patients p left join MO m on m.ID = p.MO where p.ID <> " +
           orm::InlineParameter(orm::BoundValue{ownId}) + " and " + condition +
           " order by p.ID limit " + std::to_string(Duplicates::kListed);
}

orm::Outcome<Duplicates> FindDuplicates(orm::RestClient& client, const PersonIdentity& person,
                                        int64_t ownId) {
    Duplicates found;
    const std::optional<std::string> sql = DuplicateQuery(person, ownId);
    if (!sql) return found;
    auto answer = client.Select(*sql);
    if (!answer) return answer.Error();
    const std::unique_ptr<orm::TSQLTable>& table = answer.Value();
    // Every row carries the same Total from the window count.
    if (table->FieldCount() < kDuplicateColumns) return found;
    for (int row = 1; row <= table->RowCount(); ++row) {
        const auto cell = [&](int column) { return table->Get(row, column); };
        found.listed.append({FromUtf8(cell(0)).toLongLong(), FromUtf8(cell(1)), FromUtf8(cell(2)),
                             FromUtf8(cell(3)), FromUtf8(cell(4)), FromUtf8(cell(5)),
                             DateOf(orm::IsoToDateTime(cell(6)))});
        // Because Total is the same on every row, the last assignment is enough; with no rows,
        // total stays 0.
        found.total = FromUtf8(cell(7)).toInt();
    }
    return found;
}

QString DuplicateWarning(const Duplicates& found) {
    QStringList people;
    for (const DuplicatePatient& patient : found.listed) people << PersonLine(patient);
    // For example, a total of 8 with 5 listed adds "и еще 3".
    if (found.total > found.listed.size())
        people << QStringLiteral("и еще %1").arg(found.total - found.listed.size());
    return QStringLiteral(
               "Уже есть пациенты с тем же СНИЛС или с теми же ФИО и датой "
               "рождения:\n\n") +
           people.join('\n') + QStringLiteral("\n\nСохранить все равно?");
}

}  // namespace data
