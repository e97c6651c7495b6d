#pragma once
// Shared by the card tests: a small register (organisations, categories, reasons, diagnoses
// and three patients), a complete valid card, reading a stored patient back, and the real main
// window over that register.
#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QDateTime>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/server_process.h"
#include "tests/ui/session_fixture.h"
#include "ui/dialogs/frm_message.h"
#include "ui/main/frm_main.h"
#include "ui/main/nullable_date_edit.h"
#include "ui/main/patient_card.h"
#include "ui/main/patient_list_page.h"

namespace cardfixture {

constexpr int kMO = 12;
inline const QDate kToday(2024, 6, 15);
inline const QDateTime kNow(kToday, QTime(12, 0, 0));
inline const std::string kNowIso = "2024-06-15T12:00:00";

// Patient 1: a man with no removal reason; patient 2: a woman; patient 3 belongs to another
// organisation but its surname still joins the lists.
inline std::vector<std::string> FixtureSql() {
    const std::string columns =
        "INSERT INTO Patients (ID, MO, SS, Fam, Im, Ot, Sex, Dr, Region, Locality, Street, "
        "House, Flat, Uchet, Reason, DS, Last_visit, Last_stac, Uchet_vzat, Uchet_snat, Input) "
        "VALUES ";
    return {
        "INSERT INTO MO (ID, Name, Login) VALUES (12, 'ЦРБ', 'crb'), (13, 'ПНД', 'pnd')",
        "INSERT INTO Uchet (ID, Name, Abbr) VALUES (1, 'Диспансерный', 'Д'), "
        "(2, 'Консультативный', 'К'), (3, 'Архивный', 'А')",
        "INSERT INTO Reason (ID, Name) VALUES (1, 'Выздоровление'), (2, 'Смерть')",
        "INSERT INTO Diagnose (ID, Code, Desc) VALUES (1, 'F10.2', 'Синдром зависимости от "
        "алкоголя'), (2, 'F20', 'Шизофрения')",
        columns +
            "(1, 12, '112-233-445 95', 'СМИРНОВ', 'ПЁТР', 'ИВАНОВИЧ', 'М', '1970-03-04', "
            "'ЦЕНТРАЛЬНЫЙ', 'ГОРОД', 'ЛЕНИНА', '5', '12', 1, 0, 1, '2024-05-01', '', "
            "'2020-01-15', '', '2024-01-01T10:00:00')",
        columns +
            "(2, 12, '', 'АНДРЕЕВА', 'АННА', 'ОЛЕГОВНА', 'Ж', '1985-07-08', 'СЕВЕРНЫЙ', "
            "'СЕЛО', '', '', '', 2, 0, 2, '2024-04-01', '2023-02-02', '2019-05-05', '', "
            "'2024-01-02T10:00:00')",
        columns +
            "(3, 13, '', 'ЯКОВЛЕВ', 'ЯКОВ', 'ЯКОВЛЕВИЧ', 'М', '1960-01-01', 'ЮЖНЫЙ', 'ХУТОР', "
            "'', '', '', 1, 0, 2, '2024-03-01', '', '2018-01-01', '', '2024-01-03T10:00:00')",
    };
}

// The server refuses to store the surname ОТКАЗ, for the refused add and update. Made once it
// serves: it refuses to start on a register with triggers not its own.
inline const char* const kRefusalTriggers[] = {
    "CREATE TRIGGER refuse_add BEFORE INSERT ON Patients WHEN NEW.Fam = 'ОТКАЗ' "
    "BEGIN SELECT RAISE(ABORT, 'refused'); END",
    "CREATE TRIGGER refuse_update BEFORE UPDATE ON Patients WHEN NEW.Fam = 'ОТКАЗ' "
    "BEGIN SELECT RAISE(ABORT, 'refused'); END",
};

inline const char* const kColumns[] = {
    "SS",       "Fam",        "Im",        "Ot",         "Sex",        "Dr",    "Region",
    "Locality", "Street",     "House",     "Flat",       "MO",         "Uchet", "Reason",
    "DS",       "Last_visit", "Last_stac", "Uchet_vzat", "Uchet_snat", "Input"};

// A complete, valid card for a woman on the dispensary register with diagnosis F10.2.
struct Card {
    QString ss, fam = "НОВИКОВА", im = "ЕЛЕНА", ot = "ПЕТРОВНА", dr = "02.03.1990";
    bool female = true;
    QString region = "ЦЕНТРАЛЬНЫЙ", locality = "ГОРОД", street = "МИРА", house = "7", flat = "3";
    QString lastVisit = "01.06.2024", lastStac, uchetVzat = "10.01.2024", uchetSnat;
    int uchet = 0, reason = -1;
    QString ds = "F10.2";
};

// The stored columns of that card, in the order of kColumns.
inline QStringList Stored(const Card& c, const QString& input = QString::fromStdString(kNowIso)) {
    auto iso = [](const QString& text) {
        return QDate::fromString(text, "dd.MM.yyyy").toString(Qt::ISODate);
    };
    return {c.ss,
            c.fam,
            c.im,
            c.ot,
            c.female ? "Ж" : "М",
            iso(c.dr),
            c.region,
            c.locality,
            c.street,
            c.house,
            c.flat,
            QString::number(kMO),
            QString::number(c.uchet + 1),
            QString::number(c.reason + 1),
            c.ds == "F20" ? "2" : "1",
            iso(c.lastVisit),
            iso(c.lastStac),
            iso(c.uchetVzat),
            iso(c.uchetSnat),
            input};
}

template <typename T>
T* Field(const QWidget* root, const char* name) {
    T* field = root->findChild<T*>(QString::fromLatin1(name));
    if (!field) qFatal("no field %s", name);
    return field;
}

// Types nothing: sets every field as a program would, and picks the category as a user does.
inline void Fill(const QWidget* root, const Card& c) {
    Field<QLineEdit>(root, "edtSS")->setText(c.ss);
    Field<QComboBox>(root, "cbbFam")->setEditText(c.fam);
    Field<QComboBox>(root, "cbbIm")->setEditText(c.im);
    Field<QComboBox>(root, "cbbOt")->setEditText(c.ot);
    Field<NullableDateEdit>(root, "dedtDr")->setText(c.dr);
    Field<QPushButton>(root, c.female ? "btnSexW" : "btnSexM")->setChecked(true);
    Field<QComboBox>(root, "cbbRegion")->setEditText(c.region);
    Field<QComboBox>(root, "cbbLocality")->setEditText(c.locality);
    Field<QComboBox>(root, "cbbStreet")->setEditText(c.street);
    Field<QLineEdit>(root, "edtHouse")->setText(c.house);
    Field<QLineEdit>(root, "edtFlat")->setText(c.flat);
    Field<NullableDateEdit>(root, "dedtLast_visit")->setText(c.lastVisit);
    Field<NullableDateEdit>(root, "dedtLast_stac")->setText(c.lastStac);
    Field<NullableDateEdit>(root, "dedtUchet_vzat")->setText(c.uchetVzat);
    auto* uchet = Field<QComboBox>(root, "cbbUchet");
    uchet->setCurrentIndex(c.uchet);
    emit uchet->activated(c.uchet);
    Field<NullableDateEdit>(root, "dedtUchet_snat")->setText(c.uchetSnat);
    Field<QComboBox>(root, "cbbReason")->setCurrentIndex(c.reason);
    Field<QLineEdit>(root, "edtDS")->setText(c.ds);
}

// Types `text` into `target` key by key, letters of any alphabet included (QTest's own typing
// knows ASCII only).
inline void TypeText(QWidget* target, const QString& text) {
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Every column of a stored patient, in the order of kColumns.
inline QStringList StoredRow(const testsupport::ServerProcess& server, int64_t id) {
    QStringList row;
    for (const char* column : kColumns) {
        row << QString::fromStdString(server.QueryText(
            std::string("select ") + column + " from Patients where ID = " + std::to_string(id)));
    }
    return row;
}

// The register's server with the organisation's account in `group`, the session of
// organisation 12, and the message dialog; false when any step fails. In the User group the
// organisation reads its own patients; in the Region group, the whole register.
inline bool StartRegister(std::unique_ptr<testsupport::ServerProcess>& server,
                          std::unique_ptr<data::RegisterSession>& session,
                          const char* group = "User") {
    testsupport::ServerOptions options;
    options.fixtureSql = FixtureSql();
    options.start = false;
    server = std::make_unique<testsupport::ServerProcess>(options);
    if (!server->AddUser("crb", "secret", group)) return false;
    server->Start();
    for (const char* trigger : kRefusalTriggers) server->ExecSql(trigger);
    session = testsupport::LogIn(*server, "crb", "secret");
    frmMessage = new TfrmMessage;
    return session && session->Organisation() == kMO;
}

// The real main window over that register, shown and active, its clock at kNow, its list
// loaded and the card's value lists filled.
inline bool ShowMainWindow(std::unique_ptr<TfrmMain>& window, data::RegisterSession& session) {
    window = std::make_unique<TfrmMain>(session);
    window->Card()->SetClock([] { return kNow; });
    QSignalSpy loaded(window->ListPage(), &PatientListPage::listLoaded);
    QSignalSpy filled(window->Card(), &TPatientCard::valueListsFilled);
    window->show();
    QApplication::setActiveWindow(window.get());
    return QTest::qWaitForWindowActive(window.get()) && (loaded.count() > 0 || loaded.wait()) &&
           (filled.count() > 0 || filled.wait());
}

// Runs `act` (a click or a key that saves the card) and waits for the save to end; whether
// the card was stored.
inline bool Saved(TPatientCard& card, const std::function<void()>& act) {
    QSignalSpy finished(&card, &TPatientCard::saveFinished);
    act();
    return (finished.count() > 0 || finished.wait(20000)) && finished.first().first().toBool();
}

// Runs `act` and waits for what it started of `signal` to be emitted.
template <class Sender, class Signal>
bool Waited(Sender* sender, Signal signal, const std::function<void()>& act) {
    QSignalSpy spy(sender, signal);
    act();
    return spy.count() > 0 || spy.wait(20000);
}

inline void StopRegister(std::unique_ptr<testsupport::ServerProcess>& server,
                         std::unique_ptr<data::RegisterSession>& session) {
    delete frmMessage;
    frmMessage = nullptr;
    session.reset();
    server.reset();
}

}  // namespace cardfixture
