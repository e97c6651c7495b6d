// The patient export read back by an independent reader (python3-xlrd), read through the
// user's own session, its failures, and the short-lived service connection it falls back on.
#include <QFile>
#include <QtTest>

#include "reports/patient_export.h"
#include "reports/service_connection.h"
#include "tests/reports/export_checks.h"
#include "tests/support/test_certificates.h"

using namespace fixture;

namespace {

// A fixed clock: 09:05:03 on 14 Dec 2026 gives the stamp in kExportName.
const QDateTime kMoment(QDate(2026, 12, 14), QTime(9, 5, 3));
const QString kExportName = QStringLiteral("выгрузка на 09-05-03-14-12-2026.xls");

// An installation that names the service account, with this password hash.
data::InstallationSettings ServiceAccount(const std::string& hash,
                                          data::ServerTlsSettings tls = {}) {
    // Only the service account and the TLS settings are filled in. The server address is passed to
    // OpenServiceConnection separately.
    data::InstallationSettings installation;
    installation.serviceAccount = {QString::fromUtf8(kServiceUser), QString::fromStdString(hash)};
    installation.tls = std::move(tls);
    return installation;
}

// Row `row` (zero-based) of the export: the 19 columns as the patient's fields give them.
Cells PatientRow(int row, const QList<Cell>& columns) {
    // Columns of type 0 (a default Cell) are left out, so CompareSheet expects the template's own
    // cell there. By contrast, Text(QString()) expects an empty text cell written over it.
    Cells cells;
    for (int col = 0; col < columns.size(); ++col)
        if (columns[col].type != 0) cells[{row, col}] = columns[col];
    return cells;
}

// The five patients of organisation 12; a default Cell leaves the template's cell.
Cells MainOrganisationRows() {
    // The expected dates are computed from the same UTC day that RegisterSql wrote into the
    // register, so they agree on any run date.
    const QString today = QString::fromStdString(Iso(Today()));
    const QString tomorrow = QString::fromStdString(Iso(Today().addDays(1)));
    // none keeps the template's cell, while empty expects the export to write an empty text.
    const Cell mo = Text(QString::fromUtf8(kMainName)), none, empty = Text(QString());
    Cells rows;
    auto add = [&rows](const Cells& row) { rows.insert(row); };
    // Row 0 is the template's heading, and the patients follow in id order, so row n holds patient
    // n. In this row the reason is 0 and matches no Reason entry, so column 18 keeps the
    // template's cell.
    add(PatientRow(1,
                   {mo, Text("112-233-445 95"), Text("Иванов"), Text("Иван"), Text("Иванович"),
                    Date("1980-05-17"), Text("М"), Text("Тестовская обл."), Text("г. Примерск"),
                    Text("ул. Ленина"), Text("1"), Text("2"), Text("Диспансерный"), Text("F10.2"),
                    Date(today, "DD.MM.YYYY HH:MM"), none, Date("2020-01-10"), none, none}));
    // Петров's blank SS and address parts come out as empty text, but his blank visit date in
    // column 14 stays the template's cell. Reason 1 becomes Выздоровление.
    add(PatientRow(2, {mo, empty, Text("Петров"), Text("Пётр"), Text("Петрович"),
                       Date("1900-12-31"), Text("М"), empty, Text("с. Дальнее"), empty, empty,
                       empty, Text("Консультативный"), Text("F20.0"), none, Date("2019-03-03"),
                       Date("1901-01-01"), Date(tomorrow), Text("Выздоровление")}));
    // Diagnosis 4 gives the 25-character code kCode25. The deregistration value keeps its time
    // part, 2022-01-01T10:00:00, in the date column.
    add(PatientRow(3, {mo, Text("112-233-445 95"), Text("Иванов"), Text("Иван"), Text("Иванович"),
                       Date("1980-05-17"), Text("М"), empty, empty, empty, empty, empty,
                       Text("Диспансерный"), Text(QString::fromUtf8(kCode25)), Date("2021-02-02"),
                       none, none, Date("2022-01-01T10:00:00"), Text("Смерть")}));
    // Uchet 99 matches no Uchet entry, so column 12 is written as empty text, whereas reason 0
    // leaves column 18 as the template's cell.
    add(PatientRow(
        4, {mo, empty, Text("Сидорова"), Text("Анна"), empty, Date("2001-01-01"), Text("Ж"), empty,
            empty, Text("БОМЖ"), empty, empty, empty, Text(QString::fromUtf8(kCode24)),
            Date("1901-01-01"), none, Date(today), none, none}));
    // A blank birth date leaves column 5 as the template's cell, unlike the blank text fields,
    // which are written empty.
    add(PatientRow(5, {mo, empty, Text("Кузнецов"), Text("Олег"), Text("Олегович"), none, Text("М"),
                       empty, empty, empty, empty, empty, Text("Диспансерный"), Text("F10.2"),
                       Date("2015-05-05"), none, Date("2010-10-10"), none, none}));
    return rows;
}

}  // namespace

class TestPatientExport : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        server_ = StartServer();
        // The service connection takes the address as strings, built once from the shared server.
        address_ = {QString::fromStdString(server_->Host()), QString::number(server_->Port())};
        user_ = SignIn(*server_, kUser, kUserPassword);
        QVERIFY(user_->SignedIn());
        QString error;
        // Opened once with the correct service password hash. sessionRefusedThePatientsSaysSo uses
        // it to show that the fallback account can save.
        service_ =
            reports::OpenServiceConnection(ServiceAccount(ServicePasswordHash()), address_, &error);
        QVERIFY2(service_, qPrintable(error));
        // templates_ keeps a set of templates no export writes into. It supplies the expected
        // template cells and the bytes that each exported template file must still match.
        QVERIFY(templates_.MakeTemplates());
        templateDump_ = DumpWorkbook(templates_.folders.data + reports::kPatientTemplate);
        QVERIFY(!SheetNames(templateDump_).isEmpty());
    }

    void exportWritesEveryColumnIntoTheTemplate() {
        Folders work;
        QVERIFY(work.MakeTemplates());
        QList<QPair<int, int>> progress;
        // Exports organisation 12 with a progress callback and the fixed clock, so the progress
        // calls and the file name can both be checked.
        auto outcome = reports::ExportPatientsTo(
            *user_, kMain, work.folders,
            [&progress](int done, int total) {
                progress.append({done, total});
            },
            [] { return kMoment; });
        QCOMPARE(outcome.kind, reports::ExportOutcome::Saved);
        QCOMPARE(outcome.path, work.folders.exportDir + kExportName);
        QCOMPARE(work.Exported(), QStringList{kExportName});
        // Five progress calls for the five patients, the last reporting 5 of 5.
        QCOMPARE(progress.size(), 5);
        QCOMPARE(progress.last(), qMakePair(5, 5));

        QJsonObject book = DumpWorkbook(outcome.path);
        QCOMPARE(SheetNames(book), SheetNames(templateDump_));
        CompareSheet(SheetCells(book, "Пациенты"), SheetCells(templateDump_, "Пациенты"),
                     MainOrganisationRows());
        // The second sheet receives nothing and must equal the template.
        CompareSheet(SheetCells(book, "Справка"), SheetCells(templateDump_, "Справка"), {});

        QFile templ(work.folders.data + reports::kPatientTemplate);
        QFile original(templates_.folders.data + reports::kPatientTemplate);
        QVERIFY(templ.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
        // The work folder's template must still match the untouched copy byte for byte after the
        // export has read it.
        QVERIFY2(templ.readAll() == original.readAll(), "the template is never written back");
    }

    // 150 000 patients do not fit one sheet of the format (65 536 rows): they go on on copies
    // of the first sheet, each with the title row, in record order, and the outcome says how
    // many sheets there are. Read back by xlrd.
    void morePatientsThanASheetHoldsGoOnOnCopies() {
        // Large enough to fill two sheets of kPatientsPerSheet patients and spill onto a third.
        constexpr int kPatients = 150000;
        auto big = StartServer();
        // A separate server keeps the shared register unchanged. The recursive query inserts Ф1 to
        // Ф150000 for organisation 5, which has no fixture patients, so each surname's number is
        // its record order.
        big->ExecSql(
            "INSERT INTO Patients (MO, Fam, Uchet, DS, Input) WITH RECURSIVE n(i) AS "
            "(SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(kPatients) + ") SELECT 5, 'Ф' || i, 1, 1, '2024-01-01' FROM n");
        auto session = SignIn(*big, LoginOf(kEmpty), kUserPassword);
        Folders work;
        QVERIFY(work.MakeTemplates());
        auto outcome = reports::ExportPatientsTo(*session, kEmpty, work.folders);
        QCOMPARE(outcome.kind, reports::ExportOutcome::Saved);
        // Copies of the first sheet are appended after the template's Справка sheet, as the names
        // list expects.
        QCOMPARE(outcome.sheets, 3);

        bool ok = false;
        // Asks the helper for each sheet's heading row and its column 2, the surname.
        const QByteArray json = RunXlsTool({"column", outcome.path, "2"}, &ok);
        QVERIFY(ok);
        const QJsonArray sheets = QJsonDocument::fromJson(json)["sheets"].toArray();
        const QStringList names = {"Пациенты", "Справка", "Пациенты (2)", "Пациенты (3)"};
        QCOMPARE(sheets.size(), names.size());
        const QJsonArray heading = sheets[0]["heading"].toArray();
        QCOMPARE(heading[2].toString(), QString("Фамилия"));
        int next = 1;
        for (int i = 0; i < sheets.size(); ++i) {
            QCOMPARE(sheets[i]["name"].toString(), names[i]);
            // Справка holds no patients, so it is only checked by name.
            if (i == 1) continue;
            QCOMPARE(sheets[i]["heading"].toArray(), heading);
            const QJsonArray values = sheets[i]["values"].toArray();
            // A full sheet holds kPatientsPerSheet patients, and the last holds the remainder.
            // next carries the running surname number from one sheet to the next.
            const int rows = std::min(kPatients - next + 1, reports::kPatientsPerSheet);
            QVERIFY(values.size() >= rows);
            for (int row = 0; row < rows; ++row, ++next) {
                // The row reported is row + 2, counting from 1 and past the heading, as a
                // spreadsheet shows it.
                if (values[row].toString() != "Ф" + QString::number(next))
                    QFAIL(qPrintable(names[i] + " row " + QString::number(row + 2)));
            }
        }
        // Every surname from Ф1 to Ф150000 was found, in order.
        QCOMPARE(next, kPatients + 1);
    }

    void organisationZeroExportsEveryPatientTheSessionReads_data() {
        QTest::addColumn<QString>("login");
        QTest::addColumn<int>("patients");
        // Organisation 0 applies no filter. Organisation 12's user gets its 5 patients, and the
        // regional account gets all 10 in the register.
        QTest::newRow("an organisation's user: its own") << QString::fromUtf8(kUser) << 5;
        QTest::newRow("a regional account: the register")
            << QString::fromUtf8(LoginOf(kTotals)) << 10;
    }

    void organisationZeroExportsEveryPatientTheSessionReads() {
        QFETCH(QString, login);
        QFETCH(int, patients);
        Folders work;
        QVERIFY(work.MakeTemplates());
        auto session = SignIn(*server_, login.toStdString(), kUserPassword);
        auto outcome = reports::ExportPatientsTo(*session, 0, work.folders);
        QCOMPARE(outcome.kind, reports::ExportOutcome::Saved);
        Cells cells = SheetCells(DumpWorkbook(outcome.path), "Пациенты");
        QSet<int> rows;
        for (auto it = cells.begin(); it != cells.end(); ++it)
            if (it.key().second == 2 && it.key().first > 0) rows.insert(it.key().first);
        QCOMPARE(rows.size(), patients);
    }

    void nothingIsSavedWhenNothingIsWritten_data() {
        QTest::addColumn<QByteArray>("templateBytes");  // empty: template missing
        QTest::addColumn<int>("mo");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("messageStart");

        QTest::newRow("missing template")
            << QByteArray() << kMain << int(reports::ExportOutcome::Failed)
            << "Ошибка при работе с excel файлом";
        // Forty lines of text, so the template file exists and is not empty, yet it is not a
        // workbook.
        QTest::newRow("corrupt template")
            << QByteArray("это не таблица, а просто текст\n").repeated(40) << kMain
            << int(reports::ExportOutcome::Failed) << "Ошибка при работе с excel файлом";
        // NoData carries no message. An empty messageStart matches any message, because startsWith
        // with an empty string is true.
        QTest::newRow("organisation without patients")
            << QByteArray("template") << kEmpty << int(reports::ExportOutcome::NoData) << QString();
        // Organisation 12's user asks for organisation 37's patients, reads none of them, and gets
        // the same outcome as an organisation with no patients.
        QTest::newRow("another organisation's patients")
            << QByteArray("template") << kTotals << int(reports::ExportOutcome::NoData)
            << QString();
    }

    void nothingIsSavedWhenNothingIsWritten() {
        QFETCH(QByteArray, templateBytes);
        QFETCH(int, mo);
        QFETCH(int, kind);
        QFETCH(QString, messageStart);
        Folders work;
        // "template" stands for real templates. Any other non-empty bytes become the template
        // file, and an empty value leaves the data folder without one.
        if (templateBytes == "template") {
            QVERIFY(work.MakeTemplates());
        } else if (!templateBytes.isEmpty()) {
            QFile file(work.folders.data + reports::kPatientTemplate);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(templateBytes);
        }
        auto outcome = reports::ExportPatientsTo(*user_, mo, work.folders);
        QCOMPARE(int(outcome.kind), kind);
        QVERIFY2(outcome.message.startsWith(messageStart), qPrintable(outcome.message));
        // Neither a failure nor NoData reports a path, and the export folder stays empty.
        QVERIFY(outcome.path.isEmpty());
        QCOMPARE(work.Exported(), QStringList());
    }

    void failedSaveIsReportedAndLeavesNoFile() {
        Folders work;
        QVERIFY(work.MakeTemplates());
        // The export folder's place is taken by a file, so nothing can be saved there.
        QDir(work.folders.exportDir).removeRecursively();
        // exportDir ends with a slash; chopped(1) gives the folder's own path, where a plain file
        // now sits.
        QFile blocker(work.folders.exportDir.chopped(1));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        auto outcome =
            reports::ExportPatientsTo(*user_, kMain, work.folders, {}, [] { return kMoment; });
        QCOMPARE(outcome.kind, reports::ExportOutcome::Failed);
        QVERIFY2(outcome.message.startsWith("Не удалось сохранить файл"),
                 qPrintable(outcome.message));
        // A failed save is not a refusal, so it does not call for the service-account fallback.
        QVERIFY(!outcome.refused);
        QVERIFY(outcome.path.isEmpty());
        QVERIFY(!QFile::exists(work.folders.exportDir + kExportName));
    }

    // The outcome that lets the export fall back on the service account.
    void sessionRefusedThePatientsSaysSo() {
        Folders work;
        QVERIFY(work.MakeTemplates());
        auto refused = SignIn(*server_, kRefusedUser, kUserPassword);
        QVERIFY(refused->SignedIn());
        auto outcome = reports::ExportPatientsTo(*refused, kMain, work.folders);
        QCOMPARE(outcome.kind, reports::ExportOutcome::Failed);
        QVERIFY(outcome.refused);
        QCOMPARE(outcome.message,
                 QStringLiteral("Сервер не разрешил учетной записи \"nopatients\" читать список "
                                "пациентов"));
        QCOMPARE(work.Exported(), QStringList());
        // The same request through the service connection, whose account may read the patients, is
        // saved.
        QVERIFY(reports::ExportPatientsTo(*service_, kMain, work.folders).kind ==
                reports::ExportOutcome::Saved);
    }

    void serviceConnectionNeedsTheServiceAccount_data() {
        QTest::addColumn<QString>("hash");
        QTest::addColumn<bool>("port");  // false: a port where nothing listens
        QTest::addColumn<QString>("messageStart");
        QTest::newRow("wrong password hash")
            << QString::fromStdString(orm::PasswordHashHexa("WRONG")) << true
            << "Сервер не принял служебную учетную запись";
        // Only the "Сервер" prefix is required of the error text for a server that does not
        // answer.
        QTest::newRow("server not answering")
            << QString::fromStdString(ServicePasswordHash()) << false << "Сервер";
    }

    void serviceConnectionNeedsTheServiceAccount() {
        QFETCH(QString, hash);
        QFETCH(bool, port);
        QFETCH(QString, messageStart);
        data::ServerAddress address = address_;
        if (!port) {
            // A server is started only to obtain a port, then stopped, so that nothing listens
            // there.
            testsupport::ServerProcess gone;
            address.port = QString::number(gone.Port());
            gone.Stop();
        }
        QString error;
        auto client =
            reports::OpenServiceConnection(ServiceAccount(hash.toStdString()), address, &error);
        QVERIFY(!client);
        QVERIFY2(error.startsWith(messageStart), qPrintable(error));
    }

    void serviceConnectionUsesTheInstallationsTls() {
        const testsupport::TestCertificates& files = testsupport::TestCertificates::Get();
        // A TLS server whose certificate is signed by files.ca.
        const auto server = StartServer(
            testsupport::ServerTls{files.server.certificate, files.server.key, files.ca});
        const data::ServerAddress address{"127.0.0.1", QString::number(server->Port())};
        const auto open = [&address](const std::string& caFile, QString& error) {
            return reports::OpenServiceConnection(
                ServiceAccount(ServicePasswordHash(), {true, QString::fromStdString(caFile)}),
                address, &error);
        };
        QString error;
        // Trusting a CA that did not sign the server's certificate fails the verification, and no
        // connection is returned.
        QVERIFY(!open(files.otherCa, error));
        QVERIFY2(error.startsWith("Сертификат сервера не прошел проверку"), qPrintable(error));
        const auto client = open(files.ca, error);
        QVERIFY2(client, qPrintable(error));
        // A query that succeeds shows that the connection is both verified and signed in.
        QVERIFY(client->ExecuteList("SELECT count(*) FROM Patients"));
    }

    void timeStampPattern() {
        // The stamp is hour-minute-second-day-month-year, each zero-padded: 23:04:05 on 2 Jan 2027
        // gives 23-04-05-02-01-2027.
        QCOMPARE(reports::TimeStamp(QDateTime(QDate(2027, 1, 2), QTime(23, 4, 5))),
                 QStringLiteral("23-04-05-02-01-2027"));
    }

private:
    std::unique_ptr<testsupport::ServerProcess> server_;
    data::ServerAddress address_;
    std::shared_ptr<orm::RestClient> user_;
    // Owned by the test alone, unlike the user session, which is shared.
    std::unique_ptr<orm::RestClient> service_;
    // Filled once in initTestCase and never exported into, so it stays the reference for templates
    // and their bytes.
    Folders templates_;
    QJsonObject templateDump_;
};

QTEST_GUILESS_MAIN(TestPatientExport)
#include "test_patient_export.moc"
