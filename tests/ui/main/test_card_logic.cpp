// The card's rules without a server: dates, list positions, and the date edit that may be
// empty.
#include <QPushButton>
#include <QTest>

#include "ui/main/card_logic.h"
#include "ui/main/frame_colors.h"
#include "ui/main/nullable_date_edit.h"

// The card's pure rules from card_logic, plus the NullableDateEdit widget on its own, with no
// window, session or server.
class TestCardLogic : public QObject {
    Q_OBJECT

private slots:
    void twoDigitYearWindow_data();
    void twoDigitYearWindow();
    void dateText_data();
    void dateText();
    void dateLimits_data();
    void dateLimits();
    void listPositions();
    void recordRoundTrip();
    void calendarButtons();
    void leavingKeepsOnlyDates();
};

// A typed two-digit year stays in the current century up to the current year and falls back a
// century above it: in 2026, 26 gives 2026 and 27 gives 1927; in 2000, 0 gives 2000 and 1 gives
// 1901.
void TestCardLogic::twoDigitYearWindow_data() {
    QTest::addColumn<int>("typed");
    QTest::addColumn<int>("currentYear");
    QTest::addColumn<int>("year");
    QTest::newRow("this year") << 26 << 2026 << 2026;
    QTest::newRow("next year is a century ago") << 27 << 2026 << 1927;
    QTest::newRow("00") << 0 << 2026 << 2000;
    QTest::newRow("99") << 99 << 2026 << 1999;
    QTest::newRow("century turn") << 0 << 2000 << 2000;
    QTest::newRow("century turn, 01") << 1 << 2000 << 1901;
}

void TestCardLogic::twoDigitYearWindow() {
    QFETCH(int, typed);
    QFETCH(int, currentYear);
    QFETCH(int, year);
    QCOMPARE(card::ExpandTwoDigitYear(typed, currentYear), year);
}

// Parsed with 2024 as the current year, so 85 becomes 1985; text that is incomplete, only the
// mask, an impossible day or a three-digit year gives an invalid date.
void TestCardLogic::dateText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDate>("date");
    QTest::newRow("full") << "31.12.1900" << QDate(1900, 12, 31);
    QTest::newRow("two-digit year") << "01.02.85" << QDate(1985, 2, 1);
    QTest::newRow("empty") << "" << QDate();
    QTest::newRow("mask only") << ".." << QDate();
    QTest::newRow("half typed") << "12.0" << QDate();
    QTest::newRow("no such day") << "30.02.2020" << QDate();
    QTest::newRow("three-digit year") << "01.01.199" << QDate();
}

void TestCardLogic::dateText() {
    QFETCH(QString, text);
    QFETCH(QDate, date);
    QCOMPARE(card::ParseDateText(text, 2024), date);
}

// Acceptable dates run from 1901-01-01 to today inclusive; a date that is not set is refused.
void TestCardLogic::dateLimits_data() {
    QTest::addColumn<QDate>("date");
    QTest::addColumn<bool>("acceptable");
    QTest::newRow("not set") << QDate() << false;
    QTest::newRow("1900") << QDate(1900, 12, 31) << false;
    QTest::newRow("1901") << QDate(1901, 1, 1) << true;
    QTest::newRow("today") << QDate(2024, 6, 15) << true;
    QTest::newRow("tomorrow") << QDate(2024, 6, 16) << false;
}

void TestCardLogic::dateLimits() {
    QFETCH(QDate, date);
    QFETCH(bool, acceptable);
    // Just after midnight: today is still acceptable.
    QCOMPARE(card::DateAcceptable(date, QDateTime(QDate(2024, 6, 15), QTime(0, 0, 1))), acceptable);
}

void TestCardLogic::listPositions() {
    // Ids 1 to count map to indexes 0 to count − 1, and any other id to −1; in the other
    // direction, index −1 maps back to id 0.
    QCOMPARE(card::IdToListIndex(0, 3), -1);
    QCOMPARE(card::IdToListIndex(1, 3), 0);
    QCOMPARE(card::IdToListIndex(3, 3), 2);
    QCOMPARE(card::IdToListIndex(4, 3), -1);
    QCOMPARE(card::ListIndexToId(-1), 0);
    QCOMPARE(card::ListIndexToId(2), 3);
}

void TestCardLogic::recordRoundTrip() {
    card::CardValues values;
    values.ss = "112-233-445 95";
    values.fam = "ЁЛКИНА";
    values.dr = QDate(1901, 1, 1);
    values.female = false;
    values.uchetSnat = QDate(2024, 2, 29);
    values.uchetIndex = 2;
    values.reasonIndex = -1;
    values.ds = 7;
    orm::TSQLPatients patient;
    // Indexes are stored one higher: category index 2 becomes Uchet 3 and reason −1 becomes 0; a
    // last visit that is not set is stored as 0.0, and Input takes the given time.
    card::WriteCard(values, 12, QDateTime(QDate(2024, 6, 15), QTime(8, 5, 9)), patient);
    QCOMPARE(patient.MO, 12);
    QCOMPARE(patient.Sex, std::string("М"));
    QCOMPARE(patient.Uchet, 3);
    QCOMPARE(patient.Reason, 0);
    QCOMPARE(patient.Last_visit, 0.0);
    QCOMPARE(orm::DateTimeToIso(patient.Dr), std::string("1901-01-01"));
    QCOMPARE(orm::DateTimeToIso(patient.Input), std::string("2024-06-15T08:05:09"));

    const card::CardValues back = card::ReadCard(patient, 3, 2);
    QCOMPARE(back.fam, values.fam);
    QCOMPARE(back.dr, values.dr);
    QCOMPARE(back.female, false);
    QCOMPARE(back.uchetSnat, values.uchetSnat);
    QVERIFY(!back.lastVisit.isValid());
    QCOMPARE(back.uchetIndex, 2);
    QCOMPARE(back.reasonIndex, -1);
    QCOMPARE(back.ds, 7);
    // With 2 in place of 3, Uchet 3 points past the list, so the index comes back as −1.
    QCOMPARE(card::ReadCard(patient, 2, 2).uchetIndex, -1);  // id beyond the list
}

void TestCardLogic::calendarButtons() {
    NullableDateEdit edit;
    edit.setDate(QDate(2001, 5, 6));
    QCOMPARE(edit.text(), QString("06.05.2001"));
    edit.showCalendar();
    QFrame* popup = edit.calendarPopup();
    QVERIFY(popup->isVisible());
    popup->findChild<QPushButton*>("btnClear")->click();
    QVERIFY(edit.isEmpty());
    QVERIFY(!edit.date().isValid());
    QVERIFY(!popup->isVisible());

    edit.showCalendar();
    popup->findChild<QPushButton*>("btnToday")->click();
    // Today comes from the system date, not from an injected clock.
    QCOMPARE(edit.date(), QDate::currentDate());
}

void TestCardLogic::leavingKeepsOnlyDates() {
    QWidget window;
    auto* edit = new NullableDateEdit(&window);
    auto* other = new QLineEdit(&window);
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));

    edit->setFocus();
    edit->setText("01.02.85");
    other->setFocus();
    // Leaving the edit expands the two-digit year in its text.
    QCOMPARE(edit->text(), QString("01.02.1985"));

    edit->setFocus();
    edit->setText("45.0");
    other->setFocus();
    // Not a date: kept as typed and framed red, never replaced by the date before.
    QCOMPARE(edit->text(), QString("45.0."));
    QVERIFY(!edit->date().isValid());
    QCOMPARE(card::FrameColor(edit), card::clFailed);

    edit->setFocus();
    edit->clear();
    other->setFocus();
    QVERIFY(edit->isEmpty());

    // Digits typed into the empty edit fill day, month and year; the points are skipped.
    QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(edit->width() / 3, edit->height() / 2));
    QTest::qWait(10);
    QTest::keyClicks(edit, "07031999");
    QCOMPARE(edit->date(), QDate(1999, 3, 7));
}

QTEST_MAIN(TestCardLogic)
#include "test_card_logic.moc"
