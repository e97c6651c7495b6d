#pragma once
// The menu's "Экспорт" and the settings page's data-quality check: the exports and checks of
// the reports layer run on the session's report worker, the window shows their progress and
// stays usable, and their outcome is shown when they end.
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

#include "data/register_session.h"
#include "reports/patient_export.h"

class MainHost;
class QWidget;

class ExportActions : public QObject {
    Q_OBJECT
public:
    // Hands a saved file to the desktop; false when nothing could open it.
    using Opener = std::function<bool(const QString& path)>;

    // `window` parents the message boxes; `host` lends the progress strip.
    ExportActions(MainHost* host, data::RegisterSession& session, QWidget* window,
                  Opener open = {});
    ~ExportActions() override;

    bool ExportRunning() const { return export_ != nullptr; }

public slots:
    // Exports the organisation's patients and opens the file, or says why there is none;
    // when the desktop cannot open it, says where it was saved. Ignored while one runs.
    void btnExportClick();
    // The settings page's "Статистика".
    void PngSpeedButton1Click() { RunDataQualityCheck(); }
    // Register-wide counts of suspicious records, then the distinct persons per organisation
    // into the statistics workbook.
    void RunDataQualityCheck();

signals:
    void exportFinished();
    void dataQualityCheckFinished();

private:
    struct Export;
    void ShowExportProgress();
    void ShowExportOutcome(const reports::ExportOutcome& outcome);
    void WriteStatisticsWorkbook();

    MainHost* host_;
    data::RegisterSession& session_;
    QWidget* window_;
    Opener open_;
    std::unique_ptr<Export> export_;  // the export under way
    QTimer progressTimer_;
    bool checking_ = false;
};
