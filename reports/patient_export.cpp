#include "reports/patient_export.h"

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "data/patient_store.h"
#include "orm/rest_client.h"
#include "platform/desktop_services.h"
#include "reports/service_connection.h"
#include "reports/xls/workbook.h"

namespace reports {
namespace {

const QString kWorkbookError = QStringLiteral("Ошибка при работе с excel файлом");

// Names and codes that the patient rows refer to, each retrieved by id once per export: the
// rows of one organisation share a handful of categories and reasons and a few hundred
// diagnoses, and an export is one snapshot, so the cells come out as with a request per cell.
class Lookups {
public:
    explicit Lookups(orm::RestClient& client) : client_(client) {}

    std::string MOName(int id) { return Find<orm::TSQLMO>(id, &orm::TSQLMO::Name); }
    std::string UchetName(int id) { return Find<orm::TSQLUchet>(id, &orm::TSQLUchet::Name); }
    std::string DiagnoseCode(int id) {
        return Find<orm::TSQLDiagnose>(id, &orm::TSQLDiagnose::Code);
    }
    std::string ReasonName(int id) { return Find<orm::TSQLReason>(id, &orm::TSQLReason::Name); }

private:
    // The column of the row with this id; empty when there is no such row.
    template <class Record>
    std::string Find(int id, std::string Record::*column) {
        Record record;
        auto key = std::make_pair(std::string(record.TableName()), id);
        auto found = cache_.find(key);
        if (found != cache_.end()) return found->second;
        std::string value;
        if (client_.Retrieve("id = ?", orm::BoundValue(int64_t{id}), record) && record.ID != 0)
            value = record.*column;
        cache_.emplace(std::move(key), value);
        return value;
    }

    orm::RestClient& client_;
    std::map<std::pair<std::string, int>, std::string> cache_;
};

QDateTime Now(const Clock& now) { return now ? now() : QDateTime::currentDateTime(); }

std::filesystem::path FilePath(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

ExportOutcome Failed(const QString& message) { return {ExportOutcome::Failed, {}, message}; }

// The server's answer to a session without the right to read: no access (405), or a
// session it does not accept for that (403).
bool IsRefusal(int status) { return status == 403 || status == 405; }

ExportOutcome Save(const xls::Workbook& book, const QString& path) {
    std::string error;
    if (!book.Save(FilePath(path), &error))
        return Failed(QStringLiteral("Не удалось сохранить файл \"%1\":\n%2")
                          .arg(path, QString::fromStdString(error)));
    return {ExportOutcome::Saved, path, {}};
}

// Writes one patient into row `row` (zero-based), columns 1 to 19 of the export.
bool WritePatient(xls::Sheet& sheet, int row, orm::TSQLPatients& p, Lookups& lookups,
                  std::string* error) {
    int col = 0;
    auto text = [&](const std::string& value) { return sheet.SetText(row, col++, value, error); };
    // A zero date leaves the template's cell as it is.
    auto date = [&](orm::TDateTime value) { return sheet.SetDate(row, col++, value, error); };
    bool written = text(lookups.MOName(p.MO)) && text(p.SS) && text(p.Fam) && text(p.Im) &&
                   text(p.Ot) && date(p.Dr) && text(p.Sex) && text(p.Region) && text(p.Locality) &&
                   text(p.Street) && text(p.House) && text(p.Flat) &&
                   text(lookups.UchetName(p.Uchet)) && text(lookups.DiagnoseCode(p.DS)) &&
                   date(p.Last_visit) && date(p.Last_stac) && date(p.Uchet_vzat) &&
                   date(p.Uchet_snat);
    if (!written) return false;
    return p.Reason == 0 || text(lookups.ReasonName(p.Reason));
}

// "Пациенты (2)" for the second sheet of patients, after the first sheet's name.
std::string NextSheetName(xls::Workbook& book, int number) {
    return book.SheetAt(0)->Name() + " (" + std::to_string(number) + ")";
}

ExportFolders WorkFolders() {
    platform::InitializePaths({platform::pdData, platform::pdExport});
    return {platform::DataDir, platform::ExportDir};
}

}  // namespace

QString TimeStamp(const QDateTime& moment) {
    return moment.toString(QStringLiteral("hh-mm-ss-dd-MM-yyyy"));
}

std::unique_ptr<xls::Workbook> OpenWorkbook(const QString& path, QString* error) {
    std::string reason;
    auto book = xls::Workbook::Open(FilePath(path), &reason);
    if (!book && error) {
        *error = kWorkbookError;
        if (!reason.empty()) *error += u'\n' + QString::fromStdString(reason);
    }
    return book;
}

ExportOutcome ExportPatientsTo(orm::RestClient& client, int mo, const ExportFolders& folders,
                               const ExportProgress& progress, const Clock& now) {
    QString error;
    auto book = OpenWorkbook(folders.data + QString::fromUtf8(kPatientTemplate), &error);
    if (!book) return Failed(error);
    xls::Sheet* sheet = book->SheetAt(0);
    if (!sheet || !sheet->IsWorksheet()) return Failed(kWorkbookError);

    // Record order, as the patients were entered; otherwise the order would follow whichever
    // index the server's planner happens to choose.
    const std::string where =
        (mo != 0 ? " mo = " + std::to_string(mo) : std::string()) + " order by id";
    orm::TSQLPatients patient;
    auto rows = client.SelectRows(patient.TableName(), {}, where);
    if (!rows) {
        if (!IsRefusal(rows.Error().status))
            return Failed(data::FailureMessage(
                rows.Error(), QStringLiteral("Не удалось получить список пациентов с сервера")));
        ExportOutcome refused = Failed(
            QStringLiteral("Сервер не разрешил учетной записи \"%1\" читать список пациентов")
                .arg(QString::fromStdString(client.LogonName())));
        refused.refused = true;
        return refused;
    }
    patient.FillPrepare(std::move(rows.Value()));
    const int total = patient.FillTable() ? patient.FillTable()->RowCount() : 0;

    Lookups lookups(client);
    QString path;
    int sheets = 1;
    int row = 1;  // row 2 of the sheet: row 1 holds the template's headings
    for (; patient.FillOne(); ++row) {
        std::string cellError;
        if (row > kPatientsPerSheet) {
            sheet = book->AddSheetCopy(0, NextSheetName(*book, ++sheets), &cellError);
            if (!sheet) return Failed(kWorkbookError + u'\n' + QString::fromStdString(cellError));
            row = 1;
        }
        if (!WritePatient(*sheet, row, patient, lookups, &cellError))
            return Failed(QString::fromStdString(cellError));
        // The name carries the time at which the last row was written.
        path = folders.exportDir + QStringLiteral("выгрузка на ") + TimeStamp(Now(now)) +
               QStringLiteral(".xls");
        if (progress) progress(row, total);
    }
    if (path.isEmpty()) return {ExportOutcome::NoData, {}, {}};
    ExportOutcome saved = Save(*book, path);
    saved.sheets = sheets;
    return saved;
}

ExportOutcome StatisticToExcelTo(const NamedCounts& counts, const ExportFolders& folders,
                                 const Clock& now) {
    QString error;
    auto book = OpenWorkbook(folders.data + QString::fromUtf8(kStatisticsTemplate), &error);
    if (!book) return Failed(error);
    xls::Sheet* sheet = book->FindSheet(data::AppTitle().toStdString());
    if (!sheet || !sheet->IsWorksheet())
        return Failed(kWorkbookError +
                      QStringLiteral("\nВ шаблоне нет листа \"%1\"").arg(data::AppTitle()));
    int row = 0;
    for (const auto& [name, count] : counts) {
        std::string cellError;
        if (!sheet->SetText(row, 0, name.toStdString(), &cellError) ||
            !sheet->SetInteger(row, 1, count, &cellError))
            return Failed(QString::fromStdString(cellError));
        ++row;
    }
    return Save(*book, folders.exportDir + QStringLiteral("статистика на ") + TimeStamp(Now(now)) +
                           QStringLiteral(".xls"));
}

ExportOutcome ExportPatients(orm::RestClient& client, int mo,
                             const data::InstallationSettings& installation,
                             const ExportProgress& progress) {
    const ExportFolders folders = WorkFolders();
    ExportOutcome outcome = ExportPatientsTo(client, mo, folders, progress);
    if (!outcome.refused || installation.serviceAccount.name.isEmpty()) return outcome;
    QString error;
    auto service =
        OpenServiceConnection(installation, data::ConfiguredAddress(installation), &error);
    if (!service) return Failed(error);
    return ExportPatientsTo(*service, mo, folders, progress);
}

ExportOutcome StatisticToExcel(const NamedCounts& counts) {
    return StatisticToExcelTo(counts, WorkFolders());
}

}  // namespace reports
