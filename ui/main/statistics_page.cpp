/*
 * Shows the statistics report as read-only text, one paragraph per line, each in its own colour or
 * else the text's default colour. Each request takes a new number, and the worker's callback shows
 * its lines only while that number is still the newest. A counter pairs nested suspensions of
 * painting.
 */
#include "ui/main/statistics_page.h"

#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include "ui/main/busy_cursor.h"
#include "ui/main/main_host.h"

StatisticsPage::StatisticsPage(MainHost* host, data::RegisterSession& session, QWidget* parent)
    : QWidget(parent), host_(host), session_(session), text_(new QTextEdit(this)) {
    text_->setObjectName(QStringLiteral("mStatistics"));
    text_->setReadOnly(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text_->setFrameShape(QFrame::NoFrame);
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(24);
    text_->setFont(font);
    // The default colour is read before any text exists, for lines that set no colour of their
    // own.
    textColor_ = text_->textColor();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(text_);
}

void StatisticsPage::ShowReport(const QList<reports::ReportLine>& lines) {
    SuspendUpdates();
    text_->clear();
    QTextCursor cursor(text_->document());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const reports::ReportLine& line = lines[i];
        QTextCharFormat format;
        format.setForeground(line.colour.value_or(textColor_));
        // A new paragraph starts before every line except the first, so the text does not begin
        // with an empty paragraph.
        if (i > 0) cursor.insertBlock(QTextBlockFormat(), format);
        cursor.insertText(line.text, format);
    }
    text_->moveCursor(QTextCursor::Start);
    text_->ensureCursorVisible();
    ResumeUpdates();
}

void StatisticsPage::SuspendUpdates() {
    // Only the first of nested suspensions turns painting off.
    if (suspended_++ == 0) text_->setUpdatesEnabled(false);
}

void StatisticsPage::ResumeUpdates() {
    // Painting comes back on only when the last suspension ends; a resume with nothing suspended
    // changes nothing.
    if (suspended_ > 0 && --suspended_ == 0) text_->setUpdatesEnabled(true);
}

// The page opens with the text of the last run until the new report replaces it; a report
// that a newer request has overtaken is dropped.
void StatisticsPage::btnStatisticsClick() {
    const uint64_t request = ++lastReport_;
    session_.ReportWorker().Run(
        this,
        [](data::PatientStore& store) {
            return reports::BuildStatisticsReport(store.Client(), store.Organisation());
        },
        [this, request, wait = busy::Hold()](QList<reports::ReportLine>& lines) {
            if (request != lastReport_) return;
            ShowReport(lines);
            emit reportShown();
        });
    // The page opens at once while the report is still being built.
    host_->SetManType(mantStats);
    host_->ShowOperationTabs();
    host_->BeginOperation(QStringLiteral("Статистика"), false);
}
