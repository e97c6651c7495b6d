#pragma once
// Shared by the list, search and settings tests: a register server with a small known
// register, the organisation's session, and a window frame stand-in that records what the
// pages ask of it.
#include <QDir>
#include <QSignalSpy>
#include <QStringList>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <string>

#include "tests/support/server_process.h"
#include "tests/ui/session_fixture.h"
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
    std::optional<int64_t> CurrentPatientId() const override {
        return page ? page->CurrentPatientId() : std::nullopt;
    }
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

// A register server and the session of organisation 7, in a temporary current folder
// (config.xml is written to the current folder).
struct Register {
    QTemporaryDir dir;
    QString previousDir = QDir::currentPath();
    std::unique_ptr<testsupport::ServerProcess> server;
    std::unique_ptr<data::RegisterSession> session;

    Register() {
        QDir::setCurrent(dir.path());
        server = std::make_unique<testsupport::ServerProcess>(Options());
        server->AddUser(kLogin, kPassword, "User");
        server->AddUser("ПУСТО", kPassword, "User");
        session = SignIn(kLogin);
        frmMessage = new TfrmMessage;
    }
    ~Register() {
        delete frmMessage;
        frmMessage = nullptr;
        session.reset();
        QDir::setCurrent(previousDir);
    }

    std::unique_ptr<data::RegisterSession> SignIn(const char* login) const {
        return testsupport::LogIn(*server, login, kPassword);
    }
};

// Reloads the list and waits until it is shown; whether a table came.
inline bool Load(PatientListPage& page) {
    QSignalSpy loaded(&page, &PatientListPage::listLoaded);
    page.LoadPatientList();
    if (!loaded.wait(10000)) return false;
    return loaded.first().first().toBool();
}

// Runs a search and waits until its answer has moved the selection, or not.
inline void Search(PatientListPage& page, const QString& text) {
    page.SearchPatient(text);
    QTRY_VERIFY(!page.SearchPending());
}

// A list page in its own active window, as the list tab shows it.
inline std::unique_ptr<PatientListPage> ShowListPage(TestHost& host,
                                                     data::RegisterSession& session) {
    auto page = std::make_unique<PatientListPage>(host, session);
    host.page = page.get();
    page->resize(890, 495);
    page->show();
    page->activateWindow();
    if (!QTest::qWaitForWindowActive(page.get())) return nullptr;
    return page;
}

}  // namespace fixture
