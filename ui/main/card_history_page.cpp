/*
 * Shows one patient's audit trail in a read-only table, with a status line above it. SetPatient
 * resets the page and makes any pending reading stale. LoadOnce asks the session's worker for the
 * history once per patient. Its answer reaches Show or ReportFailure only if no newer reading or
 * patient has come since. Show turns each changed column of each change into one row, and
 * historyShown is emitted after either outcome.
 */
#include "ui/main/card_history_page.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

#include "ui/dialogs/frm_message.h"
#include "ui/main/page_fonts.h"

namespace {

constexpr int kColumns = 5;  // when, who, field, old value, new value

QString ActionText(const QString& action) {
    if (action == QLatin1String("add")) return QStringLiteral("создание");
    if (action == QLatin1String("delete")) return QStringLiteral("удаление");
    return QString();
}

}  // namespace

CardHistoryPage::CardHistoryPage(data::RegisterSession& session, QWidget* parent)
    : QWidget(parent),
      session_(session),
      status_(new QLabel(this)),
      table_(new QTableWidget(0, kColumns, this)) {
    setObjectName(QStringLiteral("tsHistory"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(status_);
    layout->addWidget(table_);
    status_->setObjectName(QStringLiteral("lblHistoryStatus"));
    status_->setWordWrap(true);
    // TahomaFont comes from page_fonts.h, as on the other card pages.
    status_->setFont(TahomaFont(17));
    table_->setObjectName(QStringLiteral("tblHistory"));
    table_->setFont(TahomaFont(15));
    table_->setHorizontalHeaderLabels({QStringLiteral("Когда"), QStringLiteral("Кто"),
                                       QStringLiteral("Поле"), QStringLiteral("Было"),
                                       QStringLiteral("Стало")});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setTabKeyNavigation(false);  // Tab goes on to the tab bar, as on the other pages
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setWordWrap(false);
}

void CardHistoryPage::SetPatient(int64_t id, card::ValueNames names) {
    ++request_;  // an answer for the patient before shows nothing
    patient_ = id;
    // Kept for the rows: StoredValueText needs the category and reason names to show stored ids by
    // name.
    names_ = std::move(names);
    // Cleared so that the next LoadOnce reads again for the new patient.
    requested_ = false;
    table_->setRowCount(0);
    status_->clear();
}

void CardHistoryPage::LoadOnce() {
    // A patient_ of 0 means no patient has been set, so there is nothing to read.
    if (requested_ || patient_ == 0) return;
    requested_ = true;
    // This number is captured by the callback. Another LoadOnce or SetPatient raises request_, and
    // the older answer then finds a mismatch at the check below and is dropped.
    const uint64_t request = ++request_;
    status_->setText(QStringLiteral("История записи загружается…"));
    session_.Worker().Run(
        this, [id = patient_](data::PatientStore& store) { return store.History(id); },
        [this, request](data::Outcome<data::RecordHistory>& history) {
            if (request != request_) return;
            if (history)
                Show(history.Value());
            else
                ReportFailure(history.Error());
            // Emitted whether the reading succeeded or failed, but not for a dropped stale answer.
            emit historyShown();
        });
}

void CardHistoryPage::Show(const data::RecordHistory& history) {
    // Rows are cleared again, so a repeated Show never appends to earlier rows.
    table_->setRowCount(0);
    for (const data::RecordChange& change : history) {
        const QString when = change.time.toLocalTime().toString(QStringLiteral("dd.MM.yyyy hh:mm"));
        // A change without a name is shown as coming from another organisation, as in the merge
        // dialog.
        const QString who =
            change.Who().isEmpty() ? QStringLiteral("другая организация") : change.Who();
        for (const data::ColumnChange& column : change.columns) {
            // The time of each save: the event's own time says it.
            if (column.column == QLatin1String("Input")) continue;
            const int row = table_->rowCount();
            table_->insertRow(row);
            const QString action = ActionText(change.action);
            // The field cell gains the action: a column of an added record reads, for example,
            // "Фамилия (создание)". Other actions add nothing.
            const QString cells[] = {
                when, who,
                card::ColumnLabel(column.column) +
                    (action.isEmpty() ? QString() : QStringLiteral(" (") + action + ')'),
                card::StoredValueText(column.column, column.before, names_),
                card::StoredValueText(column.column, column.after, names_)};
            for (int i = 0; i < kColumns; ++i)
                table_->setItem(row, i, new QTableWidgetItem(cells[i]));
        }
    }
    // Sized after all rows exist; the last column still stretches over the remaining width.
    table_->resizeColumnsToContents();
    status_->setText(table_->rowCount() == 0
                         ? QStringLiteral("Изменений записи в журнале нет.")
                         : QStringLiteral("Изменения записи, последние сверху."));
    // Selecting the top row, the newest change, gives keyboard navigation a starting point.
    if (table_->rowCount() > 0) table_->selectRow(0);
}

void CardHistoryPage::ReportFailure(const orm::Failure& failure) {
    // A record gone from the server gets its own message. Any other failure goes through
    // FailureMessage with a general fallback text. The text is shown both in the status line and
    // in a modal message.
    const QString text =
        failure.status == data::kGoneMeanwhile
            ? QStringLiteral("Записи нет на сервере: её удалил другой пользователь.")
            : data::FailureMessage(failure,
                                   QStringLiteral("Не удалось получить с сервера историю записи."));
    status_->setText(text);
    frmMessage->ShowModalForm(msgtError, QStringLiteral("Ошибка!"), text);
}
