/*
 * Filters keystrokes for the main window's fields and checks SNILS numbers. Each Filter function
 * looks at the typed character, and sometimes the field's text, caret or selection, then keeps,
 * replaces or zeroes it. The SNILS filter also edits the QLineEdit itself to insert the mask
 * separators. SnilsToDigits strips that mask so CheckSnils can parse the nine-digit number and the
 * check part, and compare them with orm::SnilsCheckNumber.
 */
#include "ui/main/validators.h"

#include <QLineEdit>
#include <limits>

#include "orm/snils.h"

namespace {

constexpr char16_t kDiscarded = 0;
constexpr char16_t kBackspace = 8;
constexpr char16_t kTab = 9;
constexpr char16_t kEnter = 13;
constexpr char16_t kSpace = 32;
constexpr char16_t kHyphen = u'-';

constexpr int kSnilsMaskLength = 14;  // "000-000-000 00"
using orm::kSnilsNumberDigits;
// Numbers up to 001-001-998 were issued without a check number; the rule does not hold there.
using orm::kSnilsFirstChecked;

bool IsAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

bool IsNavigationKey(QChar key) { return key == kBackspace || key == kTab || key == kEnter; }

bool IsCyrillicCapital(QChar c) { return c == u'Ё' || (c >= u'А' && c <= u'Я'); }

// The keys every name-like field takes after upper-casing.
bool IsNameKey(QChar key) {
    return key == kBackspace || key == kEnter || key == kSpace || key == kHyphen ||
           IsCyrillicCapital(key);
}

bool IsSnilsSeparator(QChar c) { return c == kSpace || c == kHyphen; }

// The value of a run of ASCII digits that fits an int; false for anything else.
bool ParseDigits(QStringView text, int& value) {
    if (text.isEmpty()) return false;
    long long result = 0;
    for (QChar c : text) {
        if (!IsAsciiDigit(c)) return false;
        result = result * 10 + (c.unicode() - u'0');
        // Checking after every digit keeps result at most INT_MAX*10+9 before the test, so the
        // long long cannot overflow; "2147483648" fails on its last digit.
        if (result > std::numeric_limits<int>::max()) return false;
    }
    value = static_cast<int>(result);
    return true;
}

}  // namespace

void FilterNumberKey(QChar& key, const QString& text) {
    // The sign is accepted only while the field is empty.
    if (key == u'#' || key == u'№') {
        if (!text.isEmpty()) key = kDiscarded;
    } else if (key != kBackspace && key != kEnter && !IsAsciiDigit(key)) {
        key = kDiscarded;
    }
}

void FilterNameKey(QChar& key) {
    key = key.toUpper();
    if (!IsNameKey(key)) key = kDiscarded;
}

void FilterAddressKey(QChar& key) {
    key = key.toUpper();
    // '/' is the code just before '0', so this range admits the slash and the ten digits.
    if (!IsNameKey(key) && !(key >= u'/' && key <= u'9')) key = kDiscarded;
}

void FilterDiagnosisKey(QChar& key, const QString& text, int selStart, int selLength) {
    if (IsNavigationKey(key)) return;
    const auto length = text.size();
    if (length == selLength) {  // the key replaces the whole text: the code starts with a letter
        if (!key.isLetter()) key = kDiscarded;
        return;
    }
    // A leading letter already fills the letter slot: refuse another letter, and anything typed
    // before it. Without one, digits are refused.
    if (!text.isEmpty() && text[0].isLetter()) {
        if (key.isLetter() || selStart == 0) {
            key = kDiscarded;
            return;
        }
    } else if (key.isDigit()) {
        key = kDiscarded;
        return;
    }
    if (key.isLetter()) return;
    // With three characters and the caret at the end, any non-letter becomes the point: "A01" plus
    // '5' yields "A01.", and the '5' is lost.
    if (length == 3 && selStart == 3) {
        key = u'.';
    } else if (!key.isDigit()) {
        key = kDiscarded;
    }
}

void FilterSnilsKey(QChar& key, QLineEdit& edit) {
    const int caret = edit.cursorPosition();
    QString text = edit.text();
    if (IsNavigationKey(key)) {
        // Erasing the first digit of a group takes the separator before it along.
        if (caret < 2 || !IsSnilsSeparator(text[caret - 2])) return;
        // The key then falls through and is discarded by the length check, so this truncation
        // replaces the normal erase.
        text.truncate(caret - 2);
        edit.setText(text);
        edit.setCursorPosition(text.size());
    }
    if (text.size() >= kSnilsMaskLength || !key.isDigit()) {
        key = kDiscarded;
        return;
    }
    // Positions 3, 7 and 11 follow a full group: "123" plus '4' gets "-" appended first, giving
    // "123-4".
    if (caret == 3 || caret == 7 || caret == 11) {
        text.append(caret == 11 ? QChar(kSpace) : QChar(kHyphen));
        edit.setText(text);
        edit.setCursorPosition(text.size());
    }
}

QString SnilsToDigits(const QString& masked) {
    // Skips the separators at indexes 3, 7 and 11.
    return masked.mid(0, 3) + masked.mid(4, 3) + masked.mid(8, 3) + masked.mid(12, 2);
}

bool CheckSnils(const QString& digits) {
    if (digits.trimmed().isEmpty()) return false;
    const QStringView number = QStringView(digits).left(kSnilsNumberDigits);
    int value = 0;
    if (number.size() < kSnilsNumberDigits || !ParseDigits(number, value)) return false;
    if (value < kSnilsFirstChecked) return false;
    int check = 0;
    // Whatever follows the nine digits must be an all-digit check part; an empty rest fails.
    if (!ParseDigits(QStringView(digits).mid(kSnilsNumberDigits), check)) return false;
    // ParseDigits has already confirmed ASCII digits, so the Latin-1 conversion loses nothing.
    const QByteArray digitsOnly = number.toLatin1();
    return check == orm::SnilsCheckNumber({digitsOnly.constData(), size_t(digitsOnly.size())});
}
