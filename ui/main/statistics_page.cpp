#include "ui/main/statistics_page.h"

#include <QGuiApplication>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include "data/connection.h"
#include "ui/main/main_host.h"

StatisticsPage::StatisticsPage(MainHost* host, QWidget* parent)
    : QWidget(parent), fHost(host), fText(new QTextEdit(this)) {
    fText->setObjectName(QStringLiteral("mStatistics"));
    fText->setReadOnly(true);
    fText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    fText->setFrameShape(QFrame::NoFrame);
    fText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(24);
    fText->setFont(font);
    fTextColor = fText->textColor();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(fText);
}

void StatisticsPage::ShowReport(const QList<reports::ReportLine>& lines) {
    SuspendUpdates();
    fText->clear();
    QTextCursor cursor(fText->document());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const reports::ReportLine& line = lines[i];
        if (line.colour) fTextColor = *line.colour;
        QTextCharFormat format;
        format.setForeground(fTextColor);
        if (i > 0) cursor.insertBlock(QTextBlockFormat(), format);
        cursor.insertText(line.text, format);
    }
    fText->moveCursor(QTextCursor::Start);
    fText->ensureCursorVisible();
    ResumeUpdates();
}

void StatisticsPage::SuspendUpdates() {
    if (fSuspended++ == 0) fText->setUpdatesEnabled(false);
}

void StatisticsPage::ResumeUpdates() {
    if (fSuspended > 0 && --fSuspended == 0) fText->setUpdatesEnabled(true);
}

void StatisticsPage::btnStatisticsClick() {
    if (data::Client) {
        // Every query waits for the server; the report on a large register takes a moment.
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        ShowReport(reports::BuildStatisticsReport(*data::Client, data::CurrentMO));
        QGuiApplication::restoreOverrideCursor();
    }
    fHost->SetManType(mantStats);
    fHost->ShowOperationTabs();
    fHost->BeginOperation(QStringLiteral("Статистика"), false);
}
