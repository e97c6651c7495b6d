#include "ui/main/patient_list_page.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <algorithm>
#include <utility>

#include "ui/dialogs/animation_module.h"
#include "ui/dialogs/frm_message.h"
#include "ui/main/busy_cursor.h"
#include "ui/main/frm_menu_sort.h"
#include "ui/main/organisation_choice.h"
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

PatientListPage::PatientListPage(MainHost& host, data::RegisterSession& session, QWidget* parent)
    : QWidget(parent),
      host_(host),
      session_(session),
      ui_(std::make_unique<Ui::PatientListPage>()),
      model_(new PatientsModel(this)),
      menuSort_(nullptr) {
    ui_->setupUi(this);
    for (QAbstractButton* button : {btnAdd(), btnEdit(), btnDel(), btnSort(), btnMenu()}) {
        button->setFont(TahomaFont(24));
    }
    ui_->lblCountInfo->setFont(TahomaFont(19));

    connect(ui_->btnAdd, &QAbstractButton::clicked, this, &PatientListPage::addRequested);
    connect(ui_->btnEdit, &QAbstractButton::clicked, this, &PatientListPage::editRequested);
    connect(ui_->btnDel, &QAbstractButton::clicked, this, &PatientListPage::deleteRequested);
    connect(ui_->btnMenu, &QAbstractButton::clicked, this, &PatientListPage::menuClicked);
    connect(ui_->btnSort, &QAbstractButton::clicked, this, &PatientListPage::btnSortClick);

    menuSort_ = new TfrmMenuSort(this);
    connect(menuSort_->btnOrderByNumber(), &QAbstractButton::clicked, this,
            &PatientListPage::btnOrderByNumber);
    connect(menuSort_->btnOrderByFIO(), &QAbstractButton::clicked, this,
            &PatientListPage::btnOrderByFIO);
    connect(menuSort_, &TfrmMenuSort::pnlHolderMouseLeave, this, &PatientListPage::btnSortClick);
    for (QAbstractButton* button : {btnAdd(), btnEdit(), btnDel(), btnMenu()})
        connect(button, &QAbstractButton::clicked, this, &PatientListPage::HideSortMenu);

    SetUpGrid();
    SetUpSearch();
    SetUpOrganisationChoice();
}

PatientListPage::~PatientListPage() = default;

QTableView* PatientListPage::dgPatients() const { return ui_->dgPatients; }
QAbstractButton* PatientListPage::btnAdd() const { return ui_->btnAdd; }
QAbstractButton* PatientListPage::btnEdit() const { return ui_->btnEdit; }
QAbstractButton* PatientListPage::btnDel() const { return ui_->btnDel; }
QAbstractButton* PatientListPage::btnSort() const { return ui_->btnSort; }
QAbstractButton* PatientListPage::btnMenu() const { return ui_->btnMenu; }
QWidget* PatientListPage::pnlSearch() const { return ui_->pnlSearch; }
QLineEdit* PatientListPage::edtSearch() const { return ui_->edtSearch; }
QLabel* PatientListPage::lblCountInfo() const { return ui_->lblCountInfo; }

void PatientListPage::SetUpGrid() {
    QTableView* grid = ui_->dgPatients;
    grid->setHorizontalHeader(new PatientsHeader(grid));
    grid->setFont(TahomaFont(16));
    grid->setModel(model_);
    grid->setItemDelegate(new RowColourDelegate(grid));
    grid->verticalHeader()->setDefaultSectionSize(QFontMetrics(grid->font()).height() + 6);
    grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);

    QHeaderView* header = grid->horizontalHeader();
    QFont headerFont = grid->font();
    headerFont.setBold(false);
    header->setFont(headerFont);
    const int headerMargin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    model_->SetHeaderFont(headerFont, 2 * headerMargin);
    header->setHighlightSections(false);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(1);  // "Пол" is narrower than the style's minimum
    connect(header, &QHeaderView::sectionClicked, this, &PatientListPage::HeaderClicked);

    connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                model_->SetSelectedRow(current.row());
                if (current.isValid()) pendingMatch_.reset();
            });
    connect(grid, &QAbstractItemView::doubleClicked, this, &PatientListPage::dgPatientsDblClick);
    grid->installEventFilter(this);
    grid->viewport()->installEventFilter(this);
    ApplyColumnWidths();
}

void PatientListPage::SetUpSearch() {
    ui_->pnlSearch->raise();
    ui_->edtSearch->setFont(TahomaFont(21));
    SetTextColour(ui_->edtSearch, kSearchIdle);
    ui_->edtSearch->installEventFilter(this);
    matches_ = new QListWidget(this);
    matches_->setFocusPolicy(Qt::NoFocus);
    matches_->setFont(TahomaFont(16));
    matches_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    matches_->hide();
    // A click on a match opens that patient's card, as the highlight and Enter do.
    connect(matches_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        HighlightMatch(matches_->row(item));
        dgPatientsDblClick();
    });
    PlaceSearchPanel();
}

void PatientListPage::SetUpOrganisationChoice() {
    organisationChoice_ = new OrganisationChoice(session_.Organisation(), this);
    organisationChoice_->setFont(TahomaFont(16));
    connect(organisationChoice_, &OrganisationChoice::organisationChosen, this,
            &PatientListPage::ShowOrganisation);
    // A failure offers no choice: the own organisation's list works as before.
    session_.ListWorker().Run(
        this, [](data::PatientStore& store) { return store.ReadableOrganisations(); },
        [this](data::Outcome<QList<data::Organisation>>& readable) {
            if (readable) organisationChoice_->Offer(readable.Value());
        });
}

// The store shows the chosen organisation from the next load on; both wait their turn on the
// list worker, so every later list and search reads it.
void PatientListPage::ShowOrganisation(int organisation) {
    session_.ListWorker().Run(
        this,
        [organisation](data::PatientStore& store) {
            store.ShowOrganisation(organisation);
            return true;
        },
        [](bool) {});
    LoadPatientList();
}

void PatientListPage::ApplyColumnWidths() {
    for (int column = 0; column < PatientsModel::kColumnCount; ++column) {
        ui_->dgPatients->setColumnWidth(column, PatientsModel::ColumnWidth(column));
    }
    ui_->dgPatients->setColumnWidth(0, NumberColumnWidth());
    ui_->dgPatients->setColumnHidden(PatientsModel::kRemovalColumn, true);
}

// Clerks search by the record number: its column fits the largest one the organisation has,
// even while only the first screen of its rows is loaded.
int PatientListPage::NumberColumnWidth() const {
    const QTableView* grid = ui_->dgPatients;
    const int textMargin =
        grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1;
    const int gridLine = grid->showGrid() ? 1 : 0;
    const QFontMetrics metrics(grid->font());
    const int widest = std::max(metrics.horizontalAdvance(model_->WidestRecordNumber()),
                                metrics.horizontalAdvance(QString::number(largestRecordNumber_)));
    return std::max(PatientsModel::ColumnWidth(0), widest + 2 * textMargin + gridLine);
}

int PatientListPage::CurrentRow() const {
    if (!patientsTable_ || patientsTable_->RowCount() == 0) return 0;
    const QModelIndex current = ui_->dgPatients->currentIndex();
    return current.isValid() ? current.row() + 1 : 0;
}

std::optional<int64_t> PatientListPage::CurrentPatientId() const {
    if (pendingMatch_) return pendingMatch_;
    if (!patientsTable_) return std::nullopt;
    return data::PatientIdAt(*patientsTable_, CurrentRow());
}

// The first screen of rows comes first and paints while the whole list is on its way, both
// on the session's list worker: a search typed meanwhile waits behind the whole list there and so
// lands in the complete table. A reload whose selected row lies past the first screen (or
// that selects a patient just stored) shows the whole list only, so the selection stays.
void PatientListPage::LoadPatientList() {
    const uint64_t request = ++lastLoad_;
    ++loadPending_;
    if (!selectAfterLoad_ && CurrentRow() <= data::kFirstScreenRows) {
        session_.ListWorker().Run(
            this,
            [order = fOrder](data::PatientStore& store) { return store.LoadFirstScreen(order); },
            [this, request](data::Outcome<data::FirstScreen>& first) {
                // A failure here tells nothing the whole list's load will not tell.
                if (request == lastLoad_ && first)
                    ShowRows(std::move(first.Value().rows), first.Value().count,
                             first.Value().largestId);
            });
    }
    session_.ListWorker().Run(
        this, [order = fOrder](data::PatientStore& store) { return store.LoadList(order); },
        [this, request,
         wait = busy::Hold()](data::Outcome<std::shared_ptr<orm::TSQLTable>>& table) {
            --loadPending_;
            if (request != lastLoad_) return;  // a newer load is on its way
            if (table)
                ShowList(std::move(table.Value()));
            else
                ReportFailedLoad(table.Error());
        });
}

void PatientListPage::ShowList(std::shared_ptr<orm::TSQLTable> table) {
    const int count = table->RowCount();
    ShowRows(std::move(table), count, 0);  // its rows hold the largest record number
    emit listLoaded(true);
}

// The new rows are bound with the grid's painting held, so the clerk sees one repaint. The
// selection follows the patient (the one just stored, or the one selected before) wherever
// the new order puts it; a patient gone from the list leaves it on the row where it was.
void PatientListPage::ShowRows(std::shared_ptr<orm::TSQLTable> table, int64_t count,
                               int64_t largestId) {
    QTableView* grid = ui_->dgPatients;
    effects::LockRedraw(grid);
    const int remembered = std::max(grid->currentIndex().row() + 1, 1);
    std::optional<int64_t> patient = std::exchange(selectAfterLoad_, std::nullopt);
    if (!patient) patient = CurrentPatientId();
    ui_->lblCountInfo->setText(QStringLiteral("Кол-во записей: ") + QString::number(count));
    patientsTable_ = table;
    largestRecordNumber_ = largestId;
    model_->SetTable(table);
    grid->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    ApplyColumnWidths();
    const int last = model_->rowCount();
    const std::optional<int> row = patient ? RowOfPatient(*patient) : std::nullopt;
    if (!row && pendingMatch_)
        grid->setCurrentIndex(QModelIndex());  // the match is still on its way
    else
        SelectRow(row.value_or(std::min(remembered, last)));
    UpdateRecordButtons();
    effects::UnlockRedraw(grid, false);
}

// The grid keeps its rows; with no table behind them Edit and Delete stay off.
void PatientListPage::ReportFailedLoad(const orm::Failure& failure) {
    patientsTable_.reset();
    UpdateRecordButtons();
    frmMessage->ShowModalForm(
        msgtError, QStringLiteral("Ошибка!"),
        data::FailureMessage(failure, QStringLiteral("Не удалось получить список пациентов с "
                                                     "сервера. Проверьте связь и повторите.")));
    emit listLoaded(false);
}

void PatientListPage::UpdateRecordButtons() {
    const bool any = patientsTable_ && patientsTable_->RowCount() > 0;
    ui_->btnEdit->setEnabled(any);
    ui_->btnDel->setEnabled(any);
}

// Enter right after the last key of a search acts on the patient the search finds.
void PatientListPage::dgPatientsDblClick() {
    if (searchPending_ > 0) {
        openAfterSearch_ = true;
        return;
    }
    if (!patientsTable_ || patientsTable_->RowCount() == 0) {
        emit addRequested();
    } else if (CurrentPatientId()) {  // a search that found nobody leaves nobody to open
        emit editRequested();
    }
}

void PatientListPage::SelectRow(int row) {
    if (row < 1 || row > model_->rowCount()) return;
    const QModelIndex index = model_->index(row - 1, 0);
    ui_->dgPatients->setCurrentIndex(index);
    ui_->dgPatients->scrollTo(index);
}

void PatientListPage::SelectAfterLoad(int64_t id) { selectAfterLoad_ = id; }

std::optional<int> PatientListPage::RowOfPatient(int64_t id) const {
    if (!patientsTable_) return std::nullopt;
    const int row = data::RowFromID(*patientsTable_, id);
    if (data::PatientIdAt(*patientsTable_, row) != id) return std::nullopt;
    return row;
}

// The search panel covers the grid's last rows: a found row there is scrolled up into view.
void PatientListPage::ShowAboveTheSearchPanel(const QModelIndex& index) {
    QTableView* grid = ui_->dgPatients;
    const QRect panel(grid->viewport()->mapFrom(this, ui_->pnlSearch->pos()),
                      ui_->pnlSearch->size());
    if (SearchShown() && grid->visualRect(index).intersects(panel))
        grid->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

void PatientListPage::HeaderClicked(int column) {
    HideSortMenu();
    const bool again = model_->SortColumn() == column;
    const Qt::SortOrder order = again && model_->SortOrder() == Qt::AscendingOrder
                                    ? Qt::DescendingOrder
                                    : Qt::AscendingOrder;
    model_->sort(column, order);
    ui_->dgPatients->horizontalHeader()->setSortIndicator(column, order);
    ui_->dgPatients->scrollTo(ui_->dgPatients->currentIndex());
}

void PatientListPage::MoveSortColumn(int step) {
    // Hidden columns are skipped: a sort nobody can see is no use.
    const int count = PatientsModel::kColumnCount;
    int column = model_->SortColumn();
    if (column < 0) column = step > 0 ? -1 : count;
    do {
        column = (column + step + count) % count;
    } while (ui_->dgPatients->isColumnHidden(column));
    model_->sort(column, model_->SortOrder());
    ui_->dgPatients->horizontalHeader()->setSortIndicator(column, model_->SortOrder());
    ui_->dgPatients->scrollTo(ui_->dgPatients->currentIndex());
}

void PatientListPage::ShowCellText(const QPoint& viewportPos) {
    QTableView* grid = ui_->dgPatients;
    const QModelIndex index = grid->indexAt(viewportPos);
    const QString text = index.data().toString();
    if (text.isEmpty()) return;
    QToolTip::showText(grid->viewport()->mapToGlobal(viewportPos), text, grid->viewport(),
                       grid->visualRect(index), kCellHintMs);
}

void PatientListPage::btnSortClick() { SlideSortMenu(menuSort_->IsHidden()); }

void PatientListPage::HideSortMenu() {
    if (ui_->btnSort->isChecked()) SlideSortMenu(false);
}

void PatientListPage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    HideSortMenu();
}

void PatientListPage::SlideSortMenu(bool opening) {
    SetButtonDown(ui_->btnSort, opening);

    const int windowTop = window()->geometry().top();
    const int hiddenTop = windowTop + kPopupHiddenOffset;
    const int shownTop = windowTop + kPopupShownOffset;
    const QPoint buttonLeft = ui_->btnSort->mapToGlobal(QPoint(0, 0));
    const int left =
        qRound(buttonLeft.x() + ui_->btnSort->width() / 2.0 - menuSort_->width() / 2.0);
    const int top =
        menuSort_->y() == hiddenTop || menuSort_->y() == shownTop ? menuSort_->y() : hiddenTop;
    menuSort_->move(left, top);

    if (opening) {
        menuSort_->show();
        effects::AnimateSlide(menuSort_, shownTop, 1);
        effects::AnimateAlpha(menuSort_, 255);
    } else {
        effects::AnimateSlide(menuSort_, hiddenTop, 1);
        // A transparent window would still catch the pointer: unmap it once faded out.
        effects::AnimateAlpha(menuSort_, 0, [popup = menuSort_] {
            if (popup->IsHidden()) popup->hide();
        });
    }
}

void PatientListPage::btnOrderByNumber() {
    fOrder = data::ToggledOrder(fOrder, data::SortKey::RecordNumber);
    MenuSortClick(menuSort_->btnOrderByNumber());
}

void PatientListPage::btnOrderByFIO() {
    fOrder = data::ToggledOrder(fOrder, data::SortKey::Name);
    MenuSortClick(menuSort_->btnOrderByFIO());
}

void PatientListPage::MenuSortClick(QAbstractButton* btn) {
    if (btn->objectName() != QLatin1String("btnOrderByFIO")) {
        TfrmMenuSort::SetPicture(menuSort_->btnOrderByFIO(), QStringLiteral("sort_none"));
    }
    if (btn->objectName() != QLatin1String("btnOrderByNumber")) {
        TfrmMenuSort::SetPicture(menuSort_->btnOrderByNumber(), QStringLiteral("sort_none"));
    }
    TfrmMenuSort::SetPicture(
        btn, fOrder.ascending ? QStringLiteral("sort_up") : QStringLiteral("sort_down"));
    LoadPatientList();
}

int PatientListPage::SearchHiddenTop() const {
    return ui_->dgPatients->height() + ui_->pnlButtons->height();
}

int PatientListPage::SearchShownTop() const { return SearchHiddenTop() - ui_->pnlSearch->height(); }

bool PatientListPage::SearchShown() const { return ui_->pnlSearch->y() != SearchHiddenTop(); }

void PatientListPage::PlaceSearchPanel() {
    QWidget* panel = ui_->pnlSearch;
    effects::CancelAnimations(panel);
    const int top = ui_->edtSearch->hasFocus() ? SearchShownTop() : SearchHiddenTop();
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
    QLineEdit* box = ui_->edtSearch;
    ui_->lblNotFound->hide();
    box->setFocus();
    box->clear();
    box->setText(text.toUpper());  // as the box's own filter writes every later letter
    box->setCursorPosition(static_cast<int>(box->text().size()));
    effects::AnimateSlide(ui_->pnlSearch, SearchShownTop(), 1);
}

void PatientListPage::HideSearch() {
    matches_->hide();
    effects::AnimateSlide(ui_->pnlSearch, SearchHiddenTop(), 1);
}

// Each key release searches afresh; only the newest search moves the selection and fills the
// list of matches, whose first patient it selects. A search that finds nothing says so and
// leaves no patient selected, so that Enter opens nobody's card; a failed search leaves the
// selection where it was.
void PatientListPage::SearchPatient(const QString& text) {
    const uint64_t request = ++lastSearch_;
    ++searchPending_;
    session_.ListWorker().Run(
        this, [text](data::PatientStore& store) { return store.FindPatients(text); },
        [this, request, text](data::Outcome<std::shared_ptr<orm::TSQLTable>>& found) {
            --searchPending_;
            if (request == lastSearch_ && found) {
                ShowMatches(found.Value());
                const bool nothing = found.Value()->RowCount() == 0 &&
                                     data::SearchQuery(text, session_.Organisation()).has_value();
                ui_->lblNotFound->setVisible(nothing);
                if (nothing) {
                    pendingMatch_.reset();
                    ui_->dgPatients->setCurrentIndex(QModelIndex());
                }
            }
            if (searchPending_ == 0 && std::exchange(openAfterSearch_, false)) dgPatientsDblClick();
        });
}

// The matches are listed above the search panel, which sits at the bottom of the page, while
// the box is in use (its panel may still be on its way up).
void PatientListPage::ShowMatches(std::shared_ptr<orm::TSQLTable> found) {
    matches_->clear();
    for (int row = 1; row <= found->RowCount(); ++row)
        matches_->addItem(data::SearchMatchLine(*found, row));
    found_ = std::move(found);
    const int count = found_->RowCount();
    matches_->setVisible(count > 0 && ui_->edtSearch->hasFocus());
    if (count == 0) return;
    const int width = std::min(matches_->sizeHintForColumn(0) + 2 * matches_->frameWidth() + 8,
                               ui_->pnlSearch->x() + ui_->pnlSearch->width());
    // On a low window the list scrolls rather than leave the page.
    const int height = std::min(matches_->sizeHintForRow(0) * count + 2 * matches_->frameWidth(),
                                SearchShownTop());
    const QRect panel = ui_->pnlSearch->geometry();
    matches_->setGeometry(panel.right() + 1 - width, SearchShownTop() - height, width, height);
    matches_->raise();
    HighlightMatch(0);
}

// The grid's selection follows the highlighted match, so Enter opens that patient's card.
void PatientListPage::HighlightMatch(int index) {
    if (!found_ || index < 0 || index >= found_->RowCount()) return;
    matches_->setCurrentRow(index);
    if (const std::optional<int64_t> id = data::PatientIdAt(*found_, index + 1)) ChoosePatient(*id);
}

void PatientListPage::ChoosePatient(int64_t id) {
    if (const std::optional<int> row = RowOfPatient(id)) {
        pendingMatch_.reset();
        SelectRow(*row);
        ShowAboveTheSearchPanel(ui_->dgPatients->currentIndex());
        return;
    }
    pendingMatch_ = id;
    ui_->dgPatients->setCurrentIndex(QModelIndex());
}

bool PatientListPage::IsMatchKey(const QKeyEvent& event) {
    return event.key() == Qt::Key_Up || event.key() == Qt::Key_Down;
}

bool PatientListPage::ChangesNoSearch(const QKeyEvent& event) {
    return IsMatchKey(event) || event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter;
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
    QLineEdit* box = ui_->edtSearch;
    const QString before = box->text();
    if (before.isEmpty()) return false;
    QChar key = typed.front();
    switch (data::ClassifySearch(before)) {
        case data::SearchKind::RecordNumber:
            FilterNumberKey(key, before);
            break;
        case data::SearchKind::Snils:
            FilterSnilsKey(key, *box);
            break;
        case data::SearchKind::Name:
            FilterNameKey(key);
            break;
    }
    if (key.isNull()) return true;
    if (key == typed.front()) return false;
    box->insert(QString(key));
    return true;
}

void PatientListPage::edtSearchKeyUp() {
    if (!host_.MenuFullyHidden()) host_.HideMenu();
    SearchPatient(ui_->edtSearch->text());
}

void PatientListPage::edtSearchEnter() { SetTextColour(ui_->edtSearch, Qt::black); }

// Leaving the box only ever hides the panel: left before the panel has moved at all (keys
// typed faster than its first step), a toggle would show it again and take the focus back.
void PatientListPage::edtSearchExit() {
    SetTextColour(ui_->edtSearch, kSearchIdle);
    // Outside the search no unseen match may stand for the selection (Delete acts on it).
    pendingMatch_.reset();
    HideSearch();
}

bool PatientListPage::eventFilter(QObject* watched, QEvent* event) {
    QTableView* grid = ui_->dgPatients;
    if (watched == ui_->edtSearch) {
        switch (event->type()) {
            case QEvent::KeyPress: {
                auto* key = static_cast<QKeyEvent*>(event);
                if (key->key() == Qt::Key_Escape) {
                    grid->setFocus();  // leaving the box hides the panel
                    return true;
                }
                if (IsMatchKey(*key) && matches_->isVisible()) {
                    HighlightMatch(matches_->currentRow() + (key->key() == Qt::Key_Up ? -1 : 1));
                    return true;
                }
                return edtSearchKeyPress(key);
            }
            case QEvent::KeyRelease:
                // Moving through the matches or opening one searches nothing afresh: that
                // would move the selection back to the first match.
                if (!ChangesNoSearch(*static_cast<QKeyEvent*>(event))) edtSearchKeyUp();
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
        HideSortMenu();
        auto* key = static_cast<QKeyEvent*>(event);
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (plain && (key->key() == Qt::Key_Left || key->key() == Qt::Key_Right)) {
            MoveSortColumn(key->key() == Qt::Key_Left ? -1 : 1);
            return true;
        }
        return dgPatientsKeyPress(key);
    } else if (watched == grid->viewport() && event->type() == QEvent::MouseButtonPress) {
        HideSortMenu();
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
