#pragma once
// The statistics tab: the organisation's report in a read-only text, one coloured line each.
#include <QColor>
#include <QList>
#include <QWidget>

#include "reports/statistics_report.h"

class MainHost;
class QTextEdit;

class StatisticsPage : public QWidget {
    Q_OBJECT
public:
    StatisticsPage(MainHost* host, QWidget* parent = nullptr);

    QTextEdit* mStatistics() const { return fText; }

    // Replaces the text with the report's lines; the view shows the top.
    void ShowReport(const QList<reports::ReportLine>& lines);

    // The menu's slide suspends painting of the text until it has finished; nested calls pair.
    void SuspendUpdates();
    void ResumeUpdates();

public slots:
    // The menu's "Статистика" and F2: builds the report and opens the statistics operation.
    void btnStatisticsClick();

private:
    MainHost* fHost;
    QTextEdit* fText;
    QColor fTextColor;  // the colour new lines take when they set none
    int fSuspended = 0;
};
