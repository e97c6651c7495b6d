#pragma once
// A small register for the report and export tests: organisations, lookups and patients
// whose dates sit on the edges of the checks (relative to the server's current UTC day), the
// accounts that read it, and the independent spreadsheet reader.
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orm/protocol.h"
#include "orm/rest_client.h"
#include "tests/support/server_process.h"

namespace fixture {

inline QDate Today() { return QDateTime::currentDateTimeUtc().date(); }
inline std::string Iso(const QDate& date) { return date.toString(Qt::ISODate).toStdString(); }

// Organisations: 5 has no patients, 37 and 81 see the totals, 40 and 41 share a name.
inline constexpr int kMain = 12, kEmpty = 5, kTotals = 37, kTotalsToo = 81;
inline const char kMainName[] = "ГБУЗ «Тестовая ЦРБ»";
// Diagnosis codes whose TAB-code-colon text is 24 and 25 characters long.
inline const char kCode24[] = "F19.2-АБВГДЕЖЗИЙКЛМНОП";
inline const char kCode25[] = "F19.2-АБВГДЕЖЗИЙКЛМНОПР";

inline const char kUser[] = "crb";
inline const char kUserPassword[] = "secret";
// The log-on names of the organisations' users, who share kUserPassword; 37's is a regional
// account, which reads the whole register, the others read their own patients.
inline const char* LoginOf(int mo) {
    switch (mo) {
        case kEmpty:
            return "empty";
        case kTotals:
            return "nd";
        case kTotalsToo:
            return "pb";
        default:
            return kUser;
    }
}
inline const char kServiceUser[] = "ЭКС";
inline const char kServicePassword[] = "ABCDEF";
// A user whose group may not read the patients (password kUserPassword), as on a server that
// leaves the exports' reading to the service account.
inline const char kRefusedUser[] = "nopatients";

inline std::vector<std::string> RegisterSql() {
    const std::string t = Iso(Today());
    const std::string tomorrow = Iso(Today().addDays(1));
    std::vector<std::string> sql = {
        "INSERT INTO MO (ID, Name, Login) VALUES (5, 'Пустая больница', 'empty'), "
        "(12, 'ГБУЗ «Тестовая ЦРБ»', 'crb'), (37, 'Наркологический диспансер', 'nd'), "
        "(81, 'Психиатрическая больница', 'pb'), (40, 'Дублёр', 'dup1'), (41, 'Дублёр', 'dup2')",
        std::string("INSERT INTO Diagnose (ID, Code, Desc) VALUES (1, 'F10.2', ''), "
                    "(2, 'F20.0', ''), (3, '") +
            kCode24 + "', ''), (4, '" + kCode25 + "', '')",
        "INSERT INTO Uchet (ID, Name, Abbr) VALUES (1, 'Диспансерный', 'Д'), "
        "(2, 'Консультативный', 'К')",
        "INSERT INTO Reason (ID, Name) VALUES (1, 'Выздоровление'), (2, 'Смерть')",
    };
    const std::string columns =
        "INSERT INTO Patients (ID, MO, SS, Fam, Im, Ot, Sex, Dr, Region, Locality, Street, "
        "House, Flat, Uchet, Reason, DS, Last_visit, Last_stac, Uchet_vzat, Uchet_snat, Input) "
        "VALUES ";
    auto row = [&](const std::string& values) { sql.push_back(columns + "(" + values + ")"); };
    row("1, 12, '112-233-445 95', 'Иванов', 'Иван', 'Иванович', 'М', '1980-05-17', "
        "'Тестовская обл.', 'г. Примерск', 'ул. Ленина', '1', '2', 1, 0, 1, '" +
        t + "', '', '2020-01-10', '', '" + t + "T09:30:00'");
    row("2, 12, '', 'Петров', 'Пётр', 'Петрович', 'М', '1900-12-31', '', 'с. Дальнее', "
        "'', '', '', 2, 1, 2, '', '2019-03-03', '1901-01-01', '" +
        tomorrow + "', '2020-01-01'");
    row("3, 12, '112-233-445 95', 'Иванов', 'Иван', 'Иванович', 'М', '1980-05-17', '', '', "
        "'', '', '', 1, 2, 4, '2021-02-02', '', '', '2022-01-01T10:00:00', '" +
        t + "'");
    row("4, 12, '', 'Сидорова', 'Анна', '', 'Ж', '2001-01-01', '', '', 'БОМЖ', '', '', 99, "
        "0, 3, '1901-01-01', '', '" +
        t + "', '', '2023-06-01'");
    row("5, 12, '', 'Кузнецов', 'Олег', 'Олегович', 'М', '', '', '', '', '', '', 1, 0, 1, "
        "'2015-05-05', '', '2010-10-10', '', '2022-02-02'");
    row("6, 37, '', 'Смирнов', 'Сергей', '', 'М', '1920-12-31', '', '', '', '', '', 1, 0, 1, "
        "'" +
        t + "', '', '1921-01-01', '', '" + t + "'");
    row("7, 81, '', 'Волков', 'Дмитрий', '', 'М', '1950-02-02', '', '', '', '', '', 1, 0, 2, "
        "'2020-02-02', '', '2000-01-01', '2021-01-01', '" +
        t + "'");
    for (const char* values :
         {"8, 40, '', 'Орлов', 'Иван', '', 'М', '1970-01-01', '', '', '', '', '', 1, 0, 1, "
          "'2020-01-01', '', '2000-01-01', '', '2020-01-01'",
          "9, 41, '', 'Орлов', 'Иван', '', 'М', '1970-01-01', '', '', '', '', '', 1, 0, 1, "
          "'2020-01-01', '', '2000-01-01', '', '2020-01-01'",
          "10, 41, '', 'Зайцев', 'Иван', '', 'М', '1970-01-01', '', '', '', '', '', 1, 0, 1, "
          "'2020-01-01', '', '2000-01-01', '', '2020-01-01'"})
        row(values);
    return sql;
}

// A server with the register, the users of organisations 12, 5, 37 and 81, the export
// service account and the user refused the patients, over HTTPS when `tls` is given.
inline std::unique_ptr<testsupport::ServerProcess> StartServer(
    std::optional<testsupport::ServerTls> tls = {}) {
    testsupport::ServerOptions options;
    options.fixtureSql = RegisterSql();
    options.tls = std::move(tls);
    auto server = std::make_unique<testsupport::ServerProcess>(options);
    for (int mo : {kMain, kEmpty, kTotals, kTotalsToo})
        server->AddUser(LoginOf(mo), kUserPassword, mo == kTotals ? "Region" : "User");
    server->AddUser(kServiceUser, kServicePassword, "Export");
    // Reads every table but Patients (the 7th).
    server->ExecSql(
        "INSERT INTO AuthGroup (Ident, SessionTimeout, AccessRights) "
        "VALUES ('NoPatients', 60, '0,3-6,8,0,0,0,0')");
    server->AddUser(kRefusedUser, kUserPassword, "NoPatients");
    return server;
}

inline std::shared_ptr<orm::RestClient> SignIn(const testsupport::ServerProcess& server,
                                               const std::string& user,
                                               const std::string& password) {
    std::shared_ptr<const orm::TSQLModel> model = orm::CreateModel();
    auto client =
        std::make_shared<orm::RestClient>(server.Host(), std::to_string(server.Port()), model);
    client->ServerTimestampSynchronize();
    client->SetUser(user, password);
    return client;
}

inline std::string ServicePasswordHash() { return orm::PasswordHashHexa(kServicePassword); }

// The statistics report of organisation 12 as plain lines, with padding written out by an
// independent rule (QString::leftJustified), and the colour each line sets (empty: none).
struct Line {
    QString text;
    QString colour;  // "black", "red" or ""
};

inline QString Pad(const char* label) { return QString::fromUtf8(label).leftJustified(35); }

// The rule a date check of the statistics report states beside its count.
inline QString DateRule(const char* label) {
    const bool mayBeEmpty =
        QString::fromUtf8(label) != "снятия учета:" && QString::fromUtf8(label) != "стацлечения:";
    return mayBeEmpty ? QStringLiteral(" (раньше 1901 г., позже сегодня или не указана)")
                      : QStringLiteral(" (раньше 1901 г. или позже сегодня)");
}

inline QList<Line> MainReport() {
    const QString tab = QStringLiteral("\t");
    auto check = [&](const char* label, const char* count) {
        return Line{tab + Pad(label) + tab + count + DateRule(label), QStringLiteral("black")};
    };
    auto red = [&](const char* label, const char* count, const char* ids) {
        return Line{tab + QString::fromUtf8(label) + tab + QString::fromUtf8(count) +
                        DateRule(label) + ", номера: " + QString::fromUtf8(ids),
                    QStringLiteral("red")};
    };
    auto count = [&](const char* label, const char* value) {
        return Line{tab + Pad(label) + tab + value, {}};
    };
    auto diagnosis = [&](const char* code, const char* value) {
        return Line{(tab + QString::fromUtf8(code) + ":").leftJustified(25) + tab + value, {}};
    };
    return {
        {QStringLiteral("Неверно введенные даты"), {}},
        // The ids come as the server returns them: by the day of birth, a missing one first.
        red("рождения:", "2", "5, 2"),
        red("взятия на учет:", "1", "3"),
        red("снятия учета:", "1", "2"),
        red("посещения:", "1", "2"),
        check("стацлечения:", "0"),
        {QString(), {}},
        {QStringLiteral("Пациентов"), {}},
        count("введено:", "5"),
        count("сегодня:", "2"),
        Line{tab + Pad("уникальных:") + tab + "4", QStringLiteral("black")},
        count("на учете:", "3"),
        count("снято с учета:", "2"),
        {QString(), {}},
        {QStringLiteral("Поставлены диагнозы"), {}},
        diagnosis("F10.2", "2"),
        diagnosis("F20.0", "1"),
        diagnosis(kCode24, "1"),
        diagnosis(kCode25, "1"),
    };
}

// The data-quality message for the six counts, each line beginning with LF CR and ending
// with the rule its count applies.
inline QString QualityMessage(const QList<int>& counts) {
    const char* labels[] = {"Улица БОМЖ:",
                            "Неверная дата рождения:",
                            "Неверная дата взятия на учет:",
                            "Неверная дата снятия учета:",
                            "Неверная дата посещения:",
                            "Неверная дата стацлечения:"};
    const QString emptyToo = " (раньше 1921 г., позже сегодня или не указана)";
    const QString setOnly = " (раньше 1921 г. или позже сегодня)";
    const QString rules[] = {"", emptyToo, emptyToo, setOnly, emptyToo, setOnly};
    QString text;
    for (int i = 0; i < 6; ++i)
        text += QStringLiteral("\n\r") + QString::fromUtf8(labels[i]) + "\t" +
                QString::number(counts[i]) + rules[i];
    return text;
}
// The fixture register's counts, as a regional account sees them.
inline QString RegisterQualityMessage() { return QualityMessage({1, 3, 2, 1, 2, 0}); }
// The counts organisation 12 sees: those of its own patients.
inline QString MainQualityMessage() { return QualityMessage({1, 2, 2, 1, 2, 0}); }

// Runs the independent spreadsheet helper (python3-xlrd / python3-xlwt).
// The source folder comes from the build: a compiler cache may make __FILE__ relative.
inline QString XlsTool() {
    return QStringLiteral(VELORUM_SOURCE_DIR "/tests/reports/export_workbooks.py");
}
inline QByteArray RunXlsTool(const QStringList& args, bool* ok = nullptr) {
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"), QStringList{XlsTool()} + args);
    bool finished = process.waitForFinished(60000);
    if (ok)
        *ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return process.readAllStandardOutput();
}
inline bool MakeTemplates(const QString& folder) {
    bool ok = false;
    RunXlsTool({QStringLiteral("make-templates"), folder}, &ok);
    return ok;
}
// Sheets of a workbook as xlrd reads them: {"sheets": [{"name", "cells": [[r, c, type,
// value, format]…]}]}.
inline QJsonObject DumpWorkbook(const QString& path) {
    return QJsonDocument::fromJson(RunXlsTool({QStringLiteral("dump"), path})).object();
}

}  // namespace fixture
