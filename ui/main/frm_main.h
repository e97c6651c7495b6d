#pragma once
// The main window: a borderless frame of fixed size with its own title strip, a page control
// whose tabs the program shows, a slide-in menu and the progress strip. The pages' contents
// are widgets of their own placed into the tab pages; they reach the frame through MainHost.
#include <QMetaObject>
#include <QWidget>
#include <functional>
#include <memory>

#include "data/register_session.h"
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

    // The window of the session's organisation; the session outlives it.
    explicit TfrmMain(data::RegisterSession& session, QWidget* parent = nullptr);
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
    std::optional<int64_t> CurrentPatientId() const override;
    void LoadPatientList() override;
    void FocusPatientGrid() override;
    std::optional<QRect> CurrentPatientRowArea() const override;

    bool MenuFullyShown() const;
    int MenuHiddenLeft() const;
    int MenuShownLeft() const;

    QTabWidget* pcMain() const;
    PatientListPage* ListPage() const { return listPage_; }
    TPatientCard* Card() const { return card_.get(); }
    SettingsPage* Settings() const { return settingsPage_; }
    StatisticsPage* Statistics() const { return statisticsPage_; }
    TfrmMenuSort* MenuSort() const;

public slots:
    void btnMenuClick();
    void btnCloseClick();
    // "Отмена" and Escape: a card with changes asks first.
    void btnCancelClick();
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
    bool CardOpen() const;
    void LeaveCard(const std::function<void()>& next);
    void SetCloseAction(void (TfrmMain::*action)());
    void SetMenuButtonDown(bool down);
    void ListFirstPainted();
    void ShowOnly(QWidget* page);
    void ShowTab(QWidget* page, bool activate);
    bool SearchHasFocus() const;
    bool ListPageActive() const;

    data::RegisterSession& session_;
    std::unique_ptr<Ui::TfrmMain> ui_;
    TYoutubeProgress* pbProgress = nullptr;
    KeyPreview* keyPreview_ = nullptr;
    TManipulateType fManType = mantMO;
    bool statisticsSuspended_ = false;
    QMetaObject::Connection closeConnection_;

    PatientListPage* listPage_ = nullptr;
    std::unique_ptr<TPatientCard> card_;
    SettingsPage* settingsPage_ = nullptr;
    StatisticsPage* statisticsPage_ = nullptr;
    ExportActions* exportActions_ = nullptr;
};
