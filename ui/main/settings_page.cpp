/*
 * Fills the address and port fields from the session's settings and opens them as the settings
 * operation through the host. On save it requires both fields, asks the session to store them, and
 * reports any failure in a modal message while the page stays open.
 */
#include "ui/main/settings_page.h"

#include "ui/dialogs/frm_message.h"
#include "ui/main/page_fonts.h"
#include "ui_settings_page.h"

SettingsPage::SettingsPage(MainHost& host, data::RegisterSession& session, QWidget* parent)
    : QWidget(parent), host_(host), session_(session), ui_(std::make_unique<Ui::SettingsPage>()) {
    ui_->setupUi(this);
    // These four widgets take the 19-pixel Tahoma font.
    for (QWidget* widget :
         std::initializer_list<QWidget*>{ui_->lblIP, ui_->edtIP, ui_->lblPort, ui_->edtPort}) {
        widget->setFont(TahomaFont(19));
    }
    // The button does no work here; its click leaves the page as dataQualityCheckRequested.
    connect(ui_->PngSpeedButton1, &QAbstractButton::clicked, this,
            &SettingsPage::dataQualityCheckRequested);
}

SettingsPage::~SettingsPage() = default;

QLineEdit* SettingsPage::edtIP() const { return ui_->edtIP; }
QLineEdit* SettingsPage::edtPort() const { return ui_->edtPort; }
QAbstractButton* SettingsPage::PngSpeedButton1() const { return ui_->PngSpeedButton1; }
QAbstractButton* SettingsPage::Button1() const { return ui_->Button1; }
QAbstractButton* SettingsPage::btnAddUser() const { return ui_->btnAddUser; }

void SettingsPage::btnSettingClick() {
    // The operation type is set and the fields are filled before the tabs are shown and the
    // operation begins, so the page opens with the current values.
    host_.SetManType(mantSetting);
    FillFields();
    host_.ShowOperationTabs();
    host_.BeginOperation(QStringLiteral("Настройки"), true);
}

void SettingsPage::FillFields() {
    ui_->edtIP->setText(session_.Settings().ip);
    ui_->edtPort->setText(session_.Settings().port);
}

bool SettingsPage::SaveSettings() {
    // An empty address or port stops the save before anything is written.
    if (ui_->edtIP->text().isEmpty() || ui_->edtPort->text().isEmpty()) {
        frmMessage->ShowModalForm(
            msgtError, QStringLiteral("Ошибка!"),
            QStringLiteral("Введите или выберите из списка вашу медицинскую организацию"));
        return false;
    }
    QString error;
    if (!session_.SaveSettings({ui_->edtIP->text(), ui_->edtPort->text()}, &error)) {
        frmMessage->ShowModalForm(msgtError, QStringLiteral("Ошибка!"),
                                  QStringLiteral("Не удалось сохранить настройки: ") + error);
        return false;
    }
    // Listeners hear of the new settings before the host closes the operation.
    emit settingsSaved();
    host_.CancelClick();
    return true;
}
