#pragma once
// A patient's record history as the register's audit trail tells it: its changes, newest
// first, each with who made it and when, and each changed column's old and new value.
#include <QDateTime>
#include <QList>
#include <QString>
#include <cstdint>

#include "orm/result_table.h"

namespace data {

struct ColumnChange {
    QString column;         // the register's name of the column, such as "Fam"
    QString before, after;  // as the register holds them; empty for none
};

struct RecordChange {
    int64_t event = 0;
    QDateTime time;              // UTC
    QString logon, displayName;  // empty when the server does not name the account
    QString action;              // add, update or delete
    QList<ColumnChange> columns;

    // The display name, else the log-on name; empty when the account is not named.
    QString Who() const { return displayName.isEmpty() ? logon : displayName; }
};

using RecordHistory = QList<RecordChange>;

// The changes of the server's answer, one per event (whose rows come one after another).
RecordHistory ReadRecordHistory(const orm::TSQLTable& table);

}  // namespace data
