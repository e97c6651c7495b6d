#pragma once
// The settings page: the server address and port in use, written to config.xml on Save;
// the data-quality check button and two administration buttons that stay disabled.
#include <QWidget>
#include <memory>

#include "data/register_session.h"
#include "ui/main/main_host.h"

class QAbstractButton;
class QLineEdit;

namespace Ui {
class SettingsPage;
}

class SettingsPage : public QWidget {
    Q_OBJECT
public:
    SettingsPage(MainHost& host, data::RegisterSession& session, QWidget* parent = nullptr);
    ~SettingsPage() override;

    QLineEdit* edtIP() const;
    QLineEdit* edtPort() const;
    QAbstractButton* PngSpeedButton1() const;
    QAbstractButton* Button1() const;
    QAbstractButton* btnAddUser() const;

public slots:
    // The settings operation: the fields show the address and port in use, then the page
    // opens with the title "Настройки" and the Save button.
    void btnSettingClick();
    void FillFields();
    // Save with the settings operation open: writes config.xml and returns to the list.
    // False, with the page left open, when a field is empty or the file cannot be written.
    bool SaveSettings();

signals:
    void settingsSaved();
    // "Статистика": the register-wide data-quality check.
    void dataQualityCheckRequested();

private:
    MainHost& host_;
    data::RegisterSession& session_;
    std::unique_ptr<Ui::SettingsPage> ui_;
};
