#pragma once
// The statistics tab: the organisation's report in a read-only text, one coloured line each.
// The report is built by the session's report worker; the page opens at once and shows it when
// it is ready.
#include <QColor>
#include <QList>
#include <QWidget>
#include <cstdint>

#include "data/register_session.h"
#include "reports/statistics_report.h"

class MainHost;
class QTextEdit;

class StatisticsPage : public QWidget {
    Q_OBJECT
public:
    StatisticsPage(MainHost* host, data::RegisterSession& session, QWidget* parent = nullptr);

    QTextEdit* mStatistics() const { return text_; }

    // Replaces the text with the report's lines; the view shows the top.
    void ShowReport(const QList<reports::ReportLine>& lines);

    // The menu's slide suspends painting of the text until it has finished; nested calls pair.
    void SuspendUpdates();
    void ResumeUpdates();

public slots:
    // The menu's "Статистика" and F2: opens the statistics operation and builds the report.
    void btnStatisticsClick();

signals:
    // The report asked for last is on the page.
    void reportShown();

private:
    MainHost* host_;
    data::RegisterSession& session_;
    QTextEdit* text_;
    QColor textColor_;  // the colour new lines take when they set none
    int suspended_ = 0;
    uint64_t lastReport_ = 0;
};
