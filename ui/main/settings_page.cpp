#include "ui/main/settings_page.h"

#include "data/connection.h"
#include "ui/dialogs/frm_message.h"
#include "ui/main/page_fonts.h"
#include "ui_settings_page.h"

SettingsPage::SettingsPage(MainHost& host, QWidget* parent)
    : QWidget(parent), host(host), ui(std::make_unique<Ui::SettingsPage>()) {
    ui->setupUi(this);
    for (QWidget* widget :
         std::initializer_list<QWidget*>{ui->lblIP, ui->edtIP, ui->lblPort, ui->edtPort}) {
        widget->setFont(TahomaFont(19));
    }
    connect(ui->PngSpeedButton1, &QAbstractButton::clicked, this,
            &SettingsPage::dataQualityCheckRequested);
}

SettingsPage::~SettingsPage() = default;

QLineEdit* SettingsPage::edtIP() const { return ui->edtIP; }
QLineEdit* SettingsPage::edtPort() const { return ui->edtPort; }
QAbstractButton* SettingsPage::PngSpeedButton1() const { return ui->PngSpeedButton1; }
QAbstractButton* SettingsPage::Button1() const { return ui->Button1; }
QAbstractButton* SettingsPage::btnAddUser() const { return ui->btnAddUser; }

void SettingsPage::btnSettingClick() {
    host.SetManType(mantSetting);
    FillFields();
    host.ShowOperationTabs();
    host.BeginOperation(QStringLiteral("Настройки"), true);
}

void SettingsPage::FillFields() {
    ui->edtIP->setText(data::ServerIP);
    ui->edtPort->setText(data::ServerPort);
}

bool SettingsPage::SaveSettings() {
    if (ui->edtIP->text().isEmpty() || ui->edtPort->text().isEmpty()) {
        frmMessage->ShowModalForm(
            msgtError, QStringLiteral("Ошибка!"),
            QStringLiteral("Введите или выберите из списка вашу медицинскую организацию"));
        return false;
    }
    data::ServerIP = ui->edtIP->text();
    data::ServerPort = ui->edtPort->text();
    QString error;
    if (!data::SaveConfig(&error)) {
        frmMessage->ShowModalForm(msgtError, QStringLiteral("Ошибка!"),
                                  QStringLiteral("Не удалось сохранить настройки: ") + error);
        return false;
    }
    emit settingsSaved();
    host.CancelClick();
    return true;
}
