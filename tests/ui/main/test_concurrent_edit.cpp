// Two users on one card, in the real main window against a real register: another user's
// write between opening a card and saving or deleting it is never overwritten. The clerk is
// told through the real dialog, keeps what was typed, and may reload the card.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "tests/support/server_process.h"
#include "tests/ui/main/patient_card_fixture.h"
#include "ui/dialogs/animation_module.h"
#include "ui/dialogs/frm_message.h"
#include "ui/main/frm_main.h"
#include "ui/main/patient_list_page.h"

using namespace cardfixture;

class TestConcurrentEdit : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void aSaveOverAnotherUsersChangeIsRefusedUntilTheCardIsReloaded();
    void aSaveOfAPatientDeletedMeanwhileKeepsTheEntries();
    void aDeleteOfAPatientChangedMeanwhileIsRefused();

private:
    QWidget* Page() const { return window_->pcMain()->currentWidget(); }
    bool CardOpen() const { return Page()->objectName() != "tsList"; }
    template <typename T = QPushButton>
    T* Field(const char* name) const {
        return cardfixture::Field<T>(window_.get(), name);
    }
    void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    void EditRow(int row, const QString& surname);
    // Types `text` over the whole of a field, with real keys.
    void TypeOver(QLineEdit* field, const QString& text);
    // The other user's write, through a session of its own.
    void OtherUserWrites(const std::string& method, int64_t id, const std::string& body = "");
    // Runs `act` once the real dialog with this title has faded in; the dialog's text and
    // its confirming button's caption are kept.
    void WhenDialogShown(const QString& title, const std::function<void()>& act);

    TPatientCard* Card() const { return window_->Card(); }
    // Clicks Save and waits for the save to end (after its dialogs).
    bool ClickSave() {
        return Saved(*Card(), [this] { Click(Field("btnSave")); });
    }

    std::unique_ptr<testsupport::ServerProcess> server_;
    std::unique_ptr<data::RegisterSession> session_;
    std::unique_ptr<TfrmMain> window_;
    std::unique_ptr<testsupport::Session> other_;
    QString shownText_, shownConfirm_;
};

void TestConcurrentEdit::initTestCase() {
    QVERIFY(StartRegister(server_, session_));
    QVERIFY(ShowMainWindow(window_, *session_));
    other_ = std::make_unique<testsupport::Session>(server_->BaseUrl(), "crb", "secret");
    QVERIFY(other_->Login());
}

void TestConcurrentEdit::init() {
    TfrmMessage::PresetAnswers({});
    shownText_.clear();
    shownConfirm_.clear();
    QVERIFY(Waited(window_->ListPage(), &PatientListPage::listLoaded,
                   [this] { window_->LoadPatientList(); }));
}

void TestConcurrentEdit::cleanup() {
    if (CardOpen()) window_->CancelClick();
}

void TestConcurrentEdit::cleanupTestCase() {
    window_.reset();
    other_.reset();
    StopRegister(server_, session_);
}

void TestConcurrentEdit::EditRow(int row, const QString& surname) {
    window_->ListPage()->SelectRow(row);
    QVERIFY(Waited(Card(), &TPatientCard::cardShown,
                   [this] { Click(window_->ListPage()->btnEdit()); }));
    QVERIFY(CardOpen());
    QCOMPARE(Field<QComboBox>("cbbFam")->currentText(), surname);
}

void TestConcurrentEdit::TypeOver(QLineEdit* field, const QString& text) {
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, text);
    QCOMPARE(field->text(), text);
}

void TestConcurrentEdit::OtherUserWrites(const std::string& method, int64_t id,
                                         const std::string& body) {
    const auto answer = other_->Call(method, "root/Patients/" + std::to_string(id), body);
    QCOMPARE(answer.status, 200L);
}

void TestConcurrentEdit::WhenDialogShown(const QString& title, const std::function<void()>& act) {
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [this, poll, title, act] {
        auto* shownTitle = frmMessage->findChild<QLabel*>("lblInfo");
        if (!frmMessage->isVisible() || effects::IsAnimating(frmMessage) ||
            shownTitle->text() != title)
            return;
        poll->deleteLater();
        const bool asks = frmMessage->MsgType() == msgtButton;
        shownText_ = frmMessage->findChild<QLabel*>(asks ? "lblMessage" : "lblError")->text();
        shownConfirm_ = asks ? frmMessage->findChild<QPushButton*>("btnDelete")->text() : QString();
        act();
    });
    poll->start(10);
}

void TestConcurrentEdit::aSaveOverAnotherUsersChangeIsRefusedUntilTheCardIsReloaded() {
    EditRow(1, "СМИРНОВ");
    OtherUserWrites("PUT", 1, R"({"Street":"САДОВАЯ","House":"99"})");
    auto* flat = Field<QLineEdit>("edtFlat");
    TypeOver(flat, "77");

    // Closing the message keeps the card with what the clerk typed; nothing is stored.
    WhenDialogShown("Запись изменена", [] { QTest::keyClick(frmMessage, Qt::Key_Escape); });
    QVERIFY(!ClickSave());
    QVERIFY(shownText_.contains("изменил другой пользователь"));
    QVERIFY(shownText_.contains("не сохранены"));
    QCOMPARE(shownConfirm_, QString("Перечитать"));
    QVERIFY(CardOpen());
    QCOMPARE(flat->text(), QString("77"));
    QStringList stored = StoredRow(*server_, 1);
    QCOMPARE(stored[8], QString("САДОВАЯ"));  // Street
    QCOMPARE(stored[9], QString("99"));       // House
    QCOMPARE(stored[10], QString("12"));      // Flat

    // A second try is refused the same way; this time the clerk reloads the card.
    WhenDialogShown("Запись изменена", [] {
        QTest::mouseClick(frmMessage->findChild<QPushButton*>("btnDelete"), Qt::LeftButton);
    });
    QVERIFY(Waited(Card(), &TPatientCard::cardShown, [this] { QVERIFY(!ClickSave()); }));
    QVERIFY(CardOpen());
    QCOMPARE(Field<QComboBox>("cbbStreet")->currentText(), QString("САДОВАЯ"));
    QCOMPARE(Field<QLineEdit>("edtHouse")->text(), QString("99"));
    QCOMPARE(flat->text(), QString("12"));
    QCOMPARE(Field<QComboBox>("cbbFam")->currentText(), QString("СМИРНОВ"));

    // The reloaded card saves over the version it now shows.
    TypeOver(flat, "78");
    TfrmMessage::ClearShownMessages();
    QVERIFY(ClickSave());
    QVERIFY(!CardOpen());
    stored = StoredRow(*server_, 1);
    QCOMPARE(stored[8], QString("САДОВАЯ"));
    QCOMPARE(stored[9], QString("99"));
    QCOMPARE(stored[10], QString("78"));
}

void TestConcurrentEdit::aSaveOfAPatientDeletedMeanwhileKeepsTheEntries() {
    const auto added =
        other_->Call("POST", "root/Patients",
                     R"({"Fam":"БЕЛОВА","Im":"ВЕРА","Ot":"ИГОРЕВНА","Sex":"Ж","Dr":"1991-01-01",)"
                     R"("Region":"ЮЖНЫЙ","Locality":"СЕЛО","MO":12,"Uchet":1,"DS":1,)"
                     R"("Last_visit":"2024-05-05","Uchet_vzat":"2024-01-01"})");
    QCOMPARE(added.status, 201L);
    const int64_t id = std::stoll(added.Header("Location").substr(9));
    QVERIFY(Waited(window_->ListPage(), &PatientListPage::listLoaded,
                   [this] { window_->LoadPatientList(); }));
    EditRow(window_->ListPage()->PatientsTable()->RowCount(), "БЕЛОВА");
    OtherUserWrites("DELETE", id);
    auto* house = Field<QLineEdit>("edtHouse");
    TypeOver(house, "5");

    WhenDialogShown("Запись удалена", [] { QTest::keyClick(frmMessage, Qt::Key_Escape); });
    QVERIFY(!ClickSave());
    QVERIFY(shownText_.contains("удалил другой пользователь"));
    QVERIFY(CardOpen());
    QCOMPARE(house->text(), QString("5"));
    QCOMPARE(server_->QueryInt("SELECT count(*) FROM Patients WHERE ID = " + std::to_string(id)),
             0LL);

    // Asked again, the clerk saves her entries as a new card.
    WhenDialogShown("Запись удалена", [] {
        QTest::mouseClick(frmMessage->findChild<QPushButton*>("btnDelete"), Qt::LeftButton);
    });
    QVERIFY(!ClickSave());  // the refused update; the new card follows
    QTRY_VERIFY(!CardOpen());
    QCOMPARE(server_->QueryInt("SELECT count(*) FROM Patients WHERE Fam = 'БЕЛОВА' AND House = "
                               "'5' AND ID <> " +
                               std::to_string(id)),
             1LL);
}

void TestConcurrentEdit::aDeleteOfAPatientChangedMeanwhileIsRefused() {
    const auto count = [this] { return server_->QueryInt("SELECT count(*) FROM Patients"); };
    const int64_t before = count();
    window_->ListPage()->SelectRow(2);
    // The other user changes the patient while the clerk is asked to confirm.
    WhenDialogShown("Удаление записи", [this] {
        OtherUserWrites("PUT", 2, R"({"House":"3"})");
        WhenDialogShown("Запись изменена", [] { QTest::keyClick(frmMessage, Qt::Key_Escape); });
        QTest::mouseClick(frmMessage->findChild<QPushButton*>("btnDelete"), Qt::LeftButton);
    });
    QVERIFY(Waited(Card(), &TPatientCard::deleteFinished,
                   [this] { Click(window_->ListPage()->btnDel()); }));
    QVERIFY(shownText_.contains("Запись не удалена"));
    QCOMPARE(count(), before);
    QCOMPARE(StoredRow(*server_, 2)[9], QString("3"));

    // Asked again, with the change in view, the clerk deletes it.
    QTRY_VERIFY(!window_->ListPage()->LoadPending());
    window_->ListPage()->SelectRow(2);
    WhenDialogShown("Удаление записи", [] {
        QTest::mouseClick(frmMessage->findChild<QPushButton*>("btnDelete"), Qt::LeftButton);
    });
    QVERIFY(Waited(Card(), &TPatientCard::deleteFinished,
                   [this] { Click(window_->ListPage()->btnDel()); }));
    QCOMPARE(count(), before - 1);
    QCOMPARE(server_->QueryInt("SELECT count(*) FROM Patients WHERE ID = 2"), 0LL);
}

QTEST_MAIN(TestConcurrentEdit)
#include "test_concurrent_edit.moc"
