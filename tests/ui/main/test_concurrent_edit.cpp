// Two users on one card, in the real main window against a real register: another user's
// write between opening a card and saving or deleting it is never overwritten. The clerk sees
// what the other changed, with who and when, chooses theirs or hers for each such field and
// saves; or goes back to the card with what she typed; or reads the card again.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "tests/support/server_process.h"
#include "tests/ui/main/patient_card_fixture.h"
#include "ui/dialogs/animation_module.h"
#include "ui/dialogs/frm_message.h"
#include "ui/main/card_merge_dialog.h"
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

    void aSecondClerkChoosesTheirsOrHersForEachFieldTheOtherChanged();
    void aClerkBackFromTheChoiceKeepsHerEntriesAndMayReadTheCardAgain();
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
    // The question of theirs or hers, once it is shown; nullptr before.
    CardMergeDialog* MergeDialog() const;
    // Clicks a radio button on its indicator, where a click always takes.
    void ClickChoice(QRadioButton* choice) {
        QTest::mouseClick(choice, Qt::LeftButton, {}, QPoint(8, choice->height() / 2));
    }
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
    TypeText(field, text);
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

CardMergeDialog* TestConcurrentEdit::MergeDialog() const {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<CardMergeDialog*>(widget);
        if (dialog && dialog->isVisible()) return dialog;
    }
    return nullptr;
}

void TestConcurrentEdit::aSecondClerkChoosesTheirsOrHersForEachFieldTheOtherChanged() {
    EditRow(1, "СМИРНОВ");
    OtherUserWrites("PUT", 1, R"({"Region":"ЗАПАДНЫЙ","Street":"САДОВАЯ","Flat":"55"})");
    TypeOver(Field<QComboBox>("cbbStreet")->lineEdit(), "ПОЛЕВАЯ");
    TypeOver(Field<QLineEdit>("edtHouse"), "11");
    TypeOver(Field<QLineEdit>("edtFlat"), "77");

    QVERIFY(!ClickSave());  // refused: the other user's version is newer
    QTRY_VERIFY(MergeDialog());
    CardMergeDialog* dialog = MergeDialog();
    const auto choice = [dialog](const char* name) {
        return dialog->findChild<QRadioButton*>(name);
    };
    // Each field the other changed, theirs with who and when, beside hers; a field she
    // changed too starts with hers, any other with theirs. What only she changed is not asked.
    QVERIFY2(choice("rbTheirsStreet")->text().startsWith("САДОВАЯ (crb, "),
             qPrintable(choice("rbTheirsStreet")->text()));
    QCOMPARE(choice("rbYoursStreet")->text(), QString("ПОЛЕВАЯ"));
    QVERIFY(choice("rbYoursStreet")->isChecked());
    QVERIFY(choice("rbYoursFlat")->isChecked());
    QVERIFY(choice("rbTheirsRegion")->isChecked());
    QVERIFY(!choice("rbTheirsHouse"));
    QCOMPARE(StoredRow(*server_, 1)[10], QString("55"));  // nothing of hers stored yet

    // She takes their street and keeps her flat.
    ClickChoice(choice("rbTheirsStreet"));
    QVERIFY(choice("rbTheirsStreet")->isChecked());
    QVERIFY(Saved(*Card(), [dialog] {
        QTest::mouseClick(dialog->findChild<QPushButton*>("btnMergeSave"), Qt::LeftButton);
    }));
    QVERIFY(!CardOpen());
    const QStringList stored = StoredRow(*server_, 1);
    QCOMPARE(stored[6], QString("ЗАПАДНЫЙ"));  // Region: theirs
    QCOMPARE(stored[8], QString("САДОВАЯ"));   // Street: theirs, chosen
    QCOMPARE(stored[9], QString("11"));        // House: hers alone
    QCOMPARE(stored[10], QString("77"));       // Flat: hers, kept
    QCOMPARE(stored[1], QString("СМИРНОВ"));
}

void TestConcurrentEdit::aClerkBackFromTheChoiceKeepsHerEntriesAndMayReadTheCardAgain() {
    EditRow(2, "АНДРЕЕВА");
    OtherUserWrites("PUT", 2, R"({"House":"98"})");
    auto* flat = Field<QLineEdit>("edtFlat");
    TypeOver(flat, "80");

    // Esc goes back to the card with everything she typed; nothing is stored.
    QVERIFY(!ClickSave());
    QTRY_VERIFY(MergeDialog());
    QTest::keyClick(MergeDialog(), Qt::Key_Escape);
    QTRY_VERIFY(!MergeDialog());
    QVERIFY(CardOpen());
    QCOMPARE(flat->text(), QString("80"));
    QCOMPARE(StoredRow(*server_, 2)[10], QString(""));

    // Asked again, she reads the card again: her entries give way to the stored card.
    QVERIFY(!ClickSave());
    QTRY_VERIFY(MergeDialog());
    QVERIFY(Waited(Card(), &TPatientCard::cardShown, [this] {
        QTest::mouseClick(MergeDialog()->findChild<QPushButton*>("btnMergeReload"), Qt::LeftButton);
    }));
    QVERIFY(CardOpen());
    QCOMPARE(Field<QLineEdit>("edtHouse")->text(), QString("98"));
    QCOMPARE(flat->text(), QString(""));

    // The card read again saves over the version it now shows.
    TypeOver(flat, "81");
    QVERIFY(ClickSave());
    QVERIFY(!CardOpen());
    const QStringList stored = StoredRow(*server_, 2);
    QCOMPARE(stored[9], QString("98"));
    QCOMPARE(stored[10], QString("81"));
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
    // The other user changes the patient while the clerk is asked to confirm. The question
    // names the patient and leaves the row in view.
    bool clearOfTheRow = false;
    QString question;
    WhenDialogShown("Удаление записи", [this, &clearOfTheRow, &question] {
        clearOfTheRow = !frmMessage->frameGeometry().intersects(*window_->CurrentPatientRowArea());
        question = shownText_;
        OtherUserWrites("PUT", 2, R"({"House":"3"})");
        WhenDialogShown("Запись изменена", [] { QTest::keyClick(frmMessage, Qt::Key_Escape); });
        QTest::mouseClick(frmMessage->findChild<QPushButton*>("btnDelete"), Qt::LeftButton);
    });
    QVERIFY(Waited(Card(), &TPatientCard::deleteFinished,
                   [this] { Click(window_->ListPage()->btnDel()); }));
    QVERIFY(clearOfTheRow);
    QCOMPARE(question,
             QString("Вы действительно хотите удалить запись № 2: АНДРЕЕВА АННА ОЛЕГОВНА?"));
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
