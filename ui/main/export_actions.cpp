#include "ui/main/export_actions.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QWidget>

#include "data/connection.h"
#include "platform/desktop_services.h"
#include "reports/patient_export.h"
#include "ui/dialogs/frm_message.h"
#include "ui/dialogs/youtube_progress.h"
#include "ui/main/main_host.h"

namespace {

// Shows the export's progress on the window's strip and lets the window paint between rows;
// user input waits until the export has ended. A strip that the window has slid out of sight
// comes back to its place above the bottom edge for the time of the export.
class ProgressView {
public:
    explicit ProgressView(TYoutubeProgress* bar) : fBar(bar) {
        fSincePaint.start();
        if (!fBar) return;
        fRestPos = fBar->pos();
        if (!fBar->parentWidget()) return;
        const QWidget* window = fBar->parentWidget();
        if (!window->rect().contains(fBar->geometry()))
            fBar->move(fRestPos.x(), window->height() - kShownBottomGap);
    }
    ~ProgressView() {
        if (!fBar) return;
        fBar->SetPosition(0);
        fBar->move(fRestPos);
    }

    void Show(int done, int total) {
        if (fSincePaint.elapsed() < kPaintIntervalMs && done < total) return;
        if (fBar && total > 0) {
            fBar->SetMax(total);
            fBar->SetPosition(done);
        }
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        fSincePaint.restart();
    }

private:
    static constexpr int kPaintIntervalMs = 50;
    static constexpr int kShownBottomGap = 36;  // the strip's place: 564 of the 600 pixels
    TYoutubeProgress* fBar;
    QPoint fRestPos;
    QElapsedTimer fSincePaint;
};

// The wait cursor for the time of one blocking operation.
class WaitCursor {
public:
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
};

}  // namespace

ExportActions::ExportActions(MainHost* host, QWidget* window, Opener open)
    : QObject(window),
      fHost(host),
      fWindow(window),
      fOpen(open ? std::move(open) : Opener(&platform::ShellOpen)) {}

void ExportActions::btnExportClick() {
    reports::ExportOutcome outcome;
    {
        WaitCursor wait;
        ProgressView progress(fHost ? fHost->Progress() : nullptr);
        outcome = reports::ExportPatients(
            data::CurrentMO, [&progress](int done, int total) { progress.Show(done, total); });
    }
    switch (outcome.kind) {
        case reports::ExportOutcome::Saved:
            if (!fOpen(outcome.path))
                ShowPlainMessage(fWindow, QStringLiteral("Файл сохранен: ") +
                                              QDir::toNativeSeparators(outcome.path));
            break;
        case reports::ExportOutcome::NoData:
            ShowPlainMessage(fWindow, QStringLiteral("Данных не найдено"));
            break;
        case reports::ExportOutcome::Failed:
            ShowPlainMessage(fWindow, outcome.message);
            break;
    }
}

void ExportActions::PngSpeedButton1Click() {
    if (!data::Client) return;
    QString message;
    {
        WaitCursor wait;
        message = reports::DataQualityMessage(*data::Client);
    }
    ShowPlainMessage(fWindow, message);

    reports::ExportOutcome outcome;
    {
        WaitCursor wait;
        outcome = reports::StatisticToExcel(reports::PersonsPerOrganisation(*data::Client));
    }
    if (outcome.kind == reports::ExportOutcome::Failed) ShowPlainMessage(fWindow, outcome.message);
}
