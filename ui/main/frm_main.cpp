/*
 * Builds and runs the program's main window: the frame, its title strip, the tab pages, the
 * slide-in menu and the progress strip. The constructor colours the panels, parks the menu and
 * strip out of sight and wires the buttons, then FormCreate builds the pages and shows only the
 * patient list. An operation sets fManType, and ShowOperationTabs and BeginOperation then show its
 * pages and turn the close button into "Отмена". CancelClick undoes that and returns to the list,
 * and LeaveCard puts a question about unsaved changes in front of it whenever a card is open. Keys
 * for the whole window arrive through KeyPreview in FormKeyDown.
 */
#include "ui/main/frm_main.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/desktop_services.h"
#include "platform/keyboard_layout.h"
#include "ui/dialogs/animation_module.h"
#include "ui/dialogs/frm_message.h"
#include "ui/dialogs/key_preview.h"
#include "ui/dialogs/youtube_progress.h"
#include "ui/main/export_actions.h"
#include "ui/main/frm_menu_sort.h"
#include "ui/main/organisation_choice.h"
#include "ui/main/patient_card.h"
#include "ui/main/patient_list_page.h"
#include "ui/main/settings_page.h"
#include "ui/main/statistics_page.h"
#include "ui_frm_main.h"
#include "velorum/version.h"

namespace {

const QColor kFormColor(240, 240, 240);
const QColor kTitleColor(240, 240, 240);
const QColor kTitleOperationColor(255, 255, 225);
const QColor kCloseColor(255, 21, 21);
const QColor kCancelColor(255, 128, 0);
const QColor kSaveColor(128, 255, 0);
const QColor kSilver(192, 192, 192);
const QColor kMenuColor(245, 245, 245);
const QColor kProgressColor(184, 12, 12);
constexpr int kMenuMargin = 10;

// The maker's logo of the About page: the program's initial on a red disc.
QPixmap LogoPicture() {
    // The disc is inset by 4 pixels on each side of the 120-pixel square, so its antialiased edge
    // stays inside the transparent pixmap.
    QPixmap logo(120, 120);
    logo.fill(Qt::transparent);
    QPainter painter(&logo);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(kProgressColor);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(logo.rect().adjusted(4, 4, -4, -4));
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(70);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // Drawing into the whole rectangle with AlignCenter centres the letter on the disc.
    painter.drawText(logo.rect(), Qt::AlignCenter, QStringLiteral("В"));
    return logo;
}

}  // namespace

QString ProgramTitle() {
    return data::AppTitle() + QStringLiteral(" v") + QString::fromLatin1(velorum::kVersion);
}

TfrmMain::TfrmMain(data::RegisterSession& session, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      session_(session),
      ui_(new Ui::TfrmMain) {
    ui_->setupUi(this);
    setObjectName("frmMain");
    // The fixed 900 by 600 size is what the menu positions and the strip's y of 564 are measured
    // against.
    setFixedSize(kWidth, kHeight);
    effects::SetPanelColor(this, kFormColor);
    effects::SetPanelColor(ui_->pnlTitle, kTitleColor);
    effects::SetPanelColor(ui_->pnlSaveHolder, kSilver);
    effects::SetPanelColor(ui_->pnlCloseHolder, kCloseColor);
    effects::SetPanelColor(ui_->pnlHolderBG, kSilver);
    effects::SetPanelColor(ui_->pnlMenu, kMenuColor);
    ui_->pnlSaveHolder->setVisible(false);
    ui_->btnSave->setEnabled(false);
    ui_->imgLogo->setPixmap(LogoPicture());

    pbProgress = new TYoutubeProgress(this);
    pbProgress->setObjectName("pbProgress");
    // A 5-pixel line whose top is 36 pixels above the bottom edge, where ProgressView in the
    // export code puts it back while an export runs.
    pbProgress->SetBounds(5, 564, 600, 5);
    pbProgress->SetPosition(0);
    pbProgress->SetSpeed(msFast);
    pbProgress->SetColor(kProgressColor);
    pbProgress->raise();

    ui_->pnlMenu->raise();
    // The menu starts at x equal to the window's width, just past the right edge; MenuFullyHidden
    // tests for exactly this x.
    ui_->pnlMenu->move(MenuHiddenLeft(), 0);
    // The filter on pnlMenu hides the menu when the pointer leaves it; the one on lblInfo starts a
    // window drag on a press.
    ui_->pnlMenu->installEventFilter(this);
    ui_->lblInfo->installEventFilter(this);

    // The window opens in list mode, so the close button closes the window until an operation
    // turns it into cancel.
    SetCloseAction(&TfrmMain::btnCloseClick);
    connect(ui_->btnSave, &QPushButton::clicked, this, &TfrmMain::btnSaveClick);
    connect(ui_->btnMenuClose, &QPushButton::clicked, this, &TfrmMain::btnMenuClick);
    connect(ui_->btnStatistics, &QPushButton::clicked, this, &TfrmMain::btnStatisticsClick);
    connect(ui_->btnHelp, &QPushButton::clicked, this, &TfrmMain::btnHelpClick);
    connect(ui_->btnExport, &QPushButton::clicked, this, &TfrmMain::btnExportClick);
    connect(ui_->btnAbout, &QPushButton::clicked, this, &TfrmMain::btnAboutClick);
    connect(ui_->btnSetting, &QPushButton::clicked, this, &TfrmMain::btnSettingClick);
    for (QLabel* label : {ui_->lblOrganisation, ui_->lblDeveloper})
        connect(label, &QLabel::linkActivated, this,
                [](const QString& link) { platform::ShellOpen(link); });
    // Every key press in the window goes through FormKeyDown before the focused widget's own
    // handling.
    keyPreview_ = new KeyPreview(this, [this](QKeyEvent* event) { FormKeyDown(event); });
    // Back on the list, keys go to the grid: the page would give the focus back to the
    // widget that last had it there, possibly the search box below its hidden panel.
    connect(ui_->pcMain, &QTabWidget::currentChanged, this, [this] {
        if (ListPageActive()) FocusPatientGrid();
    });

    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Centres the window on the primary screen's available area, which excludes the taskbar.
    move(screen.center() - rect().center());
    effects::SetMainForm(this);
    FormCreate();
}

TfrmMain::~TfrmMain() {
    if (effects::MainForm() == this) effects::SetMainForm(nullptr);
}

void TfrmMain::FormCreate() {
    platform::SwitchKeyboardLayout(platform::kLanguageRussian);
    setWindowTitle(ProgramTitle());
    if (frmMessage) frmMessage->setWindowTitle(ProgramTitle());
    ui_->lblInfo->setText(ProgramTitle());
    ui_->lblPO->setText(ProgramTitle());
    CreatePages();
    // Every tab is hidden first, so that only the list is visible; the other tabs appear only when
    // an operation shows them.
    for (int i = 0; i < ui_->pcMain->count(); ++i) ui_->pcMain->setTabVisible(i, false);
    ShowTab(ui_->tsList, true);
    LoadPatientList();
    // This filter catches the grid's first paint, at which point ListFirstPainted fills the card's
    // lists and removes the filter.
    listPage_->dgPatients()->viewport()->installEventFilter(this);
}

void TfrmMain::CreatePages() {
    // Puts a page's content widget into its tab page with no margins, so the content fills the
    // whole tab.
    const auto fill = [](QWidget* page, QWidget* content) {
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
    };
    listPage_ = new PatientListPage(*this, session_);
    fill(ui_->tsList, listPage_);
    // The tab widget's corners carry the list's count label at the bottom right and the
    // organisation box at the bottom left.
    ui_->pcMain->setCornerWidget(listPage_->lblCountInfo(), Qt::BottomRightCorner);
    ui_->pcMain->setCornerWidget(listPage_->cbbOrganisation(), Qt::BottomLeftCorner);
    connect(listPage_, &PatientListPage::menuClicked, this, &TfrmMain::btnMenuClick);

    // The card is owned here rather than placed as a widget; it works directly on the tsData and
    // tsDiagnose tab pages.
    card_ =
        std::make_unique<TPatientCard>(*this, session_, ui_->pcMain, ui_->tsData, ui_->tsDiagnose);
    card_->FormCreate();
    connect(listPage_, &PatientListPage::addRequested, card_.get(), &TPatientCard::btnAddClick);
    connect(listPage_, &PatientListPage::editRequested, card_.get(), &TPatientCard::btnEditClick);
    connect(listPage_, &PatientListPage::deleteRequested, card_.get(), &TPatientCard::btnDelClick);
    connect(card_.get(), &TPatientCard::patientStored, listPage_,
            &PatientListPage::SelectAfterLoad);

    settingsPage_ = new SettingsPage(*this, session_);
    fill(ui_->tsSetting, settingsPage_);
    statisticsPage_ = new StatisticsPage(this, session_);
    fill(ui_->tsStatistics, statisticsPage_);
    // This object serves as the host that lends the progress strip, as the parent of the message
    // boxes and as the QObject owner.
    exportActions_ = new ExportActions(this, session_, this);
    connect(settingsPage_, &SettingsPage::dataQualityCheckRequested, exportActions_,
            &ExportActions::PngSpeedButton1Click);
}

QTabWidget* TfrmMain::pcMain() const { return ui_->pcMain; }

TfrmMenuSort* TfrmMain::MenuSort() const { return listPage_ ? listPage_->frmMenuSort() : nullptr; }

int TfrmMain::MenuHiddenLeft() const { return width(); }

// The open menu sits 10 pixels from the right edge: in the 900-pixel window, a 250-pixel menu has
// x = 640.
int TfrmMain::MenuShownLeft() const { return width() - ui_->pnlMenu->width() - kMenuMargin; }

bool TfrmMain::MenuFullyHidden() const { return ui_->pnlMenu->x() == MenuHiddenLeft(); }

bool TfrmMain::MenuFullyShown() const { return ui_->pnlMenu->x() == MenuShownLeft(); }

void TfrmMain::SetMenuButtonDown(bool down) {
    if (listPage_) SetButtonDown(listPage_->btnMenu(), down);
}

void TfrmMain::btnMenuClick() {
    const bool opening = MenuFullyHidden();
    // A click opens the menu only from fully hidden and closes it only from fully shown; any other
    // x means a slide is still running.
    if (!opening && !MenuFullyShown()) return;  // a click during a slide is ignored
    effects::AnimateSlide(ui_->pnlMenu, opening ? MenuShownLeft() : MenuHiddenLeft(), 0);
    SetMenuButtonDown(opening);
}

void TfrmMain::HideMenu() {
    SetMenuButtonDown(false);
    // The statistics text is not repainted while the menu slides over it. A slide replaced by
    // a newer one does not finish, so only the first suspension counts and whichever slide
    // finishes resumes it.
    if (fManType == mantStats && statisticsPage_ && !statisticsSuspended_) {
        statisticsPage_->SuspendUpdates();
        statisticsSuspended_ = true;
    }
    effects::AnimateSlide(ui_->pnlMenu, MenuHiddenLeft(), 0, [this] {
        if (!statisticsSuspended_) return;
        statisticsSuspended_ = false;
        statisticsPage_->ResumeUpdates();
    });
}

void TfrmMain::pnlMenuMouseLeave() {
    const QRect menu(ui_->pnlMenu->mapToGlobal(QPoint(0, 0)), ui_->pnlMenu->size());
    // The menu hides only when the pointer really lies outside the panel's global rectangle; a
    // Leave with the pointer still over the panel's area keeps it open.
    if (!menu.contains(QCursor::pos())) HideMenu();
}

void TfrmMain::SetCloseAction(void (TfrmMain::*action)()) {
    disconnect(closeConnection_);
    // Dropping the previous connection first keeps exactly one action on the button; otherwise one
    // click would both cancel and close.
    closeConnection_ = connect(ui_->btnClose, &QPushButton::clicked, this, action);
}

void TfrmMain::BeginOperation(const QString& title, bool withSave) {
    HideMenu();
    ui_->lblInfo->setText(title);
    ui_->btnClose->setText(QStringLiteral("Отмена"));
    SetCloseAction(&TfrmMain::btnCancelClick);
    effects::AnimateColor(ui_->pnlCloseHolder, kCancelColor);
    effects::AnimateColor(ui_->pnlTitle, kTitleOperationColor);
    // The save button's enabled state is what CancelClick later tests to fade the save panel out
    // again.
    if (withSave) {
        ui_->btnSave->setEnabled(true);
        ui_->pnlSaveHolder->setVisible(true);
        effects::AnimateColor(ui_->pnlSaveHolder, kSaveColor);
    }
}

void TfrmMain::ShowTab(QWidget* page, bool activate) {
    ui_->pcMain->setTabVisible(ui_->pcMain->indexOf(page), true);
    if (activate) ui_->pcMain->setCurrentWidget(page);
}

void TfrmMain::ShowOnly(QWidget* page) {
    ShowTab(page, true);
    // Hiding the list tab leaves only the operation's pages visible; CancelClick shows it again.
    ui_->pcMain->setTabVisible(ui_->pcMain->indexOf(ui_->tsList), false);
}

void TfrmMain::ShowOperationTabs() {
    switch (fManType) {
        case mantAdd:
        case mantEdit:
            // For a card, the diagnosis tab becomes visible but the data tab is the one made
            // current.
            ShowTab(ui_->tsDiagnose, false);
            ShowOnly(ui_->tsData);
            if (card_) card_->ResetFrames();
            break;
        case mantSetting:
            ShowOnly(ui_->tsSetting);
            break;
        case mantAbout:
            ShowOnly(ui_->tsAbout);
            break;
        case mantStats:
            ShowOnly(ui_->tsStatistics);
            break;
        case mantHelp:
            ShowOnly(ui_->tsHelp);
            break;
        // These modes have no page of their own, so the tabs stay as they are.
        case mantMO:
        case mantDelete:
            break;
    }
}

void TfrmMain::CancelClick() {
    ShowTab(ui_->tsList, true);
    for (int i = 0; i < ui_->pcMain->count(); ++i)
        if (ui_->pcMain->widget(i) != ui_->tsList) ui_->pcMain->setTabVisible(i, false);
    ui_->btnClose->setText(QStringLiteral("Закрыть"));
    SetCloseAction(&TfrmMain::btnCloseClick);
    if (ui_->btnSave->isEnabled()) {
        ui_->btnSave->setEnabled(false);
        // The save panel is hidden only after its colour has faded back to silver, so it does not
        // vanish mid-fade.
        effects::AnimateColor(ui_->pnlSaveHolder, kSilver,
                              [this] { ui_->pnlSaveHolder->setVisible(false); });
    }
    effects::AnimateColor(ui_->pnlCloseHolder, kCloseColor);
    ui_->lblInfo->setText(ProgramTitle());
    effects::AnimateColor(ui_->pnlTitle, kTitleColor);
    // Moves the progress strip down to y = height(), below the visible area.
    effects::AnimateTop(pbProgress, height());
}

bool TfrmMain::CardOpen() const {
    // fManType is not reset by CancelClick, so the mode alone would still claim a card after the
    // card has closed; the visible data tab is what tells that a card is actually open.
    return (fManType == mantAdd || fManType == mantEdit) &&
           ui_->pcMain->isTabVisible(ui_->pcMain->indexOf(ui_->tsData));
}

// Nothing typed is lost without a word: a card with changes asks whether to save them, drop
// them, or go back to it (closing the question). `next` runs once the card has closed.
void TfrmMain::LeaveCard(const std::function<void()>& next) {
    const auto goOn = [next] {
        // An empty next is allowed and simply leaves nothing to run.
        if (next) next();
    };
    if (!CardOpen() || !card_->HasChanges()) {
        CancelClick();
        return goOn();
    }
    switch (frmMessage->ShowModalForm(msgtButton, QStringLiteral("Сохранить изменения?"),
                                      QStringLiteral("Карта пациента изменена. Сохранить "
                                                     "изменения?"),
                                      QStringLiteral("Сохранить"),
                                      QStringLiteral("Не сохранять"))) {
        case 1:
            // The card closes itself once stored; a refused save keeps it open as it is.
            connect(
                card_.get(), &TPatientCard::saveFinished, this,
                [goOn](bool stored) {
                    if (stored) goOn();
                },
                Qt::SingleShotConnection);
            // The single-shot handler is connected before the save starts, so it catches the
            // save's result; after the first report, stored or not, it is gone, so a later save
            // never runs this next.
            card_->btnSaveClick();
            return;
        // "Не сохранять" drops the changes: the card closes and next runs at once.
        case 3:
            CancelClick();
            return goOn();
        default:
            return;
    }
}

void TfrmMain::btnCancelClick() { LeaveCard(nullptr); }

void TfrmMain::btnCloseClick() {
    // The window fades to fully transparent first; close then reaches closeEvent, which emits
    // closed.
    effects::AnimateAlpha(this, 0, [this] { close(); });
}

void TfrmMain::btnSaveClick() {
    // Save applies to a card or to the settings according to the mode; in any other mode it does
    // nothing.
    if (fManType == mantAdd || fManType == mantEdit) {
        if (card_) card_->btnSaveClick();
    } else if (fManType == mantSetting) {
        if (settingsPage_) settingsPage_->SaveSettings();
    }
}

void TfrmMain::btnAboutClick() {
    fManType = mantAbout;
    ShowOperationTabs();
    BeginOperation(QStringLiteral("О программе"), false);
}

void TfrmMain::btnHelpClick() {
    fManType = mantHelp;
    ShowOperationTabs();
    BeginOperation(QStringLiteral("Помощь по программе"), false);
}

void TfrmMain::btnSettingClick() {
    // The pages set the mode and open their operation themselves; the frame only forwards the
    // click.
    if (settingsPage_) settingsPage_->btnSettingClick();
}

void TfrmMain::btnStatisticsClick() {
    if (statisticsPage_) statisticsPage_->btnStatisticsClick();
}

void TfrmMain::btnExportClick() {
    if (exportActions_) exportActions_->btnExportClick();
}

std::optional<int64_t> TfrmMain::CurrentPatientId() const {
    return listPage_ ? listPage_->CurrentPatientId() : std::nullopt;
}

void TfrmMain::LoadPatientList() {
    if (listPage_) listPage_->LoadPatientList();
}

void TfrmMain::FocusPatientGrid() {
    if (listPage_) listPage_->dgPatients()->setFocus();
}

std::optional<QRect> TfrmMain::CurrentPatientRowArea() const {
    if (!listPage_) return std::nullopt;
    QTableView* grid = listPage_->dgPatients();
    const QRect row = grid->visualRect(grid->currentIndex());
    if (!row.isValid()) return std::nullopt;
    // The row is widened to the full viewport width, then mapped to screen coordinates; with no
    // current index the rectangle is invalid and no area is returned.
    const QRect wide(0, row.top(), grid->viewport()->width(), row.height());
    return QRect(grid->viewport()->mapToGlobal(wide.topLeft()), wide.size());
}

bool TfrmMain::ListPageActive() const { return ui_->pcMain->currentWidget() == ui_->tsList; }

bool TfrmMain::SearchHasFocus() const { return listPage_ && listPage_->edtSearch()->hasFocus(); }

void TfrmMain::FormKeyDown(QKeyEvent* event) {
    QWidget* page = ui_->pcMain->currentWidget();
    const bool cardPage = page == ui_->tsData || page == ui_->tsDiagnose;
    switch (event->key()) {
        case Qt::Key_Escape:
            // Escape first hides a menu that is open or sliding; then it moves focus from the
            // search box to the grid, or cancels any page other than the list, asking first if a
            // card has changes.
            if (!MenuFullyHidden()) HideMenu();
            if (SearchHasFocus())
                FocusPatientGrid();
            else if (!ListPageActive())
                btnCancelClick();
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // On the list, Enter opens the current patient as a double click would; on a card page
            // it saves, unless the card lets Enter move on from the focused field.
            if (ListPageActive() && listPage_)
                listPage_->dgPatientsDblClick();
            else if (cardPage && !card_->EnterGoesOn(QApplication::focusWidget()))
                btnSaveClick();
            break;
        case Qt::Key_Insert:
            if (ListPageActive() && card_) card_->btnAddClick();
            break;
        case Qt::Key_Delete:
            // While the search box has focus, Delete edits the search text instead of deleting a
            // patient.
            if (ListPageActive() && !SearchHasFocus() && card_) card_->btnDelClick();
            break;
        case Qt::Key_F1:
            if (ListPageActive()) btnHelpClick();
            break;
        case Qt::Key_F2:
            // No card stays half-working behind the statistics.
            if (CardOpen())
                LeaveCard([this] { btnStatisticsClick(); });
            else
                btnStatisticsClick();
            break;
        default:
            break;
    }
}

void TfrmMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Focus goes to the grid when the window first appears, so list keys work without a click.
    if (ListPageActive()) FocusPatientGrid();
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui_->lblInfo && event->type() == QEvent::MouseButtonPress)
        effects::DragActiveForm();
    else if (watched == ui_->pnlMenu && event->type() == QEvent::Leave)
        pnlMenuMouseLeave();
    else if (listPage_ && watched == listPage_->dgPatients()->viewport() &&
             event->type() == QEvent::Paint)
        ListFirstPainted();
    // The base handler's result is returned, so every watched event still reaches its widget.
    return QWidget::eventFilter(watched, event);
}

// The card's value lists read the whole register: they wait until the list is on the screen.
void TfrmMain::ListFirstPainted() {
    // The filter is removed first, so only the first paint starts the fill.
    listPage_->dgPatients()->viewport()->removeEventFilter(this);
    // A zero-delay timer runs the register-wide fill after the paint that triggered it has
    // finished.
    QTimer::singleShot(0, this, [this] { card_->FillListsOnce(); });
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    // closed is emitted only after the base class has handled the close.
    QWidget::closeEvent(event);
    emit closed();
}
