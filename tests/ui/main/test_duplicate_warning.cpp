// The duplicate warning of a save, in the real main window against a real register: which
// saves look for patients alike, what the clerk is shown, and what saving anyway or closing
// the dialog does; the last test goes through the real dialog with real keys and clicks.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <tuple>

#include "tests/support/server_process.h"
#include "tests/ui/main/patient_card_fixture.h"
#include "ui/dialogs/animation_module.h"
#include "ui/dialogs/frm_message.h"
#include "ui/main/frm_main.h"
#include "ui/main/patient_card.h"
#include "ui/main/patient_list_page.h"

using namespace cardfixture;

namespace {

// Besides the register's three patients: the twin of patient 2 in organisation 13, and a
// patient whose SNILS is patient 1's stored without the mask.
const char kMorePatients[] =
    "INSERT INTO Patients (ID, MO, SS, Fam, Im, Ot, Sex, Dr, Uchet, DS) VALUES "
    "(4, 13, '', 'АНДРЕЕВА', 'АННА', 'ОЛЕГОВНА', 'Ж', '1985-07-08', 1, 1), "
    "(5, 13, '11223344595', 'ЗАХАРОВ', 'ЗАХАР', 'ЗАХАРОВИЧ', 'М', '1950-05-05', 1, 1)";

// The record numbers a warning lists.
QList<int> ListedIds(const QString& warning) {
    QList<int> ids;
    static const QRegularExpression number(QStringLiteral("№ (\\d+),"));
    for (const QRegularExpressionMatch& match : number.globalMatch(warning))
        ids << match.captured(1).toInt();
    return ids;
}

}  // namespace

class TestDuplicateWarning : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void savesLookForPatientsAlike_data();
    void savesLookForPatientsAlike();
    void theRealDialogClosesOrSavesAnyway();

private:
    QWidget* Page() const { return window_->pcMain()->currentWidget(); }
    bool CardOpen() const { return Page()->objectName() != "tsList"; }
    // Clicks Save and waits for the save to end; whether the card was stored.
    bool ClickSave() {
        return Saved(*window_->Card(),
                     [this] { QTest::mouseClick(Field<QPushButton>("btnSave"), Qt::LeftButton); });
    }
    template <typename T = QPushButton>
    T* Field(const char* name) const {
        return cardfixture::Field<T>(window_.get(), name);
    }
    void OpenNewCard(const Card& card);
    void EditPatient2();
    // Runs `act` once the real dialog has faded in.
    void WhenDialogShown(const std::function<void()>& act);
    int64_t PatientCount() const { return server_->QueryInt("select count(*) from Patients"); }

    std::unique_ptr<testsupport::ServerProcess> server_;
    std::unique_ptr<data::RegisterSession> session_;
    std::unique_ptr<TfrmMain> window_;
};

// A regional clerk, who reads every organisation's patients and so is warned of them all; an
// organisation's own clerk is warned only of its own (the lookup's own test).
void TestDuplicateWarning::initTestCase() {
    QVERIFY(StartRegister(server_, session_, "Region"));
    server_->ExecSql(kMorePatients);
    QVERIFY(ShowMainWindow(window_, *session_));
}

void TestDuplicateWarning::init() {
    TfrmMessage::PresetAnswers({});
    TfrmMessage::ClearShownMessages();
    server_->ExecSql("DELETE FROM Patients WHERE ID > 5");
    QVERIFY(Waited(window_->ListPage(), &PatientListPage::listLoaded,
                   [this] { window_->LoadPatientList(); }));
}

void TestDuplicateWarning::cleanup() {
    TfrmMessage::PresetAnswers({});
    if (CardOpen()) window_->CancelClick();
}

void TestDuplicateWarning::cleanupTestCase() {
    window_.reset();
    StopRegister(server_, session_);
}

void TestDuplicateWarning::OpenNewCard(const Card& card) {
    QTest::mouseClick(window_->ListPage()->btnAdd(), Qt::LeftButton);
    Fill(window_.get(), card);
}

void TestDuplicateWarning::EditPatient2() {
    window_->ListPage()->SelectRow(2);
    QVERIFY(Waited(window_->Card(), &TPatientCard::cardShown,
                   [this] { QTest::mouseClick(window_->ListPage()->btnEdit(), Qt::LeftButton); }));
    QCOMPARE(Field<QComboBox>("cbbFam")->currentText(), QString("АНДРЕЕВА"));
}

void TestDuplicateWarning::savesLookForPatientsAlike_data() {
    QTest::addColumn<bool>("edit");      // patient 2, else a new card
    QTest::addColumn<QString>("ss");     // typed into the card when not empty
    QTest::addColumn<QString>("names");  // surname, first name, patronymic
    QTest::addColumn<QString>("dr");
    QTest::addColumn<QString>("street");
    QTest::addColumn<QList<int>>("listed");  // empty: no warning
    const QString none;
    QTest::newRow("new card: SNILS stored with and without the mask")
        << false << "112-233-445 95" << none << none << none << QList<int>{1, 5};
    QTest::newRow("new card: names and birth date in another organisation")
        << false << none << "ЯКОВЛЕВ ЯКОВ ЯКОВЛЕВИЧ"
        << "01.01.1960" << none << QList<int>{3};
    QTest::newRow("new card: same names, another birth date")
        << false << none << "ЯКОВЛЕВ ЯКОВ ЯКОВЛЕВИЧ"
        << "02.01.1960" << none << QList<int>{};
    QTest::newRow("new card: nobody alike")
        << false << none << none << none << none << QList<int>{};
    // Patient 2 has a twin: were its unchanged names looked up, the twin would be listed.
    QTest::newRow("edit: only the address changed")
        << true << none << none << none << "МИРА" << QList<int>{};
    QTest::newRow("edit: SNILS changed, the card itself left out")
        << true << "112-233-445 95" << none << none << none << QList<int>{1, 4, 5};
}

// Closing the warning keeps the card open with what was typed; saving anyway stores it.
void TestDuplicateWarning::savesLookForPatientsAlike() {
    QFETCH(bool, edit);
    QFETCH(QString, ss);
    QFETCH(QString, names);
    QFETCH(QString, dr);
    QFETCH(QString, street);
    QFETCH(QList<int>, listed);
    if (edit) {
        EditPatient2();
        if (!ss.isEmpty()) Field<QLineEdit>("edtSS")->setText(ss);
        if (!street.isEmpty()) Field<QComboBox>("cbbStreet")->setEditText(street);
    } else {
        Card c;
        if (!ss.isEmpty()) c.ss = ss;
        if (!names.isEmpty())
            std::tie(c.fam, c.im, c.ot) = std::tuple(
                names.section(' ', 0, 0), names.section(' ', 1, 1), names.section(' ', 2, 2));
        if (!dr.isEmpty()) c.dr = dr;
        OpenNewCard(c);
    }
    const QString surname = Field<QComboBox>("cbbFam")->currentText();
    const int64_t before = PatientCount();
    const QStringList patient2 = StoredRow(*server_, 2);
    TfrmMessage::PresetAnswers({2});
    const bool stored = ClickSave();
    const auto shown = TfrmMessage::ShownMessages();
    QCOMPARE(stored, listed.isEmpty());
    if (listed.isEmpty()) {
        QCOMPARE(shown.size(), 0);
        QVERIFY(!CardOpen());
        QVERIFY(PatientCount() > before || StoredRow(*server_, 2) != patient2);
        return;
    }
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].type, msgtButton);
    QCOMPARE(shown[0].title, QString("Дубликат?"));
    QCOMPARE(ListedIds(shown[0].text), listed);
    QVERIFY(shown[0].text.endsWith("Сохранить все равно?"));
    QVERIFY(CardOpen());
    QCOMPARE(Field<QComboBox>("cbbFam")->currentText(), surname);
    QCOMPARE(PatientCount(), before);
    QCOMPARE(StoredRow(*server_, 2), patient2);

    TfrmMessage::PresetAnswers({1});
    QVERIFY(ClickSave());
    QCOMPARE(TfrmMessage::ShownMessages().size(), 2);
    QVERIFY(!CardOpen());
    QVERIFY(PatientCount() > before || StoredRow(*server_, 2) != patient2);
}

void TestDuplicateWarning::WhenDialogShown(const std::function<void()>& act) {
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [poll, act] {
        if (!frmMessage->isVisible() || effects::IsAnimating(frmMessage)) return;
        poll->deleteLater();
        act();
    });
    poll->start(10);
}

void TestDuplicateWarning::theRealDialogClosesOrSavesAnyway() {
    Card c;
    c.ss = "112-233-445 95";
    OpenNewCard(c);
    const int64_t before = PatientCount();
    bool fits = false;
    QString caption;
    WhenDialogShown([&] {
        auto* message = frmMessage->findChild<QLabel*>("lblMessage");
        fits = message->heightForWidth(message->width()) <= message->height();
        caption = frmMessage->findChild<QPushButton*>("btnDelete")->text();
        QTest::keyClick(frmMessage, Qt::Key_Escape);
    });
    QVERIFY(!ClickSave());
    QVERIFY(fits);
    QCOMPARE(caption, QString("Сохранить"));
    QVERIFY(CardOpen());
    QCOMPARE(PatientCount(), before);

    WhenDialogShown([] {
        QTest::mouseClick(frmMessage->findChild<QPushButton*>("btnDelete"), Qt::LeftButton);
    });
    QVERIFY(ClickSave());
    QVERIFY(!CardOpen());
    QCOMPARE(PatientCount(), before + 1);

    // The delete confirmation names its own button again.
    WhenDialogShown([&] {
        caption = frmMessage->findChild<QPushButton*>("btnDelete")->text();
        QTest::keyClick(frmMessage, Qt::Key_Escape);
    });
    QTRY_VERIFY(!window_->ListPage()->LoadPending());
    QVERIFY(Waited(window_->Card(), &TPatientCard::deleteFinished,
                   [this] { QTest::mouseClick(window_->ListPage()->btnDel(), Qt::LeftButton); }));
    QCOMPARE(caption, QString("Удалить"));
    QCOMPARE(PatientCount(), before + 1);
}

QTEST_MAIN(TestDuplicateWarning)
#include "test_duplicate_warning.moc"
