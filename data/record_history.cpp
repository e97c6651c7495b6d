/*
 * Turns the server's audit-trail table into a RecordHistory. Each column is found by name once,
 * then the rows are read in table order, and rows in a row that share an event number fold into
 * one RecordChange, with one ColumnChange for each row.
 */
#include "data/record_history.h"

namespace data {
namespace {

struct Columns {
    int event, time, logon, display, action, field, before, after;
};

// A column the answer lacks has a negative index, so it reads as empty text in every row.
QString Cell(const orm::TSQLTable& table, int row, int column) {
    return column < 0 ? QString() : QString::fromStdString(table.Get(row, column));
}

}  // namespace

RecordHistory ReadRecordHistory(const orm::TSQLTable& table) {
    const Columns at{table.FieldIndex("Event"),     table.FieldIndex("Time"),
                     table.FieldIndex("LogonName"), table.FieldIndex("DisplayName"),
                     table.FieldIndex("Action"),    table.FieldIndex("Field"),
                     table.FieldIndex("Old"),       table.FieldIndex("New")};
    RecordHistory history;
    // Rows run from 1 to RowCount. Only neighbouring rows are grouped: if the rows of event 7 were
    // split by a row of event 8, event 7 would appear twice.
    for (int row = 1; row <= table.RowCount(); ++row) {
        const int64_t event = Cell(table, row, at.event).toLongLong();
        if (history.isEmpty() || history.back().event != event) {
            RecordChange change;
            change.event = event;
            change.time = QDateTime::fromString(Cell(table, row, at.time), Qt::ISODateWithMs);
            change.logon = Cell(table, row, at.logon);
            change.displayName = Cell(table, row, at.display);
            change.action = Cell(table, row, at.action);
            history.append(change);
        }
        history.back().columns.append(
            {Cell(table, row, at.field), Cell(table, row, at.before), Cell(table, row, at.after)});
    }
    return history;
}

}  // namespace data
