#pragma once
// Spreadsheet exports: the organisation's patients into a copy of "шаблон.xls", and the
// per-organisation counts into a copy of "статистика.xls", each saved under a time-stamped
// name in the export folder. Headings, widths and formats come from the templates.
#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>

#include "data/settings.h"
#include "reports/data_quality.h"

namespace orm {
class RestClient;
}
namespace xls {
class Workbook;
}

namespace reports {

inline constexpr char kPatientTemplate[] = "шаблон.xls";
inline constexpr char kStatisticsTemplate[] = "статистика.xls";

struct ExportFolders {
    QString data;       // the templates; ends with '/'
    QString exportDir;  // the exported files; ends with '/'
};

struct ExportOutcome {
    enum Kind { Saved, NoData, Failed };
    Kind kind = NoData;
    QString path;          // the saved file (Saved)
    QString message;       // what went wrong, for the user (Failed)
    bool refused = false;  // Failed because the server refused the session the patients' list
    // Sheets the patients fill (Saved): past 65 535 patients the rows go on on copies of the
    // first sheet, "Пациенты (2)", "Пациенты (3)"…
    int sheets = 1;
};

// Patient rows on one sheet: the sheet's rows after its title row.
inline constexpr int kPatientsPerSheet = 65535;

// Rows written so far and rows in all; called as the export goes.
using ExportProgress = std::function<void(int done, int total)>;
using Clock = std::function<QDateTime()>;

// "hh-mm-ss-dd-MM-yyyy" of the local time `moment`.
QString TimeStamp(const QDateTime& moment);

// Opens a template; nullptr with "Ошибка при работе с excel файлом" (and the reason when the
// spreadsheet layer gives one) in `error`.
std::unique_ptr<xls::Workbook> OpenWorkbook(const QString& path, QString* error);

// Every patient of organisation `mo` (0: of every organisation) that `client` may read, one
// row each from row 2 of sheet 1, and on past its last row on copies of sheet 1 (title row
// included). NoData when no patient was written, nothing saved then.
ExportOutcome ExportPatientsTo(orm::RestClient& client, int mo, const ExportFolders& folders,
                               const ExportProgress& progress = {}, const Clock& now = {});

// The names and numbers from row 1 of the sheet named like the application; saved even
// when `counts` is empty.
ExportOutcome StatisticToExcelTo(const NamedCounts& counts, const ExportFolders& folders,
                                 const Clock& now = {});

// The whole patient export into the work folders beside the executable, read through the
// user's own session (`client`). Only when the server refuses that session the reading
// (403 or 405: a server whose groups leave it to the service account) and the installation
// names a service account does the export read again through a short-lived service
// connection to the address config.xml gives now; the session itself is left as it is.
ExportOutcome ExportPatients(orm::RestClient& client, int mo,
                             const data::InstallationSettings& installation,
                             const ExportProgress& progress = {});
// The statistics export into the work folders beside the executable.
ExportOutcome StatisticToExcel(const NamedCounts& counts);

}  // namespace reports
