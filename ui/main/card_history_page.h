#pragma once
// The card's page "История": the record's changes from the register's audit trail, newest
// first (when, who, field, old and new value). The page reads them through the session's
// worker the first time it is shown for a card, and the window goes on meanwhile.
#include <QWidget>
#include <cstdint>

#include "data/record_history.h"
#include "data/register_session.h"
#include "ui/main/card_columns.h"

class QLabel;
class QTableWidget;

class CardHistoryPage : public QWidget {
    Q_OBJECT
public:
    explicit CardHistoryPage(data::RegisterSession& session, QWidget* parent = nullptr);

    // The card now shows patient `id`: its history is read when the page is next shown.
    void SetPatient(int64_t id, card::ValueNames names);
    // Reads the history, unless it has been read or asked for already for this patient.
    void LoadOnce();
    QTableWidget* Table() const { return table_; }

signals:
    // The history has been read and shown, or its reading has failed (and been reported).
    void historyShown();

private:
    void Show(const data::RecordHistory& history);
    void ReportFailure(const orm::Failure& failure);

    data::RegisterSession& session_;
    QLabel* status_;
    QTableWidget* table_;
    card::ValueNames names_;
    int64_t patient_ = 0;
    uint64_t request_ = 0;  // only the newest reading shows its answer
    bool requested_ = false;
};
