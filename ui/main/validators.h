#pragma once
// Key filters of the main window's text fields and the SNILS check.
//
// A filter gets the typed character (one UTF-16 code unit) by reference from a field's
// key-press handler: it lets it through, replaces it, or sets it to code 0, which discards
// the keystroke. Text set by the program or pasted does not pass through the filters.
#include <QChar>
#include <QString>

class QLineEdit;

// Record number: digits, and "#" or "№" as the first character only.
void FilterNumberKey(QChar& key, const QString& text);
// Surname, first name, patronymic: Cyrillic capitals (the key is upper-cased), space, hyphen.
void FilterNameKey(QChar& key);
// Address parts: as names, plus "/" and the digits.
void FilterAddressKey(QChar& key);
// ICD code: one letter, then digits with a point as the fourth character. `selStart` is the
// number of characters before the caret.
void FilterDiagnosisKey(QChar& key, const QString& text, int selStart, int selLength);
// SNILS: digits only, building the mask "000-000-000 00" in `edit` while they are typed.
void FilterSnilsKey(QChar& key, QLineEdit& edit);

// The eleven digits of a masked SNILS (fewer when the text is shorter).
QString SnilsToDigits(const QString& masked);
// Whether the SNILS in digits form carries the right check number. Never fails: malformed
// input gives false.
bool CheckSnils(const QString& digits);
