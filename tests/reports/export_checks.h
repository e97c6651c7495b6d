/*
 * Turns the reader's JSON dump of a workbook into a map from (row, column) to cell, and checks an
 * exported sheet against its template overlaid with the cells the export wrote. Folders gives each
 * test its own temporary data and export folders. MakeTemplates must have filled the data folder
 * before an export reads a template from it, and Exported lists what an export left behind.
 */
#pragma once
// Reading exported workbooks back through the independent reader and comparing them with
// their templates.
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QPair>
#include <QTemporaryDir>
#include <QtTest>

#include "reports/patient_export.h"
#include "tests/reports/register_fixture.h"

namespace fixture {

// xlrd's cell types.
enum CellType { kText = 1, kNumber = 2, kDate = 3, kBlank = 6 };

// One cell as the dump reports it: the reader's type number, its value and its number format.
// Equality compares all three, so a date written as text, or with another format, does not match.
struct Cell {
    int type = 0;
    QJsonValue value;
    QString format;
    bool operator==(const Cell&) const = default;
};
using Cells = QMap<QPair<int, int>, Cell>;

// Collects the cells of each sheet named sheetName, keyed by the first two entries of each [r, c,
// type, value, format] array. A name that is not present gives an empty map. If two sheets share
// the name, the later sheet's cells overwrite the earlier ones at equal keys.
inline Cells SheetCells(const QJsonObject& book, const QString& sheetName) {
    Cells cells;
    for (const QJsonValue& sheet : book[QStringLiteral("sheets")].toArray()) {
        if (sheet[QStringLiteral("name")].toString() != sheetName) continue;
        for (const QJsonValue& cell : sheet[QStringLiteral("cells")].toArray()) {
            QJsonArray c = cell.toArray();
            cells[{c[0].toInt(), c[1].toInt()}] = {c[2].toInt(), c[3], c[4].toString()};
        }
    }
    return cells;
}

inline QStringList SheetNames(const QJsonObject& book) {
    QStringList names;
    for (const QJsonValue& sheet : book[QStringLiteral("sheets")].toArray())
        names << sheet[QStringLiteral("name")].toString();
    return names;
}

inline Cell Text(const QString& text) { return {kText, text, QStringLiteral("General")}; }
inline Cell Date(const QString& iso, const char* format = "DD.MM.YYYY") {
    return {kDate, iso, QString::fromUtf8(format)};
}

// The sheet's cells: `written` where given, the template's everywhere else.
inline void CompareSheet(const Cells& actual, const Cells& templ, const Cells& written) {
    // Written cells replace the template's cell at the same key and add keys the template lacks.
    // For example, template {(0,0)} plus written {(1,0)} expects both cells.
    Cells expected = templ;
    for (auto it = written.begin(); it != written.end(); ++it) expected[it.key()] = it.value();
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        QVERIFY2(actual.contains(it.key()),
                 qPrintable(
                     QStringLiteral("no cell at %1,%2").arg(it.key().first).arg(it.key().second)));
        const Cell& got = actual[it.key()];
        QVERIFY2(got == it.value(),
                 qPrintable(QStringLiteral("cell %1,%2: got %3 '%4' '%5', expected %6 '%7' '%8'")
                                .arg(it.key().first)
                                .arg(it.key().second)
                                .arg(got.type)
                                .arg(got.value.toVariant().toString(), got.format)
                                .arg(it.value().type)
                                .arg(it.value().value.toVariant().toString(), it.value().format)));
    }
    // The loop only catches cells that are missing or that differ. This size check catches extra
    // cells that are in neither the template nor the written set.
    QCOMPARE(actual.size(), expected.size());
}

// A work folder pair with the fixture templates in "data".
struct Folders {
    // Declared before folders, so the directory exists when the constructor builds the paths. The
    // directory and its contents are removed when the Folders is destroyed.
    QTemporaryDir root;
    reports::ExportFolders folders;
    Folders() {
        QDir(root.path()).mkpath(QStringLiteral("data"));
        QDir(root.path()).mkpath(QStringLiteral("export"));
        // Both paths end with a slash because callers append file names directly, as in
        // folders.data + a template name.
        folders = {root.path() + "/data/", root.path() + "/export/"};
    }
    bool MakeTemplates() const { return fixture::MakeTemplates(folders.data); }
    QStringList Exported() const {
        return QDir(folders.exportDir).entryList(QDir::Files | QDir::NoDotAndDotDot);
    }
};

}  // namespace fixture
