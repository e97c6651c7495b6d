// A regional account's choice of organisation in the real main window against a real
// register: the list and the search show the chosen organisation, or all of them, and another
// organisation's patient opens read-only.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <memory>

#include "tests/support/server_process.h"
#include "tests/ui/main/patient_card_fixture.h"
#include "ui/dialogs/frm_message.h"
#include "ui/main/frm_main.h"
#include "ui/main/organisation_choice.h"
#include "ui/main/patient_card.h"
#include "ui/main/patient_list_page.h"
#include "ui/main/patients_model.h"

using namespace cardfixture;

// Runs the real main window on a register started for the "Region" account, shared by both tests
// in the order they are declared. Choose steps the organisation combo by Up or Down keys one item
// at a time and waits for each step's listLoaded, so every check reads a list that has finished
// loading. ListedIds reads the grid model's first column and sorts it. The first test ends on ЦРБ,
// and the second closes its last card, leaving the window on the list.
class TestOrganisationChoice : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void choiceShowsTheChosenOrganisation();
    void anotherOrganisationsPatientOpensReadOnly();

private:
    OrganisationChoice* Choice() const { return window_->ListPage()->cbbOrganisation(); }
    // Moves the choice by keys, as the clerk does, and waits for the list it shows.
    void Choose(const QString& name);
    QList<int> ListedIds() const;
    template <typename T>
    T* Field(const char* name) const {
        return cardfixture::Field<T>(window_.get(), name);
    }

    std::unique_ptr<testsupport::ServerProcess> server_;
    std::unique_ptr<data::RegisterSession> session_;
    std::unique_ptr<TfrmMain> window_;
};

// The regional account logs in as organisation 12 ("ЦРБ", patients 1 and 2); organisation 13
// ("ПНД") keeps patient 3.
void TestOrganisationChoice::initTestCase() {
    // StartRegister starts the server and logs in with the "Region" account.
    QVERIFY(StartRegister(server_, session_, "Region"));
    QVERIFY(ShowMainWindow(window_, *session_));
    // The choice must show for this account before any test reads it.
    QTRY_VERIFY(Choice()->isVisible());
}

void TestOrganisationChoice::cleanupTestCase() {
    // The window is destroyed before the server and session it uses are stopped.
    window_.reset();
    StopRegister(server_, session_);
}

void TestOrganisationChoice::Choose(const QString& name) {
    // findText gives -1 for an unknown name, which fails at once instead of looping forever.
    const int target = Choice()->findText(name);
    QVERIFY(target >= 0);
    Choice()->setFocus();
    // Each key moves one item toward the target; from index 2 to 0 it sends Up twice and waits for
    // two list loads.
    while (Choice()->currentIndex() != target) {
        const bool up = Choice()->currentIndex() > target;
        // A failed wait returns from Choose, which ends the loop instead of sending further keys.
        QVERIFY(Waited(window_->ListPage(), &PatientListPage::listLoaded,
                       [&] { QTest::keyClick(Choice(), up ? Qt::Key_Up : Qt::Key_Down); }));
    }
}

QList<int> TestOrganisationChoice::ListedIds() const {
    QList<int> ids;
    const PatientsModel* model = window_->ListPage()->PatientsGridModel();
    // Column 0 holds the patient id; sorting makes the comparison independent of the grid's order.
    for (int row = 0; row < model->rowCount(); ++row) ids << model->index(row, 0).data().toInt();
    std::sort(ids.begin(), ids.end());
    return ids;
}

void TestOrganisationChoice::choiceShowsTheChosenOrganisation() {
    QStringList items;
    for (int i = 0; i < Choice()->count(); ++i) items << Choice()->itemText(i);
    // The first item stands for all organisations, followed by each one by name.
    QCOMPARE(items, (QStringList{"Все организации", "ПНД", "ЦРБ"}));
    // The account starts on its own organisation, which lists patients 1 and 2.
    QCOMPARE(Choice()->currentText(), QString("ЦРБ"));
    QCOMPARE(ListedIds(), (QList<int>{1, 2}));

    Choose("ПНД");
    QCOMPARE(ListedIds(), QList<int>{3});
    Choose("Все организации");
    QCOMPARE(ListedIds(), (QList<int>{1, 2, 3}));
    Choose("ЦРБ");
    QCOMPARE(ListedIds(), (QList<int>{1, 2}));
}

// Without Save, and with fields that take no input; the own patients stay editable.
void TestOrganisationChoice::anotherOrganisationsPatientOpensReadOnly() {
    Choose("ПНД");
    // The organisation's only listed patient, number 3.
    window_->ListPage()->SelectRow(1);
    QVERIFY(Waited(window_->Card(), &TPatientCard::cardShown,
                   [this] { QTest::keyClick(window_->ListPage()->dgPatients(), Qt::Key_Return); }));
    QCOMPARE(Field<QComboBox>("cbbFam")->currentText(), QString("ЯКОВЛЕВ"));
    // Read-only shows as a disabled Save, a read-only SNILS edit and disabled combos and sex
    // buttons.
    QVERIFY(!Field<QPushButton>("btnSave")->isEnabled());
    QVERIFY(Field<QLineEdit>("edtSS")->isReadOnly());
    QVERIFY(!Field<QComboBox>("cbbFam")->isEnabled());
    QVERIFY(!Field<QPushButton>("btnSexM")->isEnabled());
    // Escape to the focused field leaves the card.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_COMPARE(window_->pcMain()->currentWidget()->objectName(), QString("tsList"));

    Choose("ЦРБ");
    window_->ListPage()->SelectRow(1);
    QVERIFY(Waited(window_->Card(), &TPatientCard::cardShown,
                   [this] { QTest::keyClick(window_->ListPage()->dgPatients(), Qt::Key_Return); }));
    QVERIFY(Field<QPushButton>("btnSave")->isEnabled());
    QVERIFY(!Field<QLineEdit>("edtSS")->isReadOnly());
    QVERIFY(Field<QComboBox>("cbbFam")->isEnabled());
    // Closes the editable card without saving.
    window_->CancelClick();
}

QTEST_MAIN(TestOrganisationChoice)
#include "test_organisation_choice.moc"
