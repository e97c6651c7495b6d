#pragma once
// Shared by the list, search and settings tests: a register server with a small known
// register, a signed-in data link, and a window frame stand-in that records what the pages
// ask of it.
#include <QDir>
#include <QStringList>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <string>

#include "data/connection.h"
#include "data/lookups.h"
#include "orm/model.h"
#include "tests/support/server_process.h"
#include "ui/dialogs/frm_message.h"
#include "ui/main/main_host.h"
#include "ui/main/patient_list_page.h"

class TestHost : public MainHost {
public:
    TManipulateType manType = mantMO;
    bool menuFullyHidden = true;
    QStringList calls;
    PatientListPage* page = nullptr;

    TManipulateType ManType() const override { return manType; }
    void SetManType(TManipulateType type) override { manType = type; }
    void ShowOperationTabs() override { calls << "ShowOperationTabs"; }
    void BeginOperation(const QString& title, bool withSave) override {
        calls << "BeginOperation:" + title + (withSave ? ":save" : "");
    }
    void CancelClick() override { calls << "CancelClick"; }
    void HideMenu() override {
        calls << "HideMenu";
        menuFullyHidden = true;
    }
    bool MenuFullyHidden() const override { return menuFullyHidden; }
    TYoutubeProgress* Progress() override { return nullptr; }
    int CurrentPatientRow() const override { return page ? page->CurrentRow() : 0; }
    void LoadPatientList() override {
        if (page) page->LoadPatientList();
    }
    void FocusPatientGrid() override {
        if (page) page->dgPatients()->setFocus();
    }
};

namespace fixture {

// Organisation 7 ("ТЕСТ") has the patients below; 8 has others that must never show up in
// 7's list or searches; 9 has none.
constexpr int kMO = 7;
constexpr int kOtherMO = 8;
constexpr int kEmptyMO = 9;
inline const char* kLogin = "ТЕСТ";
inline const char* kPassword = "TEST-PASSWORD";

struct Patient {
    int id;
    const char* ss;
    const char* fam;
    const char* im;
    const char* ot;
    int mo;
    const char* removed;  // Uchet_snat; "" while on the register
};

// In record-number order. Ids 2 and 4 are removed from the register.
inline const Patient kPatients[] = {
    {1, "112-233-445 95", "ИВАНОВ", "ПЕТР", "СЕРГЕЕВИЧ", kMO, ""},
    {2, "123-456-789 64", "ПЕТРОВА", "АННА", "ИВАНОВНА", kMO, "2021-02-03"},
    {3, "999-999-999 01", "ИВАНОВА", "ОЛЬГА", "ПЕТРОВНА", kMO, ""},
    {4, "001-326-679 00", "О'НИЛ", "ДЖОН", "", kMO, "2022-07-01"},
    {5, "112-233-445 96", "ИВАНОВ", "АЛЕКСЕЙ", "ПЕТРОВИЧ", kOtherMO, ""},
    {12, "001-001-999 65", "СИДОРОВ", "ИВАН", "ПАВЛОВИЧ", kMO, ""},
    {13, "001-508-816 00", "АБРАМОВ", "ИВАН", "ИВАНОВИЧ", kOtherMO, ""},
};

inline std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

inline std::string InsertPatient(const Patient& p, const char* ds = "1") {
    return "INSERT INTO Patients (ID, SS, Fam, Im, Ot, Sex, Dr, MO, DS, Uchet_vzat, Uchet_snat) "
           "VALUES (" +
           std::to_string(p.id) + ", " + Quoted(p.ss) + ", " + Quoted(p.fam) + ", " + Quoted(p.im) +
           ", " + Quoted(p.ot) + ", 'М', '1980-05-12', " + std::to_string(p.mo) + ", " + ds +
           ", '2020-01-10', " + Quoted(p.removed) + ")";
}

inline testsupport::ServerOptions Options() {
    testsupport::ServerOptions options;
    options.fixtureSql = {
        "INSERT INTO MO (ID, Name, Login) VALUES (7, 'ТЕСТОВАЯ', 'ТЕСТ'), "
        "(8, 'ДРУГАЯ', 'ДРУГ'), (9, 'ПУСТАЯ', 'ПУСТО')",
        "INSERT INTO Diagnose (ID, Code, Desc) VALUES (1, 'F10.2', 'А'), (2, 'F20.0', 'Б')",
    };
    for (const Patient& p : kPatients) options.fixtureSql.push_back(InsertPatient(p));
    return options;
}

// A register server and a data link signed in as organisation 7, in a temporary current
// folder (config.xml is written to the current folder).
struct Register {
    QTemporaryDir dir;
    QString previousDir = QDir::currentPath();
    std::unique_ptr<testsupport::ServerProcess> server;

    Register() {
        QDir::setCurrent(dir.path());
        server = std::make_unique<testsupport::ServerProcess>(Options());
        server->AddUser(kLogin, kPassword, "User");
        server->AddUser("ПУСТО", kPassword, "User");
        SignIn(kLogin);
        frmMessage = new TfrmMessage;
    }
    ~Register() {
        delete frmMessage;
        frmMessage = nullptr;
        data::PatientsTable.reset();
        data::Disconnect();
        QDir::setCurrent(previousDir);
    }

    bool SignIn(const QString& login) {
        data::ServerIP = QString::fromStdString(server->Host());
        data::ServerPort = QString::number(server->Port());
        data::Model = orm::CreateModel();
        data::Client = std::make_shared<orm::RestClient>(
            server->Host(), std::to_string(server->Port()), data::Model);
        return data::CheckLogin(login, QString::fromUtf8(kPassword));
    }
};

// A list page in its own active window, as the list tab shows it.
inline std::unique_ptr<PatientListPage> ShowListPage(TestHost& host) {
    auto page = std::make_unique<PatientListPage>(host);
    host.page = page.get();
    page->resize(890, 495);
    page->show();
    page->activateWindow();
    if (!QTest::qWaitForWindowActive(page.get())) return nullptr;
    return page;
}

}  // namespace fixture
