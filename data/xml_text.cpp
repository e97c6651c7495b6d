/*
 * Writes element text with each CR and LF as a character reference, and parses strict decimal
 * integers, for the settings files.
 */
#include "data/xml_text.h"

#include <QXmlStreamWriter>

namespace data {

void WriteXmlText(QXmlStreamWriter& xml, const QString& text) {
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // For "a\r\nb" this writes "a", &#13;, an empty run, &#10;, and finally "b" after the
        // loop.
        if (text[i] != u'\r' && text[i] != u'\n') continue;
        xml.writeCharacters(text.mid(start, i - start));
        xml.writeEntityReference(text[i] == u'\r' ? QStringLiteral("#13") : QStringLiteral("#10"));
        start = i + 1;
    }
    xml.writeCharacters(text.mid(start));
}

bool ParseDecimalInt(QStringView text, int& value) {
    // Only ASCII digits after one optional sign reach toInt. A lone "+" or "-" leaves no digits
    // and is refused.
    const QStringView digits = text.startsWith(u'-') || text.startsWith(u'+') ? text.mid(1) : text;
    if (digits.isEmpty()) return false;
    for (QChar c : digits) {
        if (c < u'0' || c > u'9') return false;
    }
    bool ok = false;
    const int parsed = text.toInt(&ok, 10);
    // On overflow toInt fails and `value` keeps what it held.
    if (ok) value = parsed;
    return ok;
}

}  // namespace data
