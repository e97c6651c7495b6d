// Key filters and the SNILS check.
#include <QLineEdit>
#include <QtTest>

#include "ui/main/validators.h"

namespace {

// Key codes as the key-press handlers receive them. The filters take the key by reference and set
// it to QChar(0) to drop it.
constexpr char16_t kBackspace = 8;
constexpr char16_t kTab = 9;
constexpr char16_t kEnter = 13;

// Types `keys` into `edit` the way its key-press handler does: the filter first, then what
// the line edit does with a key that got through.
void TypeSnils(QLineEdit& edit, const QString& keys) {
    // The SNILS filter receives the line edit itself, so it may change the text and caret before
    // the key is applied; the insert below acts on the field as the filter left it.
    for (QChar key : keys) {
        FilterSnilsKey(key, edit);
        // A dropped key (QChar(0)), tab and Enter are not printable, so only backspace and
        // printable keys change the field.
        if (key == kBackspace) {
            edit.backspace();
        } else if (key.isPrint()) {
            edit.insert(QString(key));
        }
    }
}

}  // namespace

// Each slot with a _data twin runs once per row of the table that twin builds, reading its columns
// with QFETCH.
class TestValidators : public QObject {
    Q_OBJECT
private slots:
    void numberKey_data();
    void numberKey();
    void nameKey_data();
    void nameKey();
    void addressKey_data();
    void addressKey();
    void diagnosisKey_data();
    void diagnosisKey();
    void diagnosisTyping_data();
    void diagnosisTyping();
    void snilsTyping_data();
    void snilsTyping();
    void snilsNavigationKeyPasses();
    void snilsToDigits();
    void checkSnils_data();
    void checkSnils();
};

// Columns: the key, the text already in the box, and the key after filtering. A # or № passes only
// into an empty box, ASCII digits pass anywhere, backspace and Enter pass, and tab is dropped.
void TestValidators::numberKey_data() {
    QTest::addColumn<QChar>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QChar>("expected");
    QTest::newRow("# into empty box") << QChar(u'#') << "" << QChar(u'#');
    QTest::newRow("second #") << QChar(u'#') << "#" << QChar(0);
    QTest::newRow("№ into empty box") << QChar(u'№') << "" << QChar(u'№');
    QTest::newRow("№ after digits") << QChar(u'№') << "12" << QChar(0);
    QTest::newRow("digit after #") << QChar(u'5') << "#1" << QChar(u'5');
    QTest::newRow("zero") << QChar(u'0') << "" << QChar(u'0');
    QTest::newRow("nine") << QChar(u'9') << "" << QChar(u'9');
    QTest::newRow("backspace") << QChar(kBackspace) << "1" << QChar(kBackspace);
    QTest::newRow("enter") << QChar(kEnter) << "1" << QChar(kEnter);
    QTest::newRow("tab") << QChar(kTab) << "" << QChar(0);
    QTest::newRow("letter") << QChar(u'a') << "" << QChar(0);
    QTest::newRow("space") << QChar(u' ') << "" << QChar(0);
    // The row expects this digit to be dropped, although QChar::isDigit() holds for it.
    QTest::newRow("arabic-indic digit") << QChar(u'٣') << "" << QChar(0);
}

void TestValidators::numberKey() {
    QFETCH(QChar, key);
    QFETCH(QString, text);
    QFETCH(QChar, expected);
    FilterNumberKey(key, text);
    QCOMPARE(key, expected);
}

namespace {

// Rows that names and addresses share: both upper-case the key and take Cyrillic capitals.
void AddNameLikeRows() {
    QTest::addColumn<QChar>("key");
    QTest::addColumn<QChar>("expected");
    QTest::newRow("lower ж") << QChar(u'ж') << QChar(u'Ж');
    QTest::newRow("lower а") << QChar(u'а') << QChar(u'А');
    QTest::newRow("lower ё") << QChar(u'ё') << QChar(u'Ё');
    QTest::newRow("capital Я") << QChar(u'Я') << QChar(u'Я');
    QTest::newRow("space") << QChar(u' ') << QChar(u' ');
    QTest::newRow("hyphen") << QChar(u'-') << QChar(u'-');
    QTest::newRow("backspace") << QChar(kBackspace) << QChar(kBackspace);
    QTest::newRow("enter") << QChar(kEnter) << QChar(kEnter);
    QTest::newRow("tab") << QChar(kTab) << QChar(0);
    QTest::newRow("ctrl+a") << QChar(1) << QChar(0);
    QTest::newRow("latin a") << QChar(u'a') << QChar(0);
    QTest::newRow("latin B") << QChar(u'B') << QChar(0);
    // A lower-case Cyrillic letter outside the modern alphabet is dropped rather than upper-cased.
    QTest::newRow("old cyrillic ѣ") << QChar(u'ѣ') << QChar(0);
    QTest::newRow("point") << QChar(u'.') << QChar(0);
    QTest::newRow("comma") << QChar(u',') << QChar(0);
}

}  // namespace

void TestValidators::nameKey_data() {
    AddNameLikeRows();
    // Digits and slash are the difference: dropped in names, kept in addresses.
    QTest::newRow("digit") << QChar(u'1') << QChar(0);
    QTest::newRow("slash") << QChar(u'/') << QChar(0);
}

void TestValidators::nameKey() {
    QFETCH(QChar, key);
    QFETCH(QChar, expected);
    FilterNameKey(key);
    QCOMPARE(key, expected);
}

void TestValidators::addressKey_data() {
    AddNameLikeRows();
    QTest::newRow("digit 0") << QChar(u'0') << QChar(u'0');
    QTest::newRow("digit 9") << QChar(u'9') << QChar(u'9');
    QTest::newRow("slash") << QChar(u'/') << QChar(u'/');
}

void TestValidators::addressKey() {
    QFETCH(QChar, key);
    QFETCH(QChar, expected);
    FilterAddressKey(key);
    QCOMPARE(key, expected);
}

// Columns: key, current text, selection start and length, and the filtered key. A letter is
// allowed only as the first character, digits only after it, and at index 3 a digit, comma, point
// or hyphen becomes the point, so on "F10" typing 5 yields "." and "F105" cannot be typed.
void TestValidators::diagnosisKey_data() {
    QTest::addColumn<QChar>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("selStart");
    QTest::addColumn<int>("selLength");
    QTest::addColumn<QChar>("expected");
    QTest::newRow("letter into empty") << QChar(u'f') << "" << 0 << 0 << QChar(u'f');
    QTest::newRow("cyrillic letter into empty") << QChar(u'ф') << "" << 0 << 0 << QChar(u'ф');
    QTest::newRow("digit into empty") << QChar(u'1') << "" << 0 << 0 << QChar(0);
    QTest::newRow("point into empty") << QChar(u'.') << "" << 0 << 0 << QChar(0);
    QTest::newRow("tab into empty") << QChar(kTab) << "" << 0 << 0 << QChar(kTab);
    QTest::newRow("backspace") << QChar(kBackspace) << "F10" << 3 << 0 << QChar(kBackspace);
    QTest::newRow("enter") << QChar(kEnter) << "F10" << 3 << 0 << QChar(kEnter);
    QTest::newRow("second letter") << QChar(u'G') << "F" << 1 << 0 << QChar(0);
    QTest::newRow("digit after letter") << QChar(u'1') << "F" << 1 << 0 << QChar(u'1');
    QTest::newRow("digit before letter") << QChar(u'1') << "F" << 0 << 0 << QChar(0);
    QTest::newRow("digit inside") << QChar(u'1') << "F10" << 1 << 0 << QChar(u'1');
    QTest::newRow("comma at 4th place") << QChar(u',') << "F10" << 3 << 0 << QChar(u'.');
    QTest::newRow("digit at 4th place") << QChar(u'5') << "F10" << 3 << 0 << QChar(u'.');
    QTest::newRow("point at 4th place") << QChar(u'.') << "F10" << 3 << 0 << QChar(u'.');
    QTest::newRow("letter at 4th place") << QChar(u'x') << "F10" << 3 << 0 << QChar(0);
    QTest::newRow("digit after point") << QChar(u'2') << "F10." << 4 << 0 << QChar(u'2');
    QTest::newRow("space elsewhere") << QChar(u' ') << "F1" << 2 << 0 << QChar(0);
    // A selection covering the whole text is treated as an empty field: a letter passes and a
    // digit is dropped.
    QTest::newRow("letter over all") << QChar(u'G') << "F10.2" << 0 << 5 << QChar(u'G');
    QTest::newRow("digit over all") << QChar(u'1') << "F10.2" << 0 << 5 << QChar(0);
    // Text without a leading letter accepts no more digits, but a letter typed at position 0 still
    // passes.
    QTest::newRow("digit after digits") << QChar(u'3') << "12" << 2 << 0 << QChar(0);
    QTest::newRow("letter before digits") << QChar(u'A') << "12" << 0 << 0 << QChar(u'A');
    QTest::newRow("hyphen after 3 digits") << QChar(u'-') << "123" << 3 << 0 << QChar(u'.');
}

void TestValidators::diagnosisKey() {
    QFETCH(QChar, key);
    QFETCH(QString, text);
    QFETCH(int, selStart);
    QFETCH(int, selLength);
    QFETCH(QChar, expected);
    FilterDiagnosisKey(key, text, selStart, selLength);
    QCOMPARE(key, expected);
}

void TestValidators::diagnosisTyping_data() {
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("expected");
    QTest::newRow("code with point") << "F10.2"
                                     << "F10.2";
    QTest::newRow("fourth key becomes the point") << "F102"
                                                  << "F10.";
    QTest::newRow("digit first") << "1F1"
                                 << "F1";
}

void TestValidators::diagnosisTyping() {
    QFETCH(QString, keys);
    QFETCH(QString, expected);
    QString text;
    for (QChar key : keys) {
        // Types at the end of the text with no selection and appends only keys the filter kept;
        // "1F1" drops the first 1 and gives "F1".
        FilterDiagnosisKey(key, text, int(text.size()), 0);
        if (key != QChar(0)) text += key;
    }
    QCOMPARE(text, expected);
}

// Columns: initial text and caret, typed keys, and the expected text and caret. The mask is three
// groups of three digits joined by hyphens, then a space and two check digits, 14 characters in
// all; "1234" shows the separator inserted before the digit that opens a group.
void TestValidators::snilsTyping_data() {
    QTest::addColumn<QString>("initial");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("expectedCaret");
    // A one-character string, so "1234" + bs types a backspace after the digits.
    const QString bs{QChar(kBackspace)};
    QTest::newRow("eleven digits") << "" << 0 << "11223344595"
                                   << "112-233-445 95" << 14;
    QTest::newRow("twelfth digit") << "" << 0 << "112233445951"
                                   << "112-233-445 95" << 14;
    QTest::newRow("four digits") << "" << 0 << "1234"
                                 << "123-4" << 5;
    QTest::newRow("backspace after group start") << "" << 0 << "1234" + bs << "123" << 3;
    // "1234567890" shows as "123-456-789 0"; the backspace removes both the 0 and the space before
    // it, leaving the caret at 11.
    QTest::newRow("backspace after space") << "" << 0 << "1234567890" + bs << "123-456-789" << 11;
    QTest::newRow("tab after group start") << "" << 0 << "1234\t"
                                           << "123" << 3;
    QTest::newRow("plain backspace") << "" << 0 << "12" + bs << "1" << 1;
    QTest::newRow("letters") << "" << 0 << "12a-3 б"
                             << "123" << 3;
    QTest::newRow("full field") << "112-233-445 95" << 14 << "7"
                                << "112-233-445 95" << 14;
    // A backspace with the caret at 5 leaves only "112": the digit before the caret, everything
    // after it and the hyphen it leaves at the end are removed.
    QTest::newRow("backspace inside cuts the rest") << "112-233-445 95" << 5 << bs << "112" << 3;
    // With the caret at 3 the digit still lands at the end, after a new hyphen, and the caret
    // follows it to 9.
    QTest::newRow("separator appended at the end") << "112-233" << 3 << "9"
                                                   << "112-233-9" << 9;
}

// Each row starts with a fresh line edit; the caret is compared too, because the filter sets it as
// well as the text.
void TestValidators::snilsTyping() {
    QFETCH(QString, initial);
    QFETCH(int, caret);
    QFETCH(QString, keys);
    QFETCH(QString, expected);
    QFETCH(int, expectedCaret);
    QLineEdit edit;
    edit.setText(initial);
    edit.setCursorPosition(caret);
    TypeSnils(edit, keys);
    QCOMPARE(edit.text(), expected);
    QCOMPARE(edit.cursorPosition(), expectedCaret);
}

// On "12" backspace, tab and Enter pass unchanged. On "123-4" Enter is dropped and the unfinished
// "-4" is removed, as the tab does in the "tab after group start" row.
void TestValidators::snilsNavigationKeyPasses() {
    QLineEdit edit;
    edit.setText("12");
    for (char16_t code : {kBackspace, kTab, kEnter}) {
        QChar key(code);
        FilterSnilsKey(key, edit);
        QCOMPARE(key, QChar(code));
        QCOMPARE(edit.text(), QString("12"));
    }
    edit.setText("123-4");
    QChar key(kEnter);
    FilterSnilsKey(key, edit);
    QCOMPARE(key, QChar(0));
    QCOMPARE(edit.text(), QString("123"));
}

// Hyphens and spaces are removed; an incomplete number keeps its digits, and empty input gives an
// empty string.
void TestValidators::snilsToDigits() {
    QCOMPARE(SnilsToDigits("112-233-445 95"), QString("11223344595"));
    QCOMPARE(SnilsToDigits("123-456-78"), QString("12345678"));
    QCOMPARE(SnilsToDigits(""), QString(""));
}

// Each masked number goes through SnilsToDigits before the check, so only its digits count. The
// row names give the sum each valid number is expected to have, and which numbers have a sum that
// must be reduced.
void TestValidators::checkSnils_data() {
    QTest::addColumn<QString>("masked");
    QTest::addColumn<bool>("valid");
    QTest::newRow("sum 95") << "112-233-445 95" << true;
    QTest::newRow("sum 165 reduced") << "123-456-789 64" << true;
    QTest::newRow("sum 405 reduced") << "999-999-999 01" << true;
    QTest::newRow("sum 100") << "001-326-679 00" << true;
    QTest::newRow("sum 101") << "001-508-816 00" << true;
    QTest::newRow("sum 202 reduced to 0") << "006-996-683 00" << true;
    QTest::newRow("first checked number") << "001-001-999 65" << true;
    // The row names mark 001-001-999 as the first number whose check number is checked; the row
    // expects the number just below it to be invalid.
    QTest::newRow("threshold") << "001-001-998 64" << false;
    QTest::newRow("wrong check number") << "112-233-445 96" << false;
    QTest::newRow("incomplete number") << "123-456-78" << false;
    QTest::newRow("no check number") << "123-456-789" << false;
    QTest::newRow("one check digit") << "112-233-445 9" << false;
    QTest::newRow("letter in number") << "112-2А3-445 95" << false;
    QTest::newRow("letter in check number") << "112-233-445 9x" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("spaces") << "   " << false;
}

void TestValidators::checkSnils() {
    QFETCH(QString, masked);
    QFETCH(bool, valid);
    // Incomplete numbers, one or no check digit, letters, blanks and empty input all count as
    // invalid.
    QCOMPARE(CheckSnils(SnilsToDigits(masked)), valid);
}

QTEST_MAIN(TestValidators)
#include "test_validators.moc"
