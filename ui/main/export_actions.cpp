#include "ui/main/export_actions.h"

#include <QDir>
#include <QWidget>
#include <atomic>

#include "platform/desktop_services.h"
#include "ui/dialogs/frm_message.h"
#include "ui/dialogs/youtube_progress.h"
#include "ui/main/busy_cursor.h"
#include "ui/main/main_host.h"

namespace {

constexpr int kProgressIntervalMs = 50;

// The rows an export has written, as its worker counts them.
struct Counts {
    std::atomic<int> done{0}, total{0};
};

// Shows an export's progress on the window's strip. A strip that the window has slid out of
// sight comes back to its place above the bottom edge for the time of the export.
class ProgressView {
public:
    explicit ProgressView(TYoutubeProgress* bar) : bar_(bar) {
        if (!bar_) return;
        restPos_ = bar_->pos();
        if (!bar_->parentWidget()) return;
        const QWidget* window = bar_->parentWidget();
        if (!window->rect().contains(bar_->geometry()))
            bar_->move(restPos_.x(), window->height() - kShownBottomGap);
    }
    ~ProgressView() {
        if (!bar_) return;
        bar_->SetPosition(0);
        bar_->move(restPos_);
    }

    void Show(int done, int total) {
        if (!bar_ || total <= 0) return;
        bar_->SetMax(total);
        bar_->SetPosition(done);
    }

private:
    static constexpr int kShownBottomGap = 36;  // the strip's place: 564 of the 600 pixels
    TYoutubeProgress* bar_;
    QPoint restPos_;
};

// A sheet of the old format holds 65 535 patients: the clerk is told the rest are on further
// sheets of the same workbook.
QString SheetsMessage(const reports::ExportOutcome& outcome) {
    return QStringLiteral(
               "Пациентов больше, чем помещается на один лист (%1): выгрузка "
               "продолжена на следующих листах той же книги, всего листов с "
               "пациентами: %2 (\"Пациенты\", \"Пациенты (2)\"…).")
        .arg(reports::kPatientsPerSheet)
        .arg(outcome.sheets);
}

// The counts as a table of two columns, so that the numbers line up whatever the labels'
// widths: each line of the message is a label, a tab and its count.
QString CountsTable(const QString& message) {
    QString rows;
    for (const QString& line : message.split(QStringLiteral("\n\r"), Qt::SkipEmptyParts)) {
        const QString label = line.section(u'\t', 0, 0);
        const QString count = line.section(u'\t', 1);
        rows += QStringLiteral("<tr><td>%1</td><td>&nbsp;&nbsp;%2</td></tr>")
                    .arg(label.toHtmlEscaped(), count.toHtmlEscaped());
    }
    return QStringLiteral("<table>") + rows + QStringLiteral("</table>");
}

}  // namespace

struct ExportActions::Export {
    explicit Export(TYoutubeProgress* bar) : view(bar) {}
    std::shared_ptr<Counts> counts = std::make_shared<Counts>();
    ProgressView view;
    busy::Token wait = busy::Hold();
};

ExportActions::ExportActions(MainHost* host, data::RegisterSession& session, QWidget* window,
                             Opener open)
    : QObject(window),
      host_(host),
      session_(session),
      window_(window),
      open_(open ? std::move(open) : Opener(&platform::ShellOpen)) {
    progressTimer_.setInterval(kProgressIntervalMs);
    connect(&progressTimer_, &QTimer::timeout, this, &ExportActions::ShowExportProgress);
}

ExportActions::~ExportActions() = default;

void ExportActions::btnExportClick() {
    if (export_) return;
    export_ = std::make_unique<Export>(host_ ? host_->Progress() : nullptr);
    progressTimer_.start();
    session_.ReportWorker().Run(
        this,
        [counts = export_->counts,
         installation = session_.Installation()](data::PatientStore& store) {
            return reports::ExportPatients(store.Client(), store.Organisation(), installation,
                                           [counts](int done, int total) {
                                               counts->total = total;
                                               counts->done = done;
                                           });
        },
        [this](reports::ExportOutcome& outcome) {
            ShowExportProgress();
            progressTimer_.stop();
            export_.reset();
            ShowExportOutcome(outcome);
            emit exportFinished();
        });
}

void ExportActions::ShowExportProgress() {
    if (export_) export_->view.Show(export_->counts->done, export_->counts->total);
}

void ExportActions::ShowExportOutcome(const reports::ExportOutcome& outcome) {
    switch (outcome.kind) {
        case reports::ExportOutcome::Saved:
            if (outcome.sheets > 1) ShowPlainMessage(window_, SheetsMessage(outcome));
            if (!open_(outcome.path))
                ShowPlainMessage(window_, QStringLiteral("Файл сохранен: ") +
                                              QDir::toNativeSeparators(outcome.path));
            break;
        case reports::ExportOutcome::NoData:
            ShowPlainMessage(window_, QStringLiteral("Данных не найдено"));
            break;
        case reports::ExportOutcome::Failed:
            ShowPlainMessage(window_, outcome.message);
            break;
    }
}

// The workbook is written only after the clerk has closed the counts' message.
void ExportActions::RunDataQualityCheck() {
    if (checking_) return;
    checking_ = true;
    session_.ReportWorker().Run(
        this, [](data::PatientStore& store) { return reports::DataQualityMessage(store.Client()); },
        [this, wait = busy::Hold()](QString& message) {
            ShowPlainMessage(window_, CountsTable(message));
            WriteStatisticsWorkbook();
        });
}

// A count the server would not compute leaves no workbook behind: an empty one would look
// like a register without patients.
void ExportActions::WriteStatisticsWorkbook() {
    session_.ReportWorker().Run(
        this,
        [](data::PatientStore& store) {
            QString failure;
            const reports::NamedCounts counts =
                reports::PersonsPerOrganisation(store.Client(), &failure);
            if (!failure.isEmpty()) {
                return reports::ExportOutcome{reports::ExportOutcome::Failed,
                                              {},
                                              QStringLiteral("Число пациентов на учете ") +
                                                  failure + QStringLiteral(". Файл не записан.")};
            }
            return reports::StatisticToExcel(counts);
        },
        [this, wait = busy::Hold()](reports::ExportOutcome& outcome) {
            checking_ = false;
            if (outcome.kind == reports::ExportOutcome::Failed) {
                ShowPlainMessage(window_, outcome.message);
            } else if (outcome.kind == reports::ExportOutcome::Saved) {
                ShowPlainMessage(window_, QStringLiteral("Число пациентов на учете записано в "
                                                         "файл: ") +
                                              QDir::toNativeSeparators(outcome.path));
            }
            emit dataQualityCheckFinished();
        });
}
