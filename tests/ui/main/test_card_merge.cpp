// Two clerks on one card, without widgets: which fields the other clerk changed, which value
// each starts with, who and when the trail names, and the card saved from the choices; and how
// the card's header and history show stored values.
#include <QTest>

#include "ui/main/card_columns.h"
#include "ui/main/card_merge.h"

using card::CardValues;
using card::MergeSide;

// Registers CardValues with Qt's meta-type system, so that addColumn<CardValues> and QFETCH can
// carry whole cards through the data rows below.
Q_DECLARE_METATYPE(card::CardValues)

class TestCardMerge : public QObject {
    Q_OBJECT

private slots:
    void fieldsTheOtherChanged_data();
    void fieldsTheOtherChanged();
    void mergedCardTakesTheChosenSide();
    void whoAndWhenComeFromTheNewestChangeOfTheField();
    void storedValueText_data();
    void storedValueText();
    void ageText_data();
    void ageText();
};

namespace {

// The card as both clerks opened it. It is the common base each side is compared against, so any
// field a row assigns afterwards counts as that side's change.
CardValues Opened() {
    CardValues values;
    values.fam = "СМИРНОВ";
    values.street = "ЛЕНИНА";
    values.flat = "12";
    values.dr = QDate(1970, 3, 4);
    values.uchetIndex = 0;
    values.ds = 1;
    return values;
}

// One line per field the other changed: its column and the side chosen at first.
QStringList Lines(const card::CardMerge& merge) {
    QStringList lines;
    // Lines keep the order of Fields(), so a row expecting several fields also checks their order,
    // e.g. Dr, Sex, DS or Region, Street, Flat.
    for (const card::MergeField& field : merge.Fields())
        lines << QString::fromLatin1(field.column->column) +
                     (field.choice == MergeSide::Yours ? ":yours" : ":theirs");
    return lines;
}

}  // namespace

void TestCardMerge::fieldsTheOtherChanged_data() {
    QTest::addColumn<CardValues>("theirs");
    QTest::addColumn<CardValues>("yours");
    QTest::addColumn<QStringList>("fields");
    CardValues street = Opened(), flat = Opened(), both = Opened(), sexAndDs = Opened();
    street.street = "САДОВАЯ";
    flat.flat = "77";
    both.street = "ПОЛЕВАЯ";
    both.flat = "77";
    sexAndDs.female = false;
    sexAndDs.ds = 2;
    sexAndDs.dr = QDate(1971, 3, 4);
    // A field is listed only when theirs differs from the base. It starts on yours only when yours
    // also differs there. A field only she changed, or both set to the same value, is never
    // listed.
    QTest::newRow("nobody changed anything") << Opened() << Opened() << QStringList{};
    QTest::newRow("only she changed a field") << Opened() << flat << QStringList{};
    QTest::newRow("only they changed a field")
        << street << Opened() << QStringList{"Street:theirs"};
    QTest::newRow("each changed another field") << street << flat << QStringList{"Street:theirs"};
    // Both changed Street (ПОЛЕВАЯ against САДОВАЯ), so it starts on yours. Only they changed Flat
    // to 77, so it starts on theirs.
    QTest::newRow("both changed one field")
        << both << street << QStringList{"Street:yours", "Flat:theirs"};
    QTest::newRow("both made the same change") << street << street << QStringList{};
    QTest::newRow("dates, sex, diagnosis")
        << sexAndDs << Opened() << QStringList{"Dr:theirs", "Sex:theirs", "DS:theirs"};
}

void TestCardMerge::fieldsTheOtherChanged() {
    QFETCH(CardValues, theirs);
    QFETCH(CardValues, yours);
    QFETCH(QStringList, fields);
    // An empty trail: who and when are not checked here, only which fields and which side.
    QCOMPARE(Lines(card::CardMerge(Opened(), theirs, yours, {})), fields);
}

void TestCardMerge::mergedCardTakesTheChosenSide() {
    CardValues theirs = Opened(), yours = Opened();
    theirs.street = "САДОВАЯ";
    theirs.flat = "55";
    theirs.region = "ЗАПАДНЫЙ";
    yours.street = "ПОЛЕВАЯ";
    yours.flat = "77";
    yours.house = "11";
    card::CardMerge merge(Opened(), theirs, yours, {});
    // Street and Flat were changed by both, so they start on yours. Region was changed only by
    // them; House only by her, so it is not listed.
    QCOMPARE(Lines(merge), (QStringList{"Region:theirs", "Street:yours", "Flat:yours"}));
    // The index is a position in Fields(), here the second listed field.
    merge.Choose(1, MergeSide::Theirs);  // their street
    const CardValues merged = merge.Merged();
    QCOMPARE(merged.region, QString("ЗАПАДНЫЙ"));
    QCOMPARE(merged.street, QString("САДОВАЯ"));
    // Flat was left on its starting choice, yours.
    QCOMPARE(merged.flat, QString("77"));
    QCOMPARE(merged.house, QString("11"));  // only hers: never asked
    QCOMPARE(merged.fam, QString("СМИРНОВ"));
}

void TestCardMerge::whoAndWhenComeFromTheNewestChangeOfTheField() {
    const QDateTime older(QDate(2024, 6, 1), QTime(9, 0), Qt::UTC);
    const QDateTime newer(QDate(2024, 6, 2), QTime(10, 30), Qt::UTC);
    // Entries are newest first. Each holds id, time, log-on name, display name, action and its
    // column changes with old and new values; Flat appears in both entries.
    const data::RecordHistory history{
        {7, newer, "crb", "Регистратура ЦРБ", "update", {{"Flat", "12", "55"}}},
        {5, older, "pnd", "", "update", {{"Street", "ЛЕНИНА", "САДОВАЯ"}, {"Flat", "", "12"}}},
    };
    CardValues theirs = Opened();
    theirs.street = "САДОВАЯ";
    theirs.flat = "55";
    theirs.house = "9";
    const card::CardMerge merge(Opened(), theirs, Opened(), history);
    // The three fields are Street, House and Flat, in Fields() order.
    QCOMPARE(merge.Fields().size(), 3);
    QCOMPARE(merge.Fields()[0].who, QString("pnd"));  // no display name: the log-on name
    // Street is changed only in entry 5, so its time is that entry's.
    QCOMPARE(merge.Fields()[0].when, older);
    // House was changed by them, but no trail entry mentions it.
    QCOMPARE(merge.Fields()[1].who, QString());  // the trail does not tell
    // Flat is in entries 5 and 7; the newer entry 7 supplies its who and when.
    QCOMPARE(merge.Fields()[2].who, QString("Регистратура ЦРБ"));
    QCOMPARE(merge.Fields()[2].when, newer);
}

void TestCardMerge::storedValueText_data() {
    // Each row turns a column's stored text into what the header and history show: ISO dates
    // become dd.MM.yyyy, an empty value becomes a dash, and unrecognised values pass through
    // unchanged.
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("shown");
    QTest::newRow("a name") << "Fam"
                            << "ИВАНОВ"
                            << "ИВАНОВ";
    QTest::newRow("none") << "Street"
                          << ""
                          << "—";
    QTest::newRow("a date") << "Dr"
                            << "1990-01-02"
                            << "02.01.1990";
    QTest::newRow("a date with a time") << "Last_visit"
                                        << "2024-05-06T00:00:00"
                                        << "06.05.2024";
    QTest::newRow("not a date") << "Dr"
                                << "вчера"
                                << "вчера";
    QTest::newRow("female") << "Sex"
                            << "Ж"
                            << "Женский";
    QTest::newRow("male") << "Sex"
                          << "М"
                          << "Мужской";
    QTest::newRow("a category") << "Uchet"
                                << "2"
                                << "Консультативный";
    QTest::newRow("a category past the list") << "Uchet"
                                              << "9"
                                              << "9";
    QTest::newRow("a reason") << "Reason"
                              << "1"
                              << "Выздоровление";
    QTest::newRow("a column the card lacks") << "MO"
                                             << "12"
                                             << "12";
}

void TestCardMerge::storedValueText() {
    QFETCH(QString, column);
    QFETCH(QString, value);
    QFETCH(QString, shown);
    // The first list names Uchet categories, the second Reason values.
    const card::ValueNames names{{"Диспансерный", "Консультативный"}, {"Выздоровление"}};
    QCOMPARE(card::StoredValueText(column, value, names), shown);
}

void TestCardMerge::ageText_data() {
    QTest::addColumn<QDate>("birth");
    QTest::addColumn<QString>("age");
    // Ages are reckoned at 2024-06-15, so a birthday tomorrow still gives 44. The word follows
    // Russian plural rules: 1 and 21 take год, 2 to 4 take года, and 0, 11, 45 and 112 take лет.
    QTest::newRow("birthday today") << QDate(1979, 6, 15) << "45 лет";
    QTest::newRow("birthday tomorrow") << QDate(1979, 6, 16) << "44 года";
    QTest::newRow("one") << QDate(2023, 6, 15) << "1 год";
    QTest::newRow("eleven") << QDate(2013, 1, 1) << "11 лет";
    QTest::newRow("twenty-one") << QDate(2003, 1, 1) << "21 год";
    QTest::newRow("a hundred and twelve") << QDate(1912, 1, 1) << "112 лет";
    QTest::newRow("born today") << QDate(2024, 6, 15) << "0 лет";
    // A birth date after the given day, or an invalid one, gives an empty text.
    QTest::newRow("not yet born") << QDate(2024, 6, 16) << "";
    QTest::newRow("unknown") << QDate() << "";
}

void TestCardMerge::ageText() {
    QFETCH(QDate, birth);
    QFETCH(QString, age);
    // A fixed "today" keeps every row's expected age independent of the day the test runs.
    QCOMPARE(card::AgeText(birth, QDate(2024, 6, 15)), age);
}

QTEST_MAIN(TestCardMerge)
#include "test_card_merge.moc"
