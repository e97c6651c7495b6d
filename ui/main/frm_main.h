#pragma once
// The main window: a borderless frame of fixed size with its own title strip, a page control
// whose tabs the program shows, a slide-in menu and the progress strip. The pages' contents
// are widgets of their own placed into the tab pages; they reach the frame through MainHost.
#include <QMetaObject>
#include <QWidget>
#include <memory>

#include "ui/main/main_host.h"

class ExportActions;
class KeyPreview;
class PatientListPage;
class QKeyEvent;
class QLabel;
class QPushButton;
class QTabWidget;
class SettingsPage;
class StatisticsPage;
class TPatientCard;
class TYoutubeProgress;
class TfrmMenuSort;

namespace Ui {
class TfrmMain;
}

// The program title with its version, as the title strip shows it in list mode.
QString ProgramTitle();

class TfrmMain : public QWidget, public MainHost {
    Q_OBJECT
public:
    static constexpr int kWidth = 900;
    static constexpr int kHeight = 600;

    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    // MainHost
    TManipulateType ManType() const override { return fManType; }
    void SetManType(TManipulateType type) override { fManType = type; }
    void ShowOperationTabs() override;
    void BeginOperation(const QString& title, bool withSave) override;
    void CancelClick() override;
    void HideMenu() override;
    bool MenuFullyHidden() const override;
    TYoutubeProgress* Progress() override { return pbProgress; }
    int CurrentPatientRow() const override;
    void LoadPatientList() override;
    void FocusPatientGrid() override;

    bool MenuFullyShown() const;
    int MenuHiddenLeft() const;
    int MenuShownLeft() const;

    QTabWidget* pcMain() const;
    PatientListPage* ListPage() const { return fListPage; }
    TPatientCard* Card() const { return fCard.get(); }
    SettingsPage* Settings() const { return fSettingsPage; }
    StatisticsPage* Statistics() const { return fStatisticsPage; }
    TfrmMenuSort* MenuSort() const;

public slots:
    void btnMenuClick();
    void btnCloseClick();
    void btnSaveClick();
    void btnAboutClick();
    void btnHelpClick();
    void btnSettingClick();
    void btnStatisticsClick();
    void btnExportClick();
    void pnlMenuMouseLeave();

signals:
    // The window has closed; the program ends.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void CreatePages();
    void FormKeyDown(QKeyEvent* event);
    void SetCloseAction(void (TfrmMain::*action)());
    void SetMenuButtonDown(bool down);
    void ListFirstPainted();
    void ShowOnly(QWidget* page);
    void ShowTab(QWidget* page, bool activate);
    bool SearchHasFocus() const;
    bool ListPageActive() const;

    std::unique_ptr<Ui::TfrmMain> ui;
    TYoutubeProgress* pbProgress = nullptr;
    KeyPreview* fKeyPreview = nullptr;
    TManipulateType fManType = mantMO;
    bool fStatisticsSuspended = false;
    QMetaObject::Connection fCloseConnection;

    PatientListPage* fListPage = nullptr;
    std::unique_ptr<TPatientCard> fCard;
    SettingsPage* fSettingsPage = nullptr;
    StatisticsPage* fStatisticsPage = nullptr;
    ExportActions* fExportActions = nullptr;
};

extern TfrmMain* frmMain;
