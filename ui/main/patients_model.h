#pragma once
// The patient grid's model over a list result table: row r of the model is row r + 1 of the
// table (row 0 of a result table holds the column names), so a client-side sort reorders
// the table itself and grid row n stays table row n.
#include <QAbstractTableModel>
#include <QColor>
#include <QFont>
#include <memory>
#include <optional>

#include "orm/result_table.h"

class PatientsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kColumnCount = 10;
    static constexpr int kRemovalColumn = 9;  // hidden; drives the row colours

    explicit PatientsModel(QObject* parent = nullptr);

    // Shows `table` (nullptr or no rows: one blank row under the header).
    void SetTable(std::shared_ptr<orm::TSQLTable> table);
    const std::shared_ptr<orm::TSQLTable>& Table() const { return table_; }
    // Number of patients shown (0 for an empty table).
    int PatientCount() const;

    static QString Caption(int column);
    static int ColumnWidth(int column);

    // The selected model row, which the row colours depend on (-1: none).
    void SetSelectedRow(int row);
    int SelectedRow() const { return selectedRow_; }
    // Fill of a cell of a data row; nothing for the view's normal background.
    std::optional<QColor> RowFill(int row) const;

    // Header captions are drawn in this font, smaller where a caption would not fit its
    // column less `margin` pixels (the header's own margins); centred when they fit.
    void SetHeaderFont(const QFont& font, int margin);
    QFont CaptionFont(int column) const;

    // The longest record number of the loaded table; empty without patients.
    QString WidestRecordNumber() const;

    // The column of the client-side sort (-1 before the first) and its direction.
    int SortColumn() const { return sortColumn_; }
    Qt::SortOrder SortOrder() const { return sortOrder_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    // Sorts the loaded rows in place, keeping persistent indexes (the selection) on their
    // patients.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

private:
    bool IsRemoved(int row) const;
    QString CellText(int row, int column) const;

    std::shared_ptr<orm::TSQLTable> table_;
    int selectedRow_ = -1;
    int sortColumn_ = -1;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    QFont headerFont_;
    int captionMargin_ = 0;
};
