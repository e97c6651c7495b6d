#pragma once
// Small pieces shared by the XML settings files.
#include <QString>
#include <QStringView>

class QXmlStreamWriter;

namespace data {

// Element text with the usual escaping; line breaks as character references, so that they
// survive reading back and never break the file's own line layout.
void WriteXmlText(QXmlStreamWriter& xml, const QString& text);

// An optionally signed run of ASCII digits that fits an int.
bool ParseDecimalInt(QStringView text, int& value);

}  // namespace data
