// The patient card against a real register server: opening, validating, saving, editing and
// deleting cards, with every stored record read back column by column.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <memory>

#include "data/patient_queries.h"
#include "tests/support/server_process.h"
#include "tests/ui/main/patient_card_fixture.h"
#include "ui/dialogs/frm_message.h"
#include "ui/main/frame_colors.h"
#include "ui/main/main_host.h"
#include "ui/main/nullable_date_edit.h"
#include "ui/main/patient_card.h"

using namespace cardfixture;

namespace {

// The window frame as the card sees it: a page control with the list and the two card
// pages, and the patient list as a result table of ids, read through a connection of its own.
class TestHost : public MainHost {
public:
    // Tests TPatientCard on its own, with TestHost standing in for the main window. A bare
    // QTabWidget holds the list page and the card's data and diagnosis pages. The host records the
    // mode and title the card sets and counts its cancels, menu hides, list loads and grid focus
    // calls. The card, its clock fixed at kNow, and the host's table of organisation 12's patient
    // ids are built once. init deletes every patient above id 3 and resets the dialog before each
    // test. Tests fill a card through the fixture, save with preset dialog answers and compare the
    // stored row, read through the server's own queries, with Stored(c).
    TestHost(QTabWidget& pages, data::RegisterSession& session)
        : pages_(pages), connection_(session.NewConnection()) {}

    TManipulateType ManType() const override { return manType; }
    void SetManType(TManipulateType type) override { manType = type; }
    // Hides the list tab, shows both card tabs and moves to the data page.
    void ShowOperationTabs() override {
        pages_.setTabVisible(0, false);
        pages_.setTabVisible(1, true);
        pages_.setTabVisible(2, true);
        pages_.setCurrentIndex(1);
    }
    // Records what the card asks for, so tests can check the title and whether Save was offered.
    void BeginOperation(const QString& title, bool withSave) override {
        operationTitle = title;
        saveShown = withSave;
    }
    // Shows the list tab alone again and counts the call; a save that stores adds one to
    // cancelCount.
    void CancelClick() override {
        for (int i = 0; i < pages_.count(); ++i) pages_.setTabVisible(i, i == 0);
        pages_.setCurrentIndex(0);
        ++cancelCount;
    }
    // The host has no menu or progress bar: hides are only counted, the menu always reads hidden
    // and no bar is given.
    void HideMenu() override { ++hideMenuCount; }
    bool MenuFullyHidden() const override { return true; }
    TYoutubeProgress* Progress() override { return nullptr; }

    // Id of the patient at the current row, or nullopt before any table has been read.
    std::optional<int64_t> CurrentPatientId() const override {
        return table ? data::PatientIdAt(*table, row) : std::nullopt;
    }
    void LoadPatientList() override {
        ++loadCount;
        // Reads only organisation 12's patients, in id order, through the host's own connection.
        table = connection_->ExecuteList(
            "select p.id as id from Patients p where p.MO = 12 order by p.id ASC");
        const int rows = table ? table->RowCount() : 0;
        // Rows count from 1 here, so row equal to RowCount is the last row; after an add the
        // selection goes there, otherwise the row is kept but limited to the count.
        row = manType == mantAdd ? rows : std::min(row, rows);
    }
    // The record number of row `row`.
    int64_t IdAt(int at) const { return *data::PatientIdAt(*table, at); }
    void FocusPatientGrid() override { ++focusGridCount; }

    // Public so tests can set the mode and row directly before acting on the card.
    TManipulateType manType = mantMO;
    QString operationTitle;
    bool saveShown = false;
    int row = 0;
    int cancelCount = 0, hideMenuCount = 0, loadCount = 0, focusGridCount = 0;
    // Shared so a test can put in a table of its own, as nothingToActOnDoesNothing does with an
    // empty one.
    std::shared_ptr<orm::TSQLTable> table;

private:
    QTabWidget& pages_;
    // A connection of its own from the session, so the list's reads go apart from the card's.
    std::unique_ptr<orm::RestClient> connection_;
};

}  // namespace

class TestPatientCard : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void creationPreparesListsAndColours();
    void emptyCardFramesEveryCheckedField();
    void snilsCheck_data();
    void snilsCheck();
    void spacesOnlySurnameIsStoredEmpty();
    void birthDate_data();
    void birthDate();
    void emptyVisitDateFailsThePair();
    void archiveCategoryRequiresRemovalFields();
    void otherCategoryClearsRemovalFields();
    void diagnosisLookedUpAsTyped();
    void unknownDiagnosisBlocksSave();
    void editingManKeepsSexAndNoReason();
    void newSurnameJoinsList();
    void addReloadsListWithLastRowSelected();
    void refusedAddKeepsCardOpen();
    void refusedUpdateKeepsCardOpen();
    void keyFiltersShapeTypedText();
    void deleteDeclinedAndConfirmed();
    void nothingToActOnDoesNothing();

private:
    template <typename T>
    T* Field(const char* name) const {
        // Looks up a card field under the page control by object name.
        return cardfixture::Field<T>(pages_.get(), name);
    }
    void Fill(const Card& card) { cardfixture::Fill(pages_.get(), card); }
    // Saves with the dialog answered from `answers` (closed when none); whether stored.
    bool Save(QList<int> answers = {});
    void Edit() {
        // Waits for cardShown after btnEditClick.
        QVERIFY(Waited(card_.get(), &TPatientCard::cardShown, [this] { card_->btnEditClick(); }));
    }
    void Delete() {
        // Waits for deleteFinished, so the delete question and its outcome are over before the
        // test checks them.
        QVERIFY(
            Waited(card_.get(), &TPatientCard::deleteFinished, [this] { card_->btnDelClick(); }));
    }
    // Frame and description checks on edtDS wait here for the diagnosis lookup to finish.
    void WaitForLookup() { QTRY_VERIFY(!card_->DiagnosisLookupPending()); }
    // Asked of the server directly, not through the card or the host.
    int64_t NewestId() const { return server_->QueryInt("select max(ID) from Patients"); }
    int64_t PatientCount() const { return server_->QueryInt("select count(*) from Patients"); }
    QStringList Row(int64_t id) const { return StoredRow(*server_, id); }
    bool ShownWarning() const;

    std::unique_ptr<testsupport::ServerProcess> server_;
    std::unique_ptr<data::RegisterSession> session_;
    std::unique_ptr<QTabWidget> pages_;
    std::unique_ptr<TestHost> host_;
    std::unique_ptr<TPatientCard> card_;
};

void TestPatientCard::initTestCase() {
    QVERIFY(StartRegister(server_, session_));

    pages_ = std::make_unique<QTabWidget>();
    // Tab order fixes the indices TestHost uses: 0 is the list, 1 the data page, 2 the diagnosis
    // page.
    for (const char* name : {"tsList", "tsData", "tsDiagnose"}) {
        auto* page = new QWidget;
        page->setObjectName(name);
        pages_->addTab(page, name);
    }
    host_ = std::make_unique<TestHost>(*pages_, *session_);
    // The card puts its fields on pages 1 and 2 and takes the page control as parent.
    card_ = std::make_unique<TPatientCard>(*host_, *session_, pages_.get(), pages_->widget(1),
                                           pages_->widget(2));
    // A fixed clock, so that date checks such as a birth date of tomorrow do not depend on when
    // the run happens.
    card_->SetClock([] { return kNow; });
    card_->FormCreate();
    // The host's table is read once at start, so CurrentPatientId has rows before any test.
    host_->LoadPatientList();
    pages_->show();
    // Focus checks need the pages to be the active window.
    QApplication::setActiveWindow(pages_.get());
    QVERIFY(QTest::qWaitForWindowActive(pages_.get()));
}

// Every test starts from the register's own patients, so that no card it saves is like one
// an earlier test saved (the duplicate warning has tests of its own).
void TestPatientCard::init() {
    // No preset answers carry over from a test that left some unused.
    TfrmMessage::PresetAnswers({});
    TfrmMessage::ClearShownMessages();
    server_->ExecSql("DELETE FROM Patients WHERE ID > 3");
}

void TestPatientCard::cleanupTestCase() {
    // The card goes first, while the host and pages it refers to still exist.
    card_.reset();
    pages_.reset();
    host_.reset();
    StopRegister(server_, session_);
}

bool TestPatientCard::Save(QList<int> answers) {
    // With no answers given 2 is preset; Saved runs the click and reports whether the card stored.
    TfrmMessage::PresetAnswers(answers.isEmpty() ? QList<int>{2} : answers);
    return Saved(*card_, [this] { card_->btnSaveClick(); });
}

bool TestPatientCard::ShownWarning() const {
    const auto shown = TfrmMessage::ShownMessages();
    // True only for a single recorded message that is the validation error with its title and
    // text.
    return shown.size() == 1 && shown[0].type == msgtError && shown[0].title == "Внимание" &&
           shown[0].text == "Все поля должны быть верно заполнены";
}

// The lists wait for the window's list to be painted; a card opened before that fills them.
void TestPatientCard::creationPreparesListsAndColours() {
    auto* fam = Field<QComboBox>("cbbFam");
    QCOMPARE(fam->count(), 0);
    // Opening an add card and cancelling it at once is enough to fill the lists; the test waits
    // for valueListsFilled.
    QVERIFY(Waited(card_.get(), &TPatientCard::valueListsFilled, [this] {
        card_->btnAddClick();
        host_->CancelClick();
    }));
    QStringList surnames;
    for (int i = 0; i < fam->count(); ++i) surnames << fam->itemText(i);
    // The organisation's own patients' surnames: ЯКОВЛЕВ is another organisation's.
    QCOMPARE(surnames, QStringList({"АНДРЕЕВА", "СМИРНОВ"}));
    auto* uchet = Field<QComboBox>("cbbUchet");
    QCOMPARE(uchet->count(), 3);
    QCOMPARE(uchet->itemText(2), QString("Архивный"));
    QCOMPARE(Field<QComboBox>("cbbReason")->itemText(0), QString("Выздоровление"));
    QVERIFY(!uchet->isEditable());

    // 12 required and 5 optional fields: required ones start with the required fill colour,
    // optional ones with none.
    QCOMPARE(card_->RequiredComponents().size(), 12);
    QCOMPARE(card_->DefaultComponents().size(), 5);
    for (QWidget* field : card_->RequiredComponents()) {
        QCOMPARE(card::FillColor(field), card::clRequired);
    }
    for (QWidget* field : card_->DefaultComponents()) QVERIFY(!card::FillColor(field).isValid());
    // The maximum lengths limit what can be typed in surname, SNILS and diagnosis.
    QCOMPARE(Field<QComboBox>("cbbFam")->lineEdit()->maxLength(), 28);
    QCOMPARE(Field<QLineEdit>("edtSS")->maxLength(), 14);
    QCOMPARE(Field<QLineEdit>("edtDS")->maxLength(), 5);
    // The card pages stay hidden after the cancel above.
    QVERIFY(!pages_->isTabVisible(1));
    QVERIFY(!pages_->isTabVisible(2));
}

void TestPatientCard::emptyCardFramesEveryCheckedField() {
    Field<QLineEdit>("edtDS")->setText("F20");  // cleared by the next card: looked up as empty
    card_->btnAddClick();
    WaitForLookup();
    QCOMPARE(host_->manType, mantAdd);
    QCOMPARE(host_->operationTitle, QString("Добавление данных"));
    QVERIFY(Field<QPushButton>("btnSexW")->isChecked());
    QCOMPARE(Field<QLabel>("lblDiagnose")->text(), QString("Данного диагноза не существует"));
    QVERIFY(!Field<QWidget>("dedtUchet_snat")->isEnabled());
    QVERIFY(!Field<QWidget>("cbbReason")->isEnabled());
    // Count taken before the save to show that nothing is written.
    const int64_t before = PatientCount();

    // Nothing is filled, so validation refuses the save.
    Save();
    QVERIFY(ShownWarning());
    QCOMPARE(PatientCount(), before);
    QCOMPARE(pages_->currentWidget()->objectName(), QString("tsData"));
    // Focus goes to the first failed field, the surname.
    QCOMPARE(card_->FocusComponentName(), QString("cbbFam"));
    QVERIFY(Field<QWidget>("cbbFam")->hasFocus());
    // An empty SNILS is optional and keeps the neutral frame.
    QCOMPARE(card::FrameColor(Field<QWidget>("edtSS")), card::clNeutral);
    for (const char* red : {"cbbFam", "cbbIm", "cbbOt", "dedtDr", "cbbRegion", "cbbLocality",
                            "dedtLast_visit", "dedtUchet_vzat", "cbbUchet", "edtDS"}) {
        QVERIFY2(card::FrameColor(Field<QWidget>(red)) == card::clFailed, red);
    }
    for (const char* silver :
         {"cbbStreet", "edtHouse", "edtFlat", "dedtLast_stac", "dedtUchet_snat", "cbbReason"}) {
        QVERIFY2(card::FrameColor(Field<QWidget>(silver)) == card::clNeutral, silver);
    }
}

// The check number is checked, with the mask typed or not: "123-456-789 64" passes and
// "112-233-445 96" fails; a short number fails as well.
void TestPatientCard::snilsCheck_data() {
    QTest::addColumn<QString>("snils");
    QTest::addColumn<QColor>("frame");
    QTest::addColumn<bool>("saved");
    QTest::newRow("empty is optional") << "" << card::clNeutral << true;
    QTest::newRow("masked, valid") << "123-456-789 64" << card::clPassed << true;
    QTest::newRow("digits only, valid") << "12345678964" << card::clPassed << true;
    QTest::newRow("wrong check number") << "112-233-445 96" << card::clFailed << false;
    QTest::newRow("incomplete") << "123-456-78" << card::clFailed << false;
}

void TestPatientCard::snilsCheck() {
    QFETCH(QString, snils);
    QFETCH(QColor, frame);
    QFETCH(bool, saved);
    card_->btnAddClick();
    Card c;
    c.ss = snils;
    Fill(c);
    const int64_t before = NewestId();
    Save();
    // The frame is set by the validation the save runs.
    QCOMPARE(card::FrameColor(Field<QWidget>("edtSS")), frame);
    // NewestId changes exactly when the row expects a record stored.
    QCOMPARE(NewestId() != before, saved);
    if (saved) {
        QCOMPARE(Row(NewestId()), Stored(c));
    } else {
        QVERIFY(ShownWarning());
        // Focus goes to the SNILS field itself when only it fails.
        QCOMPARE(card_->FocusComponentName(), QString("edtSS"));
        QCOMPARE(pages_->currentWidget()->objectName(), QString("tsData"));
    }
}

void TestPatientCard::spacesOnlySurnameIsStoredEmpty() {
    card_->btnAddClick();
    Card c;
    c.fam = "   ";
    Fill(c);
    Save();
    // Spaces alone pass the surname check and raise no message.
    QCOMPARE(card::FrameColor(Field<QWidget>("cbbFam")), card::clPassed);
    QVERIFY(TfrmMessage::ShownMessages().isEmpty());
    // They are stored as an empty surname, so the expected row uses an empty fam.
    c.fam.clear();
    QCOMPARE(Row(NewestId()), Stored(c));
}

// Boundaries: dates before 1901 or after kToday are refused, and so is an empty date.
void TestPatientCard::birthDate_data() {
    QTest::addColumn<QString>("date");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("31.12.1900") << "31.12.1900" << false;
    QTest::newRow("01.01.1901") << "01.01.1901" << true;
    QTest::newRow("today") << kToday.toString("dd.MM.yyyy") << true;
    QTest::newRow("tomorrow") << kToday.addDays(1).toString("dd.MM.yyyy") << false;
    QTest::newRow("empty") << "" << false;
}

void TestPatientCard::birthDate() {
    QFETCH(QString, date);
    QFETCH(bool, accepted);
    card_->btnAddClick();
    Card c;
    c.dr = date;
    Fill(c);
    const int64_t before = NewestId();
    Save();
    QCOMPARE(card::FrameColor(Field<QWidget>("dedtDr")),
             accepted ? card::clPassed : card::clFailed);
    QCOMPARE(NewestId() != before, accepted);
    if (accepted) {
        QCOMPARE(Row(NewestId()), Stored(c));
    } else {
        QVERIFY(ShownWarning());
        QCOMPARE(card_->FocusComponentName(), QString("dedtDr"));
    }
}

void TestPatientCard::emptyVisitDateFailsThePair() {
    card_->btnAddClick();
    Card c;
    // Only the last visit date is emptied; the rest of the default Card is valid.
    c.lastVisit.clear();
    Fill(c);
    const int64_t before = NewestId();
    Save();
    QCOMPARE(NewestId(), before);
    QVERIFY(ShownWarning());
    // Both the last visit and the registration date fail, though only one was emptied.
    QCOMPARE(card::FrameColor(Field<QWidget>("dedtLast_visit")), card::clFailed);
    QCOMPARE(card::FrameColor(Field<QWidget>("dedtUchet_vzat")), card::clFailed);
    QCOMPARE(card::FrameColor(Field<QWidget>("cbbFam")), card::clPassed);
    // The card moves to the diagnosis page, where the failed field lies.
    QCOMPARE(pages_->currentWidget()->objectName(), QString("tsDiagnose"));
    QCOMPARE(card_->FocusComponentName(), QString("dedtLast_visit"));
    QVERIFY(Field<QWidget>("dedtLast_visit")->hasFocus());
}

void TestPatientCard::archiveCategoryRequiresRemovalFields() {
    card_->btnAddClick();
    Card c;
    c.uchet = 2;  // Архивный
    Fill(c);
    // Choosing the archive category in Fill enables the removal date and reason.
    QVERIFY(Field<QWidget>("dedtUchet_snat")->isEnabled());
    QVERIFY(Field<QWidget>("cbbReason")->isEnabled());
    const int64_t before = NewestId();
    Save();
    QCOMPARE(NewestId(), before);
    // Both are still empty, so both fail and focus goes to the removal date.
    QCOMPARE(card::FrameColor(Field<QWidget>("dedtUchet_snat")), card::clFailed);
    QCOMPARE(card::FrameColor(Field<QWidget>("cbbReason")), card::clFailed);
    QCOMPARE(card_->FocusComponentName(), QString("dedtUchet_snat"));

    TfrmMessage::ClearShownMessages();
    c.uchetSnat = "14.06.2024";
    c.reason = 1;
    // Filled in place on the open card, which is then saved again.
    Field<NullableDateEdit>("dedtUchet_snat")->setText(c.uchetSnat);
    Field<QComboBox>("cbbReason")->setCurrentIndex(c.reason);
    Save();
    QVERIFY(TfrmMessage::ShownMessages().isEmpty());
    QCOMPARE(Row(NewestId()), Stored(c));
}

void TestPatientCard::otherCategoryClearsRemovalFields() {
    card_->btnAddClick();
    Card c;
    c.uchet = 2;
    c.uchetSnat = "14.06.2024";
    c.reason = 0;
    Fill(c);
    auto* uchet = Field<QComboBox>("cbbUchet");
    uchet->setCurrentIndex(1);
    // setCurrentIndex alone does not emit activated, so the signal is emitted by hand to run the
    // card's handler as a user's choice would.
    emit uchet->activated(1);
    QVERIFY(!Field<QWidget>("dedtUchet_snat")->isEnabled());
    QVERIFY(!Field<QWidget>("cbbReason")->isEnabled());
    // The empty date edit keeps its dots, so they are removed before the check.
    QVERIFY(Field<NullableDateEdit>("dedtUchet_snat")->text().remove('.').isEmpty());
    QCOMPARE(Field<QComboBox>("cbbReason")->currentIndex(), -1);
    Save();
    // Expected row: category 1, no removal date and reason -1 for none.
    c.uchet = 1;
    c.uchetSnat.clear();
    c.reason = -1;
    QCOMPARE(Row(NewestId()), Stored(c));
}

void TestPatientCard::diagnosisLookedUpAsTyped() {
    card_->btnAddClick();
    auto* ds = Field<QLineEdit>("edtDS");
    auto* description = Field<QLabel>("lblDiagnose");
    ds->setFocus();
    // Each typed key starts a lookup; only the full code F10.2 is found and brings its
    // description.
    const struct {
        char key;
        const char* text;
        bool found;
    } steps[] = {{'f', "F", false},
                 {'1', "F1", false},
                 {'0', "F10", false},
                 {'.', "F10.", false},
                 {'2', "F10.2", true}};
    for (const auto& step : steps) {
        // The lower-case f is shown as F.
        QTest::keyClick(ds, step.key);
        QCOMPARE(ds->text(), QString(step.text));
        WaitForLookup();
        QCOMPARE(card::FrameColor(ds), step.found ? card::clPassed : card::clFailed);
        QCOMPARE(description->text(), step.found ? QString("Синдром зависимости от алкоголя")
                                                 : QString("Данного диагноза не существует"));
    }
    QCOMPARE(card_->DiagnoseTag(), 1);
}

void TestPatientCard::unknownDiagnosisBlocksSave() {
    card_->btnAddClick();
    Card c;
    // A well-formed code that the lookup does not find.
    c.ds = "F99.9";
    Fill(c);
    const int64_t before = NewestId();
    Save();
    QCOMPARE(NewestId(), before);
    QVERIFY(ShownWarning());
    QCOMPARE(card::FrameColor(Field<QWidget>("edtDS")), card::clFailed);
    QCOMPARE(pages_->currentWidget()->objectName(), QString("tsDiagnose"));
    QCOMPARE(card_->FocusComponentName(), QString("edtDS"));
}

void TestPatientCard::editingManKeepsSexAndNoReason() {
    host_->LoadPatientList();
    host_->manType = mantMO;
    host_->row = 1;  // patient 1
    // The stored row is kept to show the save changes nothing.
    const QStringList stored = Row(1);
    Edit();
    QCOMPARE(host_->manType, mantEdit);
    QCOMPARE(host_->operationTitle, QString("Изменение данных"));
    QVERIFY(Field<QPushButton>("btnSexM")->isChecked());
    QCOMPARE(Field<QComboBox>("cbbFam")->currentText(), QString("СМИРНОВ"));
    QCOMPARE(Field<NullableDateEdit>("dedtDr")->date(), QDate(1970, 3, 4));
    QCOMPARE(Field<QComboBox>("cbbUchet")->currentIndex(), 0);
    QCOMPARE(Field<QComboBox>("cbbReason")->currentIndex(), -1);
    QCOMPARE(Field<QLineEdit>("edtDS")->text(), QString("F10.2"));
    QCOMPARE(card::FrameColor(Field<QWidget>("edtDS")), card::clPassed);
    QCOMPARE(Field<QLabel>("lblDiagnose")->text(), QString("Синдром зависимости от алкоголя"));

    // Saved unchanged, the card closes and writes nothing, its time of change included.
    const int cancels = host_->cancelCount;
    // The save reports success, and the host counts one cancel for the closed card.
    QVERIFY(Save());
    QVERIFY(TfrmMessage::ShownMessages().isEmpty());
    QCOMPARE(host_->cancelCount, cancels + 1);
    QCOMPARE(Row(1), stored);
}

void TestPatientCard::newSurnameJoinsList() {
    card_->btnAddClick();
    Card c;
    // Surrounding spaces are trimmed both in the stored surname and in the list entry.
    c.fam = "  БЕЛОВА ";
    Fill(c);
    QCOMPARE(Field<QComboBox>("cbbFam")->findText("БЕЛОВА"), -1);
    Save();
    auto* fam = Field<QComboBox>("cbbFam");
    QCOMPARE(fam->findText("БЕЛОВА"), 1);  // after АНДРЕЕВА, in alphabetical order
    c.fam = "БЕЛОВА";
    QCOMPARE(Row(NewestId()), Stored(c));

    card_->btnAddClick();  // the next card offers it
    QCOMPARE(fam->currentText(), QString());
    QCOMPARE(fam->findText("БЕЛОВА"), 1);
}

void TestPatientCard::addReloadsListWithLastRowSelected() {
    card_->btnAddClick();
    // The fixture's default Card passes every check.
    Fill(Card{});
    const int loads = host_->loadCount;
    const int cancels = host_->cancelCount;
    Save();
    QCOMPARE(host_->loadCount, loads + 1);
    QCOMPARE(host_->cancelCount, cancels + 1);
    QCOMPARE(pages_->currentIndex(), 0);
    // The selection is RowCount, the last row, which holds the new record.
    QCOMPARE(host_->row, host_->table->RowCount());
    QCOMPARE(host_->IdAt(host_->row), NewestId());
}

void TestPatientCard::refusedAddKeepsCardOpen() {
    card_->btnAddClick();
    Card c;
    // With this surname the register refuses the add, as the message below shows.
    c.fam = "ОТКАЗ";
    c.ss = "123-456-789 64";
    Fill(c);
    const int64_t before = NewestId();
    const int loads = host_->loadCount;
    const int cancels = host_->cancelCount;
    Save();
    const auto shown = TfrmMessage::ShownMessages();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].type, msgtError);
    QCOMPARE(shown[0].title, QString("Ошибка!"));
    QCOMPARE(shown[0].text, QString("Ошибка при добавления записи"));
    QCOMPARE(NewestId(), before);
    // No reload and no cancel: the card stays open with what was typed.
    QCOMPARE(host_->loadCount, loads);
    QCOMPARE(host_->cancelCount, cancels);
    QVERIFY(pages_->isTabVisible(1));
    QCOMPARE(Field<QComboBox>("cbbFam")->currentText(), QString("ОТКАЗ"));
    QCOMPARE(Field<QLineEdit>("edtSS")->text(), QString("123-456-789 64"));
    QCOMPARE(Field<QLineEdit>("edtDS")->text(), QString("F10.2"));

    // Corrected, the same card is stored.
    TfrmMessage::ClearShownMessages();
    c.fam = "ОТКАЗОВА";
    // Only the surname is changed before saving again.
    Field<QComboBox>("cbbFam")->setEditText(c.fam);
    Save();
    QVERIFY(TfrmMessage::ShownMessages().isEmpty());
    QCOMPARE(Row(NewestId()), Stored(c));
}

void TestPatientCard::refusedUpdateKeepsCardOpen() {
    host_->LoadPatientList();
    host_->row = 2;  // patient 2
    const QStringList stored = Row(2);
    Edit();
    // With this surname the register refuses the update.
    Field<QComboBox>("cbbFam")->setEditText("ОТКАЗ");
    const int cancels = host_->cancelCount;
    Save();
    const auto shown = TfrmMessage::ShownMessages();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].text, QString("Ошибка при изменении записи"));
    // The card stays open and the stored row is untouched.
    QCOMPARE(host_->cancelCount, cancels);
    QCOMPARE(Field<QComboBox>("cbbFam")->currentText(), QString("ОТКАЗ"));
    QCOMPARE(Row(2), stored);
    // Closes the card by hand before the next test.
    host_->CancelClick();
}

void TestPatientCard::keyFiltersShapeTypedText() {
    card_->btnAddClick();
    auto* fam = Field<QComboBox>("cbbFam");
    fam->setFocus();
    QTest::keyClicks(fam, "a1");  // Latin letters and digits have no place in a name
    QCOMPARE(fam->currentText(), QString());
    auto* region = Field<QComboBox>("cbbRegion");
    region->setFocus();
    // Digits and the slash are kept and the dot is dropped.
    QTest::keyClicks(region, "12/3.");
    QCOMPARE(region->currentText(), QString("12/3"));
    auto* ss = Field<QLineEdit>("edtSS");
    ss->setFocus();
    // Typed digits fill the SNILS mask, which holds 11, so of the 12 typed the last 1 is dropped.
    QTest::keyClicks(ss, "112233445951");
    QCOMPARE(ss->text(), QString("112-233-445 95"));

    // Enter in a name field goes on to the next field when it saves nothing.
    auto* im = Field<QComboBox>("cbbIm");
    fam->setFocus();
    QTest::keyClick(fam, Qt::Key_Return);
    QTRY_VERIFY(im->hasFocus());
    // Closes the card, which saved nothing.
    host_->CancelClick();
}

void TestPatientCard::deleteDeclinedAndConfirmed() {
    host_->LoadPatientList();
    // The last row, whose id is the highest of the organisation's patients.
    host_->row = host_->table->RowCount();
    const int64_t last = host_->IdAt(host_->row);
    const int64_t before = PatientCount();

    // Answer 2 declines the delete.
    TfrmMessage::PresetAnswers({2});
    Delete();
    auto shown = TfrmMessage::ShownMessages();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].type, msgtButton);
    QCOMPARE(shown[0].title, QString("Удаление записи"));
    // The patient is named: number and full name.
    const QString name = QString::fromStdString(server_->QueryText(
        "select Fam || ' ' || Im || ' ' || Ot from Patients where ID = " + std::to_string(last)));
    QCOMPARE(shown[0].text, QString("Вы действительно хотите удалить запись № %1: %2?")
                                .arg(last)
                                .arg(name.simplified()));
    QCOMPARE(PatientCount(), before);

    const int loads = host_->loadCount;
    const int focus = host_->focusGridCount;
    // Answer 1 confirms the delete.
    TfrmMessage::PresetAnswers({1});
    Delete();
    QCOMPARE(PatientCount(), before - 1);
    QCOMPARE(server_->QueryInt("select count(*) from Patients where ID = " + std::to_string(last)),
             0);
    QCOMPARE(host_->loadCount, loads + 1);
    QCOMPARE(host_->focusGridCount, focus + 1);
    // Hides are counted from the start of the run, so only a lower bound is checked.
    QVERIFY(host_->hideMenuCount >= 2);
}

void TestPatientCard::nothingToActOnDoesNothing() {
    // An empty table with only an id column, so there is no current patient.
    host_->table = std::make_shared<orm::TSQLTable>(std::vector<std::string>{"id"},
                                                    std::vector<std::string>{});
    host_->row = 0;
    host_->manType = mantMO;
    const int64_t before = PatientCount();
    // Answer 1 is preset so that a delete question would be confirmed; none is recorded.
    TfrmMessage::PresetAnswers({1});
    card_->btnDelClick();
    card_->btnEditClick();
    QVERIFY(TfrmMessage::ShownMessages().isEmpty());
    QCOMPARE(PatientCount(), before);
    QCOMPARE(host_->manType, mantMO);
    // The page control stays on the list.
    QCOMPARE(pages_->currentIndex(), 0);
}

QTEST_MAIN(TestPatientCard)
#include "test_patient_card.moc"
