#include "ui/main/patient_list_page.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <algorithm>

#include "data/connection.h"
#include "data/lookups.h"
#include "ui/dialogs/animation_module.h"
#include "ui/dialogs/frm_message.h"
#include "ui/main/frm_menu_sort.h"
#include "ui/main/page_fonts.h"
#include "ui/main/patients_header.h"
#include "ui/main/patients_model.h"
#include "ui/main/validators.h"
#include "ui_patient_list_page.h"

namespace {

constexpr int kCellHintMs = 4000;
constexpr int kPopupHiddenOffset = 100;  // popup top below the window's top, at rest
constexpr int kPopupShownOffset = 113;

const QColor kSearchIdle(192, 192, 192);

// The grid's own highlight never shows: the model's row colours mark the selected row.
class RowColourDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    }
};

void SetTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

}  // namespace

PatientListPage::PatientListPage(MainHost& host, QWidget* parent)
    : QWidget(parent),
      host(host),
      ui(std::make_unique<Ui::PatientListPage>()),
      fModel(new PatientsModel(this)),
      fMenuSort(nullptr) {
    ui->setupUi(this);
    for (QAbstractButton* button : {btnAdd(), btnEdit(), btnDel(), btnSort(), btnMenu()}) {
        button->setFont(TahomaFont(24));
    }
    ui->lblCountInfo->setFont(TahomaFont(19));

    connect(ui->btnAdd, &QAbstractButton::clicked, this, &PatientListPage::addRequested);
    connect(ui->btnEdit, &QAbstractButton::clicked, this, &PatientListPage::editRequested);
    connect(ui->btnDel, &QAbstractButton::clicked, this, &PatientListPage::deleteRequested);
    connect(ui->btnMenu, &QAbstractButton::clicked, this, &PatientListPage::menuClicked);
    connect(ui->btnSort, &QAbstractButton::clicked, this, &PatientListPage::btnSortClick);

    fMenuSort = new TfrmMenuSort(this);
    connect(fMenuSort->btnOrderByNumber(), &QAbstractButton::clicked, this,
            &PatientListPage::btnOrderByNumber);
    connect(fMenuSort->btnOrderByFIO(), &QAbstractButton::clicked, this,
            &PatientListPage::btnOrderByFIO);
    connect(fMenuSort, &TfrmMenuSort::pnlHolderMouseLeave, this, &PatientListPage::btnSortClick);

    SetUpGrid();
    SetUpSearch();
}

PatientListPage::~PatientListPage() = default;

QTableView* PatientListPage::dgPatients() const { return ui->dgPatients; }
QAbstractButton* PatientListPage::btnAdd() const { return ui->btnAdd; }
QAbstractButton* PatientListPage::btnEdit() const { return ui->btnEdit; }
QAbstractButton* PatientListPage::btnDel() const { return ui->btnDel; }
QAbstractButton* PatientListPage::btnSort() const { return ui->btnSort; }
QAbstractButton* PatientListPage::btnMenu() const { return ui->btnMenu; }
QWidget* PatientListPage::pnlSearch() const { return ui->pnlSearch; }
QLineEdit* PatientListPage::edtSearch() const { return ui->edtSearch; }
QLabel* PatientListPage::lblCountInfo() const { return ui->lblCountInfo; }

void PatientListPage::SetUpGrid() {
    QTableView* grid = ui->dgPatients;
    grid->setHorizontalHeader(new PatientsHeader(grid));
    grid->setFont(TahomaFont(16));
    grid->setModel(fModel);
    grid->setItemDelegate(new RowColourDelegate(grid));
    grid->verticalHeader()->setDefaultSectionSize(QFontMetrics(grid->font()).height() + 6);
    grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);

    QHeaderView* header = grid->horizontalHeader();
    QFont headerFont = grid->font();
    headerFont.setBold(false);
    header->setFont(headerFont);
    const int headerMargin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    fModel->SetHeaderFont(headerFont, 2 * headerMargin);
    header->setHighlightSections(false);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(1);  // "Пол" is narrower than the style's minimum
    connect(header, &QHeaderView::sectionClicked, this, &PatientListPage::HeaderClicked);

    connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { fModel->SetSelectedRow(current.row()); });
    connect(grid, &QAbstractItemView::doubleClicked, this, &PatientListPage::dgPatientsDblClick);
    grid->installEventFilter(this);
    grid->viewport()->installEventFilter(this);
    ApplyColumnWidths();
}

void PatientListPage::SetUpSearch() {
    ui->pnlSearch->raise();
    ui->edtSearch->setFont(TahomaFont(21));
    SetTextColour(ui->edtSearch, kSearchIdle);
    ui->edtSearch->installEventFilter(this);
    PlaceSearchPanel();
}

void PatientListPage::ApplyColumnWidths() {
    for (int column = 0; column < PatientsModel::kColumnCount; ++column) {
        ui->dgPatients->setColumnWidth(column, PatientsModel::ColumnWidth(column));
    }
    ui->dgPatients->setColumnWidth(0, NumberColumnWidth());
    ui->dgPatients->setColumnHidden(PatientsModel::kRemovalColumn, true);
}

// Clerks search by the record number: its column widens to show the longest one in full.
int PatientListPage::NumberColumnWidth() const {
    const QTableView* grid = ui->dgPatients;
    const int textMargin =
        grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1;
    const int gridLine = grid->showGrid() ? 1 : 0;
    const int needed = QFontMetrics(grid->font()).horizontalAdvance(fModel->WidestRecordNumber()) +
                       2 * textMargin + gridLine;
    return std::max(PatientsModel::ColumnWidth(0), needed);
}

int PatientListPage::CurrentRow() const {
    if (!data::PatientsTable || data::PatientsTable->RowCount() == 0) return 0;
    const QModelIndex current = ui->dgPatients->currentIndex();
    return current.isValid() ? current.row() + 1 : 0;
}

bool PatientListPage::LoadPatientList() {
    QTableView* grid = ui->dgPatients;
    effects::LockRedraw(grid);
    std::shared_ptr<orm::TSQLTable> table;
    if (data::Client) {
        table = patientlist::ExecutePatientList(*data::Client, data::CurrentMO, fOrder);
    }
    data::PatientsTable = table;
    const int remembered = std::max(grid->currentIndex().row() + 1, 1);
    if (!table) {
        // The grid keeps its rows; with no table behind them Edit and Delete stay off.
        effects::UnlockRedraw(grid, false);
        UpdateRecordButtons();
        frmMessage->ShowModalForm(msgtError, QStringLiteral("Ошибка!"),
                                  QStringLiteral("Не удалось получить список пациентов с "
                                                 "сервера. Проверьте связь и повторите."));
        return false;
    }

    fModel->SetTable(table);
    grid->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    ApplyColumnWidths();
    const int last = fModel->rowCount();
    SelectRow(host.ManType() == mantAdd ? last : std::min(remembered, last));
    ui->lblCountInfo->setText(QStringLiteral("Кол-во записей: ") +
                              QString::number(table->RowCount()));
    UpdateRecordButtons();
    effects::UnlockRedraw(grid, false);
    return true;
}

void PatientListPage::UpdateRecordButtons() {
    const bool any = data::PatientsTable && data::PatientsTable->RowCount() > 0;
    ui->btnEdit->setEnabled(any);
    ui->btnDel->setEnabled(any);
}

void PatientListPage::dgPatientsDblClick() {
    if (!data::PatientsTable || data::PatientsTable->RowCount() == 0) {
        emit addRequested();
    } else {
        emit editRequested();
    }
}

void PatientListPage::SelectRow(int row) {
    if (row < 1 || row > fModel->rowCount()) return;
    const QModelIndex index = fModel->index(row - 1, 0);
    ui->dgPatients->setCurrentIndex(index);
    ui->dgPatients->scrollTo(index);
}

void PatientListPage::HeaderClicked(int column) {
    const bool again = fModel->SortColumn() == column;
    const Qt::SortOrder order = again && fModel->SortOrder() == Qt::AscendingOrder
                                    ? Qt::DescendingOrder
                                    : Qt::AscendingOrder;
    fModel->sort(column, order);
    ui->dgPatients->horizontalHeader()->setSortIndicator(column, order);
    ui->dgPatients->scrollTo(ui->dgPatients->currentIndex());
}

void PatientListPage::MoveSortColumn(int step) {
    // Hidden columns are skipped: a sort nobody can see is no use.
    const int count = PatientsModel::kColumnCount;
    int column = fModel->SortColumn();
    if (column < 0) column = step > 0 ? -1 : count;
    do {
        column = (column + step + count) % count;
    } while (ui->dgPatients->isColumnHidden(column));
    fModel->sort(column, fModel->SortOrder());
    ui->dgPatients->horizontalHeader()->setSortIndicator(column, fModel->SortOrder());
    ui->dgPatients->scrollTo(ui->dgPatients->currentIndex());
}

void PatientListPage::ShowCellText(const QPoint& viewportPos) {
    QTableView* grid = ui->dgPatients;
    const QModelIndex index = grid->indexAt(viewportPos);
    const QString text = index.data().toString();
    if (text.isEmpty()) return;
    QToolTip::showText(grid->viewport()->mapToGlobal(viewportPos), text, grid->viewport(),
                       grid->visualRect(index), kCellHintMs);
}

void PatientListPage::btnSortClick() {
    const bool opening = fMenuSort->IsHidden();
    SetButtonDown(ui->btnSort, opening);

    const int windowTop = window()->geometry().top();
    const int hiddenTop = windowTop + kPopupHiddenOffset;
    const int shownTop = windowTop + kPopupShownOffset;
    const QPoint buttonLeft = ui->btnSort->mapToGlobal(QPoint(0, 0));
    const int left = qRound(buttonLeft.x() + ui->btnSort->width() / 2.0 - fMenuSort->width() / 2.0);
    const int top =
        fMenuSort->y() == hiddenTop || fMenuSort->y() == shownTop ? fMenuSort->y() : hiddenTop;
    fMenuSort->move(left, top);

    if (opening) {
        fMenuSort->show();
        effects::AnimateSlide(fMenuSort, shownTop, 1);
        effects::AnimateAlpha(fMenuSort, 255);
    } else {
        effects::AnimateSlide(fMenuSort, hiddenTop, 1);
        // A transparent window would still catch the pointer: unmap it once faded out.
        effects::AnimateAlpha(fMenuSort, 0, [popup = fMenuSort] {
            if (popup->IsHidden()) popup->hide();
        });
    }
}

void PatientListPage::btnOrderByNumber() {
    fOrder = patientlist::ToggledOrder(fOrder, patientlist::SortKey::RecordNumber);
    MenuSortClick(fMenuSort->btnOrderByNumber());
}

void PatientListPage::btnOrderByFIO() {
    fOrder = patientlist::ToggledOrder(fOrder, patientlist::SortKey::Name);
    MenuSortClick(fMenuSort->btnOrderByFIO());
}

void PatientListPage::MenuSortClick(QAbstractButton* btn) {
    if (btn->objectName() != QLatin1String("btnOrderByFIO")) {
        TfrmMenuSort::SetPicture(fMenuSort->btnOrderByFIO(), QStringLiteral("sort_none"));
    }
    if (btn->objectName() != QLatin1String("btnOrderByNumber")) {
        TfrmMenuSort::SetPicture(fMenuSort->btnOrderByNumber(), QStringLiteral("sort_none"));
    }
    TfrmMenuSort::SetPicture(
        btn, fOrder.ascending ? QStringLiteral("sort_up") : QStringLiteral("sort_down"));
    LoadPatientList();
}

int PatientListPage::SearchHiddenTop() const {
    return ui->dgPatients->height() + ui->pnlButtons->height();
}

int PatientListPage::SearchShownTop() const { return SearchHiddenTop() - ui->pnlSearch->height(); }

bool PatientListPage::SearchShown() const { return ui->pnlSearch->y() != SearchHiddenTop(); }

void PatientListPage::PlaceSearchPanel() {
    QWidget* panel = ui->pnlSearch;
    effects::CancelAnimations(panel);
    const int top = ui->edtSearch->hasFocus() ? SearchShownTop() : SearchHiddenTop();
    panel->move(std::max(0, width() - panel->width()), top);
}

void PatientListPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The layout has already given the grid its new height: keep the panel at rest.
    PlaceSearchPanel();
}

void PatientListPage::ToggleSearch(const QString& text) {
    if (SearchShown()) {
        HideSearch();
        return;
    }
    QLineEdit* box = ui->edtSearch;
    box->setFocus();
    box->clear();
    box->setText(text);
    box->setCursorPosition(static_cast<int>(box->text().size()));
    effects::AnimateSlide(ui->pnlSearch, SearchShownTop(), 1);
}

void PatientListPage::HideSearch() { effects::AnimateSlide(ui->pnlSearch, SearchHiddenTop(), 1); }

void PatientListPage::SearchPatient(const QString& text) {
    if (!data::Client) return;
    const int64_t id = patientlist::FindPatient(*data::Client, text, data::CurrentMO);
    const std::shared_ptr<orm::TSQLTable> table = data::PatientsTable;
    if (id == 0 || !table || table->RowCount() == 0) return;
    SelectRow(patientlist::RowFromID(*table, id));
}

bool PatientListPage::dgPatientsKeyPress(QKeyEvent* event) {
    const QString text = event->text();
    if (text.isEmpty() || !text.front().isPrint()) return false;
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return false;
    if (isVisible()) ToggleSearch(text);
    return true;  // the grid itself does nothing with typed characters
}

bool PatientListPage::edtSearchKeyPress(QKeyEvent* event) {
    const QString typed = event->text();
    // Only typed characters pass the filters, as with a character message: not navigation
    // or Delete, and not the editing shortcuts (copy, paste, undo).
    if (typed.size() != 1 || event->key() == Qt::Key_Delete ||
        (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        return false;
    }
    QLineEdit* box = ui->edtSearch;
    const QString before = box->text();
    if (before.isEmpty()) return false;
    QChar key = typed.front();
    switch (patientlist::ClassifySearch(before)) {
        case patientlist::SearchKind::RecordNumber:
            FilterNumberKey(key, before);
            break;
        case patientlist::SearchKind::Snils:
            FilterSnilsKey(key, *box);
            break;
        case patientlist::SearchKind::Name:
            FilterNameKey(key);
            break;
    }
    if (key.isNull()) return true;
    if (key == typed.front()) return false;
    box->insert(QString(key));
    return true;
}

void PatientListPage::edtSearchKeyUp() {
    if (!host.MenuFullyHidden()) host.HideMenu();
    SearchPatient(ui->edtSearch->text());
}

void PatientListPage::edtSearchEnter() { SetTextColour(ui->edtSearch, Qt::black); }

// Leaving the box only ever hides the panel: left before the panel has moved at all (keys
// typed faster than its first step), a toggle would show it again and take the focus back.
void PatientListPage::edtSearchExit() {
    SetTextColour(ui->edtSearch, kSearchIdle);
    HideSearch();
}

bool PatientListPage::eventFilter(QObject* watched, QEvent* event) {
    QTableView* grid = ui->dgPatients;
    if (watched == ui->edtSearch) {
        switch (event->type()) {
            case QEvent::KeyPress: {
                auto* key = static_cast<QKeyEvent*>(event);
                if (key->key() == Qt::Key_Escape) {
                    grid->setFocus();  // leaving the box hides the panel
                    return true;
                }
                return edtSearchKeyPress(key);
            }
            case QEvent::KeyRelease:
                edtSearchKeyUp();
                break;
            case QEvent::FocusIn:
                edtSearchEnter();
                break;
            case QEvent::FocusOut: {
                // Another window taking the activation is no exit from the box.
                const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
                if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
                    edtSearchExit();
                }
                break;
            }
            default:
                break;
        }
    } else if (watched == grid && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (plain && (key->key() == Qt::Key_Left || key->key() == Qt::Key_Right)) {
            MoveSortColumn(key->key() == Qt::Key_Left ? -1 : 1);
            return true;
        }
        return dgPatientsKeyPress(key);
    } else if (watched == grid->viewport() && event->type() == QEvent::MouseButtonRelease) {
        // On release: a tooltip goes away at the next button press or release.
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton ||
            (mouse->button() == Qt::LeftButton && (mouse->modifiers() & Qt::ControlModifier))) {
            ShowCellText(mouse->position().toPoint());
        }
    }
    return QWidget::eventFilter(watched, event);
}
