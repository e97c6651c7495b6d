/*
 * Presents a list result table as a ten-column grid, with model row r read from table row r + 1.
 * Date columns are rewritten from ISO form, and a row whose hidden removal column holds text gets
 * its own fill, darker when selected. Each header caption gets a font shrunk to fit its column,
 * and it is centred only when it fits. Sorting reorders the table's rows themselves and then moves
 * the persistent indexes and the selected row with their patients. SetTable clears both the
 * selection and the sort column.
 */
#include "ui/main/patients_model.h"

#include <QBrush>
#include <QFontInfo>
#include <QFontMetrics>
#include <algorithm>
#include <array>
#include <charconv>
#include <numeric>

#include "ui/dialogs/text_fit.h"

namespace {

// One grid column: its header caption, its width in pixels, and whether its cells go through
// DateText.
struct ColumnDef {
    const char* caption;
    int width;
    bool date;
};

// Entries follow the table's column order; the last is kRemovalColumn, whose width of 0 keeps it
// out of sight.
constexpr std::array<ColumnDef, PatientsModel::kColumnCount> kColumns{{
    {"№", 50, false},
    {"СНИЛС", 125, false},
    {"Фамилия", 145, false},
    {"Имя", 135, false},
    {"Отчество", 155, false},
    {"Д/р", 90, true},
    {"Пол", 25, false},
    {"МКБ10", 50, false},
    {"Взят", 90, true},
    {"Снят", 0, true},
}};

// Fills chosen by RowFill: a selected removed row, a selected row, and a removed row.
const QColor kSelectedRemoved(150, 100, 100);
const QColor kSelected(192, 192, 192);
const QColor kRemoved(250, 150, 150);

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "yyyy-mm-dd…" as "dd.mm.yyyy"; anything else as stored.
QString DateText(const std::string& value) {
    // Accepts only four digits, a dash, two digits, a dash and two digits at the start; anything
    // after the tenth character, such as a time, is dropped from the result.
    const bool isoDate = value.size() >= 10 && value[4] == '-' && value[7] == '-' &&
                         std::all_of(value.begin(), value.begin() + 4, IsDigit) &&
                         IsDigit(value[5]) && IsDigit(value[6]) && IsDigit(value[8]) &&
                         IsDigit(value[9]);
    if (!isoDate) return QString::fromStdString(value);
    return QString::fromLatin1(value.data() + 8, 2) + QLatin1Char('.') +
           QString::fromLatin1(value.data() + 5, 2) + QLatin1Char('.') +
           QString::fromLatin1(value.data(), 4);
}

int64_t NumberOf(const std::string& text) {
    int64_t value = 0;
    // A parse failure leaves value at 0, and parsing stops at the first non-digit, so "" gives 0
    // and "12a" gives 12.
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

}  // namespace

PatientsModel::PatientsModel(QObject* parent) : QAbstractTableModel(parent) {}

void PatientsModel::SetTable(std::shared_ptr<orm::TSQLTable> table) {
    beginResetModel();
    table_ = std::move(table);
    // The old row numbers and sort mean nothing for the new table, so no row is selected and no
    // column is sorted.
    selectedRow_ = -1;
    sortColumn_ = -1;
    endResetModel();
}

int PatientsModel::PatientCount() const { return table_ ? table_->RowCount() : 0; }

QString PatientsModel::Caption(int column) {
    return QString::fromUtf8(kColumns[static_cast<size_t>(column)].caption);
}

int PatientsModel::ColumnWidth(int column) { return kColumns[static_cast<size_t>(column)].width; }

void PatientsModel::SetHeaderFont(const QFont& font, int margin) {
    headerFont_ = font;
    captionMargin_ = margin;
}

// Down to two thirds of the header's size, a caption is read in full.
QFont PatientsModel::CaptionFont(int column) const {
    // The font may shrink no lower than two thirds of the header font's pixel size; a 15-pixel
    // header gives a floor of 10 pixels.
    return FitTextFont(headerFont_, Caption(column), ColumnWidth(column) - captionMargin_,
                       QFontInfo(headerFont_).pixelSize() * 2 / 3);
}

QString PatientsModel::WidestRecordNumber() const {
    const std::string* widest = nullptr;
    // Table rows start at 1 because row 0 holds the column names; the longest string wins, and on
    // a tie the earlier row is kept.
    for (int row = 1; row <= PatientCount(); ++row) {
        const std::string& id = table_->Get(row, 0);
        if (!widest || id.size() > widest->size()) widest = &id;
    }
    return widest ? QString::fromStdString(*widest) : QString();
}

void PatientsModel::SetSelectedRow(int row) {
    // Nothing is repainted when the selection has not moved.
    if (row == selectedRow_) return;
    const int previous = selectedRow_;
    selectedRow_ = row;
    // Both the old and the new row repaint their fills; -1 and rows past the end are skipped.
    for (int changed : {previous, row}) {
        if (changed >= 0 && changed < rowCount()) {
            emit dataChanged(index(changed, 0), index(changed, kColumnCount - 1),
                             {Qt::BackgroundRole});
        }
    }
}

bool PatientsModel::IsRemoved(int row) const {
    // `row` is a model row, so the table row is one further down.
    return !table_->Get(row + 1, kRemovalColumn).empty();
}

std::optional<QColor> PatientsModel::RowFill(int row) const {
    if (row >= PatientCount()) return std::nullopt;  // the blank row of an empty list
    const bool removed = IsRemoved(row);
    if (row == selectedRow_) return removed ? kSelectedRemoved : kSelected;
    if (removed) return kRemoved;
    return std::nullopt;
}

QString PatientsModel::CellText(int row, int column) const {
    const std::string& value = table_->Get(row + 1, column);
    if (kColumns[static_cast<size_t>(column)].date) return DateText(value);
    return QString::fromStdString(value);
}

int PatientsModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    // An empty or missing table still yields one row, which data leaves blank.
    return std::max(PatientCount(), 1);
}

int PatientsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant PatientsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= PatientCount()) return {};
    switch (role) {
        case Qt::DisplayRole:
            return CellText(index.row(), index.column());
        case Qt::BackgroundRole:
            if (const std::optional<QColor> fill = RowFill(index.row())) return QBrush(*fill);
            return {};
        default:
            return {};
    }
}

QVariant PatientsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return {};
    switch (role) {
        case Qt::DisplayRole:
            return Caption(section);
        case Qt::FontRole:
            return CaptionFont(section);
        case Qt::TextAlignmentRole: {
            // A caption that does not fit even in its shrunk font is aligned left, so that its
            // start stays visible.
            const int needed =
                QFontMetrics(CaptionFont(section)).horizontalAdvance(Caption(section));
            const bool fits = needed + captionMargin_ <= ColumnWidth(section);
            return QVariant::fromValue(fits ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
        }
        default:
            return {};
    }
}

void PatientsModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= kColumnCount) return;
    sortColumn_ = column;
    sortOrder_ = order;
    const int count = PatientCount();
    // The column and direction are kept even when there is nothing to reorder, so SortColumn
    // reports the clerk's choice.
    if (count < 2) return;

    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> rows(static_cast<size_t>(count));
    // Rows are numbered as in the table, 1 to count.
    std::iota(rows.begin(), rows.end(), 1);
    const orm::TSQLTable& table = *table_;
    auto less = [&](int a, int b) {
        const std::string& x = table.Get(a, column);
        const std::string& y = table.Get(b, column);
        // The number column compares numerically, so "9" comes before "10"; other columns compare
        // their strings byte by byte.
        if (column == 0) return NumberOf(x) < NumberOf(y);
        return x < y;
    };
    if (order == Qt::AscendingOrder) {
        // A stable sort keeps the current order of equal keys; descending swaps the arguments
        // instead of reversing the result, so ties keep that order too.
        std::stable_sort(rows.begin(), rows.end(), less);
    } else {
        std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) { return less(b, a); });
    }
    table_->Reorder(rows);

    // Maps each old model row to its new one; for rows {3, 1, 2}, old model row 2 goes to 0, old
    // row 0 to 1 and old row 1 to 2.
    std::vector<int> newRowOf(static_cast<size_t>(count));
    for (int position = 0; position < count; ++position) {
        newRowOf[static_cast<size_t>(rows[static_cast<size_t>(position)] - 1)] = position;
    }
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& old : before) {
        after.append(index(newRowOf[static_cast<size_t>(old.row())], old.column()));
    }
    changePersistentIndexList(before, after);
    // The selection follows its patient to the new position.
    if (selectedRow_ >= 0) selectedRow_ = newRowOf[static_cast<size_t>(selectedRow_)];
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}
