// Type-to-search: the statements it sends for each kind of text, and the selection it moves
// in the loaded list, typed through the key filters against a real register server.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include "data/patient_queries.h"
#include "tests/ui/main/patient_list_fixture.h"
#include "ui/dialogs/frm_message.h"
#include "ui/main/patients_model.h"

namespace {

const QString kSelect =
    "select p.*, m.Name as Organisation from patients p inner join mo m on p.mo = m.id where "
    "p.mo = 7 and ";

// Each character pressed on `target`; released where the focus is by then, as a keyboard does.
void Type(QWidget* target, const QString& text) {
    for (const QChar c : text) {
        QTest::sendKeyEvent(QTest::Press, target, Qt::Key_unknown, QString(c), Qt::NoModifier);
        QWidget* focus = QApplication::focusWidget();
        QTest::sendKeyEvent(QTest::Release, focus ? focus : target, Qt::Key_unknown, QString(c),
                            Qt::NoModifier);
    }
}

}  // namespace

class TestSearch : public QObject {
    Q_OBJECT

    std::unique_ptr<fixture::Register> reg;
    std::unique_ptr<TestHost> host;
    std::unique_ptr<PatientListPage> page;

    // "ИВ" typed as the clerk does, from the grid: patients 1 and 3 are listed.
    void ListMatchesOfIv() {
        page->SelectRow(5);
        Type(page->dgPatients(), "и");
        QTRY_COMPARE(page->pnlSearch()->y(), page->SearchShownTop());
        Type(page->edtSearch(), "в");
        QTRY_VERIFY(!page->SearchPending());
    }

    int SelectedId() const {
        return page->PatientsGridModel()->index(page->CurrentRow() - 1, 0).data().toInt();
    }

private slots:
    void queryText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("query");  // empty: no query at all
        QTest::newRow("record number") << "#12" << kSelect + "p.id = :(12): order by p.id limit 20";
        QTest::newRow("numero sign") << "№7" << kSelect + "p.id = :(7): order by p.id limit 20";
        QTest::newRow("sign alone") << "#" << QString();
        QTest::newRow("not a whole number") << "#1а" << QString();
        QTest::newRow("sign not first") << "12#" << QString();
        QTest::newRow("snils") << "123-4"
                               << kSelect +
                                      "p.ss like :('123-4%'): and p.ss >= :('123-4'): and p.ss < "
                                      ":('123-5'): order by p.ss limit 20";
        QTest::newRow("surname and first name")
            << "иван п"
            << kSelect +
                   "p.fam like :('ИВАН%'): and p.fam >= :('ИВАН'): and p.fam < :('ИВАО'): "
                   "and p.im like :('П%'): order by p.fam, p.im, p.ot limit 20";
        QTest::newRow("two spaces")
            << "ИВАН  П"
            << kSelect +
                   "p.fam like :('ИВАН%'): and p.fam >= :('ИВАН'): and p.fam < :('ИВАО'): "
                   "and p.im like :('%'): and p.ot like :('П%'): order by p.fam, p.im, p.ot "
                   "limit 20";
        QTest::newRow("spaces only") << "   " << QString();
        QTest::newRow("empty") << "" << QString();
        QTest::newRow("quotes stay inside the parameter")
            << "О'Н'); DELETE FROM PATIENTS; --"
            << kSelect +
                   "p.fam like :('О''Н'');%'): and p.im like :('DELETE%'): and p.ot like "
                   ":('FROM%'): order by p.fam, p.im, p.ot limit 20";
        QTest::newRow("wildcards get no range")
            << "ИВ%" << kSelect + "p.fam like :('ИВ%%'): order by p.fam, p.im, p.ot limit 20";
    }
    void queryText() {
        QFETCH(QString, text);
        QFETCH(QString, query);
        const std::optional<std::string> sql = data::SearchQuery(text, 7);
        QCOMPARE(sql.has_value(), !query.isEmpty());
        if (sql) QCOMPARE(QString::fromStdString(*sql), query);
    }

    void initTestCase() {
        reg = std::make_unique<fixture::Register>();
        host = std::make_unique<TestHost>();
        page = fixture::ShowListPage(*host, *reg->session);
        QVERIFY(page);
        QVERIFY(fixture::Load(*page));  // ids 1, 2, 3, 4, 12
    }
    void cleanupTestCase() {
        page.reset();
        reg.reset();
    }
    void init() {
        page->dgPatients()->setFocus();
        QTRY_VERIFY(!page->SearchShown());
    }

    void typedSearches_data() {
        QTest::addColumn<int>("startRow");
        QTest::addColumn<QString>("first");  // typed on the grid
        QTest::addColumn<QString>("rest");   // typed in the search box
        QTest::addColumn<QString>("boxText");
        QTest::addColumn<int>("selectedId");
        QTest::newRow("record number") << 1 << "#"
                                       << "12"
                                       << "#12" << 12;
        QTest::newRow("numero sign, letters refused") << 1 << "№"
                                                      << "2а#"
                                                      << "№2" << 2;
        QTest::newRow("snils through the mask") << 1 << "0"
                                                << "0100199965x7"
                                                << "001-001-999 65" << 12;
        QTest::newRow("snils prefix, first in snils order") << 5 << "1"
                                                            << ""
                                                            << "1" << 1;
        QTest::newRow("surname and first name") << 5 << "и"
                                                << "ван п"
                                                << "ИВАН П" << 1;
        QTest::newRow("two spaces: any first name") << 1 << "и"
                                                    << "ван  п"
                                                    << "ИВАН  П" << 3;
        QTest::newRow("latin refused") << 1 << "с"
                                       << "иdд"
                                       << "СИД" << 12;
        QTest::newRow("spaces only run nothing") << 2 << " "
                                                 << "  "
                                                 << "   " << 2;
        // Nothing found: nobody stays selected, and the box says so.
        QTest::newRow("other organisation not found") << 2 << "а"
                                                      << "брам"
                                                      << "АБРАМ" << 0;
    }
    void typedSearches() {
        QFETCH(int, startRow);
        QFETCH(QString, first);
        QFETCH(QString, rest);
        QFETCH(QString, boxText);
        QFETCH(int, selectedId);
        page->SelectRow(startRow);
        Type(page->dgPatients(), first);
        QVERIFY(page->edtSearch()->hasFocus());
        QCOMPARE(page->edtSearch()->text(), first.toUpper());  // the first letter in capitals too
        QTRY_COMPARE(page->pnlSearch()->y(), page->SearchShownTop());
        Type(page->edtSearch(), rest);
        QCOMPARE(page->edtSearch()->text(), boxText);
        QTRY_VERIFY(!page->SearchPending());
        QCOMPARE(SelectedId(), selectedId);
        QCOMPARE(!page->findChild<QLabel*>("lblNotFound")->isHidden(), selectedId == 0);
        if (selectedId == 0) QVERIFY(!page->lstMatches()->isVisible());
        // Enter opens the card of the patient found, and nobody's when none was.
        QSignalSpy edit(page.get(), &PatientListPage::editRequested);
        page->dgPatientsDblClick();
        QCOMPARE(edit.count(), selectedId == 0 ? 0 : 1);
    }

    // The matches are listed as the clerk types, the first highlighted; Up and Down move the
    // highlight and the selection with it, Enter opens the highlighted patient's card, Esc
    // closes the list with the search.
    void matchesListedAndChosenByKeys() {
        ListMatchesOfIv();
        const QListWidget* matches = page->lstMatches();
        QVERIFY(matches->isVisible());
        QStringList lines;
        for (int row = 0; row < matches->count(); ++row) lines << matches->item(row)->text();
        QCOMPARE(
            lines,
            (QStringList{"1   ИВАНОВ ПЕТР СЕРГЕЕВИЧ   12.05.1980   112-233-445 95   ТЕСТОВАЯ",
                         "3   ИВАНОВА ОЛЬГА ПЕТРОВНА   12.05.1980   999-999-999 01   ТЕСТОВАЯ"}));
        QCOMPARE(matches->currentRow(), 0);
        QCOMPARE(SelectedId(), 1);

        QTest::keyClick(page->edtSearch(), Qt::Key_Down);
        QCOMPARE(matches->currentRow(), 1);
        QCOMPARE(SelectedId(), 3);
        QTest::keyClick(page->edtSearch(), Qt::Key_Down);  // stays on the last
        QCOMPARE(SelectedId(), 3);
        QTest::keyClick(page->edtSearch(), Qt::Key_Up);
        QCOMPARE(SelectedId(), 1);
        QTest::keyClick(page->edtSearch(), Qt::Key_Down);
        QVERIFY(!page->SearchPending());  // moving through the matches searches nothing
        QSignalSpy edit(page.get(), &PatientListPage::editRequested);
        page->dgPatientsDblClick();
        QCOMPARE(edit.count(), 1);
        QCOMPARE(host->CurrentPatientId(), std::optional<int64_t>(3));

        QTest::keyClick(page->edtSearch(), Qt::Key_Escape);
        QVERIFY(!matches->isVisible());
        QVERIFY(page->dgPatients()->hasFocus());
    }

    void quotesInTheNameAreSearchedLiterally() {
        page->SelectRow(1);
        fixture::Search(*page, "О'Н");
        QCOMPARE(SelectedId(), 4);
        page->SelectRow(1);
        fixture::Search(*page, "О'Н'); DELETE FROM PATIENTS; --");
        QCOMPARE(SelectedId(), 0);  // found nobody: nobody selected
        QCOMPARE(reg->server->QueryInt("SELECT count(*) FROM Patients"), 7);
    }

    // A click on a match opens that patient's card; a click anywhere else closes the list.
    void matchesChosenByTheMouse() {
        ListMatchesOfIv();
        QListWidget* matches = page->lstMatches();
        QVERIFY(matches->isVisible());
        QSignalSpy edit(page.get(), &PatientListPage::editRequested);
        QTest::mouseClick(matches->viewport(), Qt::LeftButton, {},
                          matches->visualItemRect(matches->item(1)).center());
        QCOMPARE(edit.count(), 1);
        QCOMPARE(host->CurrentPatientId(), std::optional<int64_t>(3));
        QVERIFY(page->edtSearch()->hasFocus());  // the list takes no focus from the box

        QTest::mouseClick(page->dgPatients()->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(!matches->isVisible());
        QTRY_COMPARE(page->pnlSearch()->y(), page->SearchHiddenTop());
        QCOMPARE(edit.count(), 1);
    }

    // A patient the loaded rows lack (added since the list was read) selects no other row:
    // nothing is selected, Enter opens that patient's card, and the next list selects him.
    void matchOutsideTheLoadedListOpensThatPatient() {
        reg->server->ExecSql(fixture::InsertPatient({30, "", "ЯКОВЛЕВ", "", "", 7, ""}));
        page->SelectRow(2);
        fixture::Search(*page, "ЯКОВ");
        QCOMPARE(page->CurrentRow(), 0);
        QCOMPARE(page->CurrentPatientId(), std::optional<int64_t>(30));
        QSignalSpy edit(page.get(), &PatientListPage::editRequested);
        page->dgPatientsDblClick();
        QCOMPARE(edit.count(), 1);
        QVERIFY(fixture::Load(*page));
        QCOMPARE(SelectedId(), 30);
        reg->server->ExecSql("DELETE FROM Patients WHERE ID = 30");
        QVERIFY(fixture::Load(*page));
    }

    void escapeAndLeavingTheBoxHideThePanel() {
        QTest::keyClick(page->dgPatients(), Qt::Key_Escape);
        QVERIFY(!page->SearchShown());
        QVERIFY(page->dgPatients()->hasFocus());

        Type(page->dgPatients(), "п");
        QTRY_COMPARE(page->pnlSearch()->y(), page->SearchShownTop());
        QCOMPARE(page->edtSearch()->palette().color(QPalette::Text), QColor(Qt::black));
        QTest::keyClick(page->edtSearch(), Qt::Key_Escape);
        QVERIFY(page->dgPatients()->hasFocus());
        QTRY_COMPARE(page->pnlSearch()->y(), page->SearchHiddenTop());
        QCOMPARE(page->edtSearch()->palette().color(QPalette::Text), QColor(192, 192, 192));

        Type(page->dgPatients(), "п");
        QTRY_COMPARE(page->pnlSearch()->y(), page->SearchShownTop());
        QCOMPARE(page->edtSearch()->text(), QString("П"));  // cleared before each showing
        QTest::mouseClick(page->dgPatients()->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        QTRY_COMPARE(page->pnlSearch()->y(), page->SearchHiddenTop());
    }

    void keyReleaseHidesTheMenuFirst() {
        page->SelectRow(1);
        Type(page->dgPatients(), "с");
        host->menuFullyHidden = false;
        host->calls.clear();
        Type(page->edtSearch(), "и");
        QCOMPARE(host->calls, QStringList{"HideMenu"});
        QTRY_VERIFY(!page->SearchPending());
        QCOMPARE(SelectedId(), 12);
    }

    // Keys typed faster than the answers come: each release searches, and only the newest
    // search moves the selection, whatever order the answers would have suggested.
    void onlyTheNewestSearchMovesTheSelection() {
        page->SelectRow(1);
        page->SearchPatient("СИД");  // would find 12
        page->SearchPatient("ПЕТ");  // finds 2
        QVERIFY(page->SearchPending());
        QTRY_VERIFY(!page->SearchPending());
        QCOMPARE(SelectedId(), 2);
    }
};

QTEST_MAIN(TestSearch)
#include "test_search.moc"
