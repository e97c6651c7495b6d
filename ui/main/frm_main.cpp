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

#include "data/connection.h"
#include "platform/desktop_services.h"
#include "platform/keyboard_layout.h"
#include "ui/dialogs/animation_module.h"
#include "ui/dialogs/frm_message.h"
#include "ui/dialogs/key_preview.h"
#include "ui/dialogs/youtube_progress.h"
#include "ui/main/export_actions.h"
#include "ui/main/frm_menu_sort.h"
#include "ui/main/patient_card.h"
#include "ui/main/patient_list_page.h"
#include "ui/main/settings_page.h"
#include "ui/main/statistics_page.h"
#include "ui_frm_main.h"

TfrmMain* frmMain = nullptr;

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
    painter.drawText(logo.rect(), Qt::AlignCenter, QStringLiteral("В"));
    return logo;
}

}  // namespace

QString ProgramTitle() { return data::AppTitle + QStringLiteral(" v1.4"); }

TfrmMain::TfrmMain(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), ui(new Ui::TfrmMain) {
    ui->setupUi(this);
    setObjectName("frmMain");
    setFixedSize(kWidth, kHeight);
    effects::SetPanelColor(this, kFormColor);
    effects::SetPanelColor(ui->pnlTitle, kTitleColor);
    effects::SetPanelColor(ui->pnlSaveHolder, kSilver);
    effects::SetPanelColor(ui->pnlCloseHolder, kCloseColor);
    effects::SetPanelColor(ui->pnlHolderBG, kSilver);
    effects::SetPanelColor(ui->pnlMenu, kMenuColor);
    ui->pnlSaveHolder->setVisible(false);
    ui->btnSave->setEnabled(false);
    ui->imgLogo->setPixmap(LogoPicture());

    pbProgress = new TYoutubeProgress(this);
    pbProgress->setObjectName("pbProgress");
    pbProgress->SetBounds(5, 564, 600, 5);
    pbProgress->SetPosition(0);
    pbProgress->SetSpeed(msFast);
    pbProgress->SetColor(kProgressColor);
    pbProgress->raise();

    ui->pnlMenu->raise();
    ui->pnlMenu->move(MenuHiddenLeft(), 0);
    ui->pnlMenu->installEventFilter(this);
    ui->lblInfo->installEventFilter(this);

    SetCloseAction(&TfrmMain::btnCloseClick);
    connect(ui->btnSave, &QPushButton::clicked, this, &TfrmMain::btnSaveClick);
    connect(ui->btnMenuClose, &QPushButton::clicked, this, &TfrmMain::btnMenuClick);
    connect(ui->btnStatistics, &QPushButton::clicked, this, &TfrmMain::btnStatisticsClick);
    connect(ui->btnHelp, &QPushButton::clicked, this, &TfrmMain::btnHelpClick);
    connect(ui->btnExport, &QPushButton::clicked, this, &TfrmMain::btnExportClick);
    connect(ui->btnAbout, &QPushButton::clicked, this, &TfrmMain::btnAboutClick);
    connect(ui->btnSetting, &QPushButton::clicked, this, &TfrmMain::btnSettingClick);
    for (QLabel* label : {ui->lblOrganisation, ui->lblDeveloper})
        connect(label, &QLabel::linkActivated, this,
                [](const QString& link) { platform::ShellOpen(link); });
    fKeyPreview = new KeyPreview(this, [this](QKeyEvent* event) { FormKeyDown(event); });
    // Back on the list, keys go to the grid: the page would give the focus back to the
    // widget that last had it there, possibly the search box below its hidden panel.
    connect(ui->pcMain, &QTabWidget::currentChanged, this, [this] {
        if (ListPageActive()) FocusPatientGrid();
    });

    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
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
    ui->lblInfo->setText(ProgramTitle());
    ui->lblPO->setText(ProgramTitle());
    CreatePages();
    for (int i = 0; i < ui->pcMain->count(); ++i) ui->pcMain->setTabVisible(i, false);
    ShowTab(ui->tsList, true);
    LoadPatientList();
    fListPage->dgPatients()->viewport()->installEventFilter(this);
}

void TfrmMain::CreatePages() {
    const auto fill = [](QWidget* page, QWidget* content) {
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
    };
    fListPage = new PatientListPage(*this);
    fill(ui->tsList, fListPage);
    ui->pcMain->setCornerWidget(fListPage->lblCountInfo(), Qt::BottomRightCorner);
    connect(fListPage, &PatientListPage::menuClicked, this, &TfrmMain::btnMenuClick);

    fCard = std::make_unique<TPatientCard>(*this, ui->pcMain, ui->tsData, ui->tsDiagnose);
    fCard->FormCreate();
    connect(fListPage, &PatientListPage::addRequested, fCard.get(), &TPatientCard::btnAddClick);
    connect(fListPage, &PatientListPage::editRequested, fCard.get(), &TPatientCard::btnEditClick);
    connect(fListPage, &PatientListPage::deleteRequested, fCard.get(), &TPatientCard::btnDelClick);

    fSettingsPage = new SettingsPage(*this);
    fill(ui->tsSetting, fSettingsPage);
    fStatisticsPage = new StatisticsPage(this);
    fill(ui->tsStatistics, fStatisticsPage);
    fExportActions = new ExportActions(this, this);
    connect(fSettingsPage, &SettingsPage::dataQualityCheckRequested, fExportActions,
            &ExportActions::PngSpeedButton1Click);
}

QTabWidget* TfrmMain::pcMain() const { return ui->pcMain; }

TfrmMenuSort* TfrmMain::MenuSort() const { return fListPage ? fListPage->frmMenuSort() : nullptr; }

int TfrmMain::MenuHiddenLeft() const { return width(); }

int TfrmMain::MenuShownLeft() const { return width() - ui->pnlMenu->width() - kMenuMargin; }

bool TfrmMain::MenuFullyHidden() const { return ui->pnlMenu->x() == MenuHiddenLeft(); }

bool TfrmMain::MenuFullyShown() const { return ui->pnlMenu->x() == MenuShownLeft(); }

void TfrmMain::SetMenuButtonDown(bool down) {
    if (fListPage) SetButtonDown(fListPage->btnMenu(), down);
}

void TfrmMain::btnMenuClick() {
    const bool opening = MenuFullyHidden();
    if (!opening && !MenuFullyShown()) return;  // a click during a slide is ignored
    effects::AnimateSlide(ui->pnlMenu, opening ? MenuShownLeft() : MenuHiddenLeft(), 0);
    SetMenuButtonDown(opening);
}

void TfrmMain::HideMenu() {
    SetMenuButtonDown(false);
    // The statistics text is not repainted while the menu slides over it. A slide replaced by
    // a newer one does not finish, so only the first suspension counts and whichever slide
    // finishes resumes it.
    if (fManType == mantStats && fStatisticsPage && !fStatisticsSuspended) {
        fStatisticsPage->SuspendUpdates();
        fStatisticsSuspended = true;
    }
    effects::AnimateSlide(ui->pnlMenu, MenuHiddenLeft(), 0, [this] {
        if (!fStatisticsSuspended) return;
        fStatisticsSuspended = false;
        fStatisticsPage->ResumeUpdates();
    });
}

void TfrmMain::pnlMenuMouseLeave() {
    const QRect menu(ui->pnlMenu->mapToGlobal(QPoint(0, 0)), ui->pnlMenu->size());
    if (!menu.contains(QCursor::pos())) HideMenu();
}

void TfrmMain::SetCloseAction(void (TfrmMain::*action)()) {
    disconnect(fCloseConnection);
    fCloseConnection = connect(ui->btnClose, &QPushButton::clicked, this, action);
}

void TfrmMain::BeginOperation(const QString& title, bool withSave) {
    HideMenu();
    ui->lblInfo->setText(title);
    ui->btnClose->setText(QStringLiteral("Отмена"));
    SetCloseAction(&TfrmMain::CancelClick);
    effects::AnimateColor(ui->pnlCloseHolder, kCancelColor);
    effects::AnimateColor(ui->pnlTitle, kTitleOperationColor);
    if (withSave) {
        ui->btnSave->setEnabled(true);
        ui->pnlSaveHolder->setVisible(true);
        effects::AnimateColor(ui->pnlSaveHolder, kSaveColor);
    }
}

void TfrmMain::ShowTab(QWidget* page, bool activate) {
    ui->pcMain->setTabVisible(ui->pcMain->indexOf(page), true);
    if (activate) ui->pcMain->setCurrentWidget(page);
}

void TfrmMain::ShowOnly(QWidget* page) {
    ShowTab(page, true);
    ui->pcMain->setTabVisible(ui->pcMain->indexOf(ui->tsList), false);
}

void TfrmMain::ShowOperationTabs() {
    switch (fManType) {
        case mantAdd:
        case mantEdit:
            ShowTab(ui->tsDiagnose, false);
            ShowOnly(ui->tsData);
            if (fCard) fCard->ResetFrames();
            break;
        case mantSetting:
            ShowOnly(ui->tsSetting);
            break;
        case mantAbout:
            ShowOnly(ui->tsAbout);
            break;
        case mantStats:
            ShowOnly(ui->tsStatistics);
            break;
        case mantHelp:
            ShowOnly(ui->tsHelp);
            break;
        case mantMO:
        case mantDelete:
            break;
    }
}

void TfrmMain::CancelClick() {
    ShowTab(ui->tsList, true);
    for (int i = 0; i < ui->pcMain->count(); ++i)
        if (ui->pcMain->widget(i) != ui->tsList) ui->pcMain->setTabVisible(i, false);
    ui->btnClose->setText(QStringLiteral("Закрыть"));
    SetCloseAction(&TfrmMain::btnCloseClick);
    if (ui->btnSave->isEnabled()) {
        ui->btnSave->setEnabled(false);
        effects::AnimateColor(ui->pnlSaveHolder, kSilver,
                              [this] { ui->pnlSaveHolder->setVisible(false); });
    }
    effects::AnimateColor(ui->pnlCloseHolder, kCloseColor);
    ui->lblInfo->setText(ProgramTitle());
    effects::AnimateColor(ui->pnlTitle, kTitleColor);
    effects::AnimateTop(pbProgress, height());
}

void TfrmMain::btnCloseClick() {
    effects::AnimateAlpha(this, 0, [this] { close(); });
}

void TfrmMain::btnSaveClick() {
    if (fManType == mantAdd || fManType == mantEdit) {
        if (fCard) fCard->btnSaveClick();
    } else if (fManType == mantSetting) {
        if (fSettingsPage) fSettingsPage->SaveSettings();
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
    if (fSettingsPage) fSettingsPage->btnSettingClick();
}

void TfrmMain::btnStatisticsClick() {
    if (fStatisticsPage) fStatisticsPage->btnStatisticsClick();
}

void TfrmMain::btnExportClick() {
    if (fExportActions) fExportActions->btnExportClick();
}

int TfrmMain::CurrentPatientRow() const { return fListPage ? fListPage->CurrentRow() : 0; }

void TfrmMain::LoadPatientList() {
    if (fListPage) fListPage->LoadPatientList();
}

void TfrmMain::FocusPatientGrid() {
    if (fListPage) fListPage->dgPatients()->setFocus();
}

bool TfrmMain::ListPageActive() const { return ui->pcMain->currentWidget() == ui->tsList; }

bool TfrmMain::SearchHasFocus() const { return fListPage && fListPage->edtSearch()->hasFocus(); }

void TfrmMain::FormKeyDown(QKeyEvent* event) {
    QWidget* page = ui->pcMain->currentWidget();
    const bool cardPage = page == ui->tsData || page == ui->tsDiagnose;
    switch (event->key()) {
        case Qt::Key_Escape:
            if (!MenuFullyHidden()) HideMenu();
            if (SearchHasFocus())
                FocusPatientGrid();
            else if (!ListPageActive())
                CancelClick();
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (ListPageActive() && fListPage)
                fListPage->dgPatientsDblClick();
            else if (cardPage)
                btnSaveClick();
            break;
        case Qt::Key_Insert:
            if (ListPageActive() && fCard) fCard->btnAddClick();
            break;
        case Qt::Key_Delete:
            if (ListPageActive() && !SearchHasFocus() && fCard) fCard->btnDelClick();
            break;
        case Qt::Key_F1:
            if (ListPageActive()) btnHelpClick();
            break;
        case Qt::Key_F2:
            btnStatisticsClick();
            break;
        default:
            break;
    }
}

void TfrmMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (ListPageActive()) FocusPatientGrid();
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->lblInfo && event->type() == QEvent::MouseButtonPress)
        effects::DragActiveForm();
    else if (watched == ui->pnlMenu && event->type() == QEvent::Leave)
        pnlMenuMouseLeave();
    else if (fListPage && watched == fListPage->dgPatients()->viewport() &&
             event->type() == QEvent::Paint)
        ListFirstPainted();
    return QWidget::eventFilter(watched, event);
}

// The card's value lists read the whole register: they wait until the list is on the screen.
void TfrmMain::ListFirstPainted() {
    fListPage->dgPatients()->viewport()->removeEventFilter(this);
    QTimer::singleShot(0, this, [this] { fCard->FillListsOnce(); });
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    emit closed();
}
