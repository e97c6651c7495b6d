// The patient list against a real register server: columns, captions, count and row
// colours; reloads keeping the selection, read off the window's thread with the newest load
// winning; the client-side and the server-side sorts with the sort popup; a failed load.
#include <QAbstractButton>
#include <QCursor>
#include <QHeaderView>
#include <QLabel>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTest>
#include <QToolTip>
#include <utility>
#include <vector>

#include "data/patient_queries.h"
#include "platform/desktop_services.h"
#include "tests/ui/main/patient_list_fixture.h"
#include "ui/dialogs/frm_message.h"
#include "ui/main/frm_menu_sort.h"
#include "ui/main/patients_header.h"
#include "ui/main/patients_model.h"

namespace {

std::vector<int> ShownIds(const PatientListPage& page) {
    std::vector<int> ids;
    const PatientsModel* model = page.PatientsGridModel();
    for (int row = 0; row < model->PatientCount(); ++row) {
        ids.push_back(model->index(row, 0).data().toInt());
    }
    return ids;
}

int ShownIdAt(const PatientListPage& page, int row) {
    return page.PatientsGridModel()->index(row - 1, 0).data().toInt();
}

QImage Picture(const QString& name) {
    return QPixmap::fromImage(platform::LoadPngResource(name))
        .toImage()
        .convertToFormat(QImage::Format_ARGB32);
}

// The room the grid's style gives the text of that cell.
int TextRoom(const QTableView& grid, const QModelIndex& index) {
    QStyleOptionViewItem cell;
    cell.initFrom(grid.viewport());
    cell.rect = grid.visualRect(index);
    cell.font = grid.font();
    cell.text = index.data().toString();
    cell.features |= QStyleOptionViewItem::HasDisplay;
    return grid.style()->subElementRect(QStyle::SE_ItemViewItemText, &cell, &grid).width();
}

QImage ItemPicture(const QAbstractButton* item) {
    return item->icon().pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

class TestPatientList : public QObject {
    Q_OBJECT

    std::unique_ptr<fixture::Register> reg;
    std::unique_ptr<TestHost> host;
    std::unique_ptr<PatientListPage> page;

    // With no patients behind the grid, Edit and Delete are off and a double-click adds.
    void ExpectAddOnDoubleClick() {
        QVERIFY(!page->btnEdit()->isEnabled());
        QVERIFY(!page->btnDel()->isEnabled());
        QCOMPARE(page->CurrentRow(), 0);
        QSignalSpy add(page.get(), &PatientListPage::addRequested);
        QSignalSpy edit(page.get(), &PatientListPage::editRequested);
        page->dgPatientsDblClick();
        QCOMPARE(add.count(), 1);
        QCOMPARE(edit.count(), 0);
    }

private slots:
    void initTestCase() {
        reg = std::make_unique<fixture::Register>();
        QVERIFY(reg->session);
        QCOMPARE(reg->session->Organisation(), fixture::kMO);
    }
    void cleanupTestCase() { reg.reset(); }
    void init() {
        host = std::make_unique<TestHost>();
        page = fixture::ShowListPage(*host, *reg->session);
        QVERIFY(page);
        TfrmMessage::ClearShownMessages();
    }
    void cleanup() {
        page.reset();
        host.reset();
    }

    void columnsCaptionsCountAndColours() {
        QVERIFY(fixture::Load(*page));
        const PatientsModel* model = page->PatientsGridModel();
        const QStringList captions{"№",   "СНИЛС", "Фамилия", "Имя",  "Отчество",
                                   "Д/р", "Пол",   "МКБ10",   "Взят", "Снят"};
        const int widths[] = {50, 125, 145, 135, 155, 90, 25, 50, 90};
        QCOMPARE(model->columnCount(), 10);
        for (int column = 0; column < 10; ++column) {
            QCOMPARE(model->headerData(column, Qt::Horizontal).toString(), captions[column]);
        }
        for (int column = 0; column < 9; ++column) {
            QCOMPARE(page->dgPatients()->columnWidth(column), widths[column]);
            QVERIFY(!page->dgPatients()->isColumnHidden(column));
        }
        QVERIFY(page->dgPatients()->isColumnHidden(9));

        QCOMPARE(ShownIds(*page), (std::vector<int>{1, 2, 3, 4, 12}));
        QCOMPARE(page->lblCountInfo()->text(), QString("Кол-во записей: 5"));
        QCOMPARE(model->index(0, 1).data().toString(), QString("112-233-445 95"));
        QCOMPARE(model->index(0, 5).data().toString(), QString("12.05.1980"));
        QCOMPARE(model->index(0, 7).data().toString(), QString("F10.2"));
        QVERIFY(page->btnEdit()->isEnabled());
        QVERIFY(page->btnDel()->isEnabled());

        // Row 2 (id 2) is removed from the register, row 3 is not.
        const QColor pink(250, 150, 150), rose(150, 100, 100), silver(192, 192, 192);
        page->SelectRow(1);
        QCOMPARE(page->CurrentRow(), 1);
        QCOMPARE(model->RowFill(0), std::optional<QColor>(silver));
        QCOMPARE(model->RowFill(1), std::optional<QColor>(pink));
        QCOMPARE(model->RowFill(2), std::nullopt);
        page->SelectRow(2);
        QCOMPARE(model->RowFill(1), std::optional<QColor>(rose));
        QCOMPARE(model->RowFill(0), std::nullopt);

        // What is painted: the row colours, never the grid's own highlight.
        auto pixel = [&](int row) {
            const QRect cell = page->dgPatients()->visualRect(model->index(row, 0));
            const QImage shot = page->dgPatients()->viewport()->grab().toImage();
            return QColor(shot.pixel(cell.right() - 3, cell.center().y()));
        };
        QCOMPARE(pixel(1), rose);
        QCOMPARE(pixel(3), pink);
        page->SelectRow(3);
        QCOMPARE(pixel(2), silver);
        QCOMPARE(pixel(1), pink);
        QCOMPARE(pixel(0), page->dgPatients()->palette().color(QPalette::Base));
    }

    // A record number of six digits shows in full; the other columns keep their widths.
    void recordNumbersShowInFull() {
        reg->server->ExecSql(
            fixture::InsertPatient({318042, "", "ЮДИН", "ЮРИЙ", "", fixture::kMO, ""}));
        QVERIFY(fixture::Load(*page));
        QTableView* grid = page->dgPatients();
        const QModelIndex last = page->PatientsGridModel()->index(5, 0);
        QCOMPARE(last.data().toString(), QString("318042"));
        QVERIFY(QFontMetrics(grid->font()).horizontalAdvance(last.data().toString()) <=
                TextRoom(*grid, last));
        const int widths[] = {125, 145, 135, 155, 90, 25, 50, 90};
        for (int column = 1; column < 9; ++column) {
            QCOMPARE(grid->columnWidth(column), widths[column - 1]);
        }
        reg->server->ExecSql("DELETE FROM Patients WHERE ID = 318042");
    }

    // The column fits the organisation's largest record number (seven digits) from the first
    // screen of rows on, though that number lies past it; a larger number of another
    // organisation's patient leaves the column as it is.
    void largestRecordNumberFitsFromTheFirstScreen() {
        const auto removeAdded =
            qScopeGuard([&] { reg->server->ExecSql("DELETE FROM Patients WHERE ID >= 1000"); });
        reg->server->ExecSql(
            "WITH RECURSIVE n(i) AS (SELECT 1000 UNION ALL SELECT i + 1 FROM n WHERE i < 1259) "
            "INSERT INTO Patients (ID, SS, Fam, Im, Ot, Sex, Dr, MO, DS, Uchet_vzat, Uchet_snat) "
            "SELECT i, '', 'ФОМИН', 'ИВАН', '', 'М', '1980-05-12', 7, 1, '2020-01-10', '' FROM n");
        reg->server->ExecSql(
            fixture::InsertPatient({2885123, "", "ЯКОВЛЕВА", "ЕЛЕНА", "", fixture::kMO, ""}));
        reg->server->ExecSql(
            fixture::InsertPatient({28851234, "", "ЧУЖОВА", "ЕЛЕНА", "", fixture::kOtherMO, ""}));
        QTableView* grid = page->dgPatients();
        std::vector<std::pair<int, int>> resizes;  // rows shown, new width of the column
        connect(grid->horizontalHeader(), &QHeaderView::sectionResized, this,
                [&](int section, int, int width) {
                    if (section == 0)
                        resizes.emplace_back(page->PatientsGridModel()->rowCount(), width);
                });
        QVERIFY(fixture::Load(*page));

        QVERIFY(!resizes.empty());
        QCOMPARE(resizes.front().first, data::kFirstScreenRows);
        QCOMPARE(resizes.back().second, resizes.front().second);
        const QModelIndex largest =
            page->PatientsGridModel()->index(page->PatientsGridModel()->rowCount() - 1, 0);
        QCOMPARE(largest.data().toString(), QString("2885123"));
        const QFontMetrics metrics(grid->font());
        QVERIFY(metrics.horizontalAdvance(largest.data().toString()) <= TextRoom(*grid, largest));
        QVERIFY(metrics.horizontalAdvance(QString("28851234")) > TextRoom(*grid, largest));
    }

    // Every caption is read in full within its column. Sorting a column puts its triangle in
    // the section's top right corner, where no caption draws, and leaves the caption as it was.
    void captionsFitTheirColumns() {
        QVERIFY(fixture::Load(*page));
        QHeaderView* header = page->dgPatients()->horizontalHeader();
        const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
        for (int column = 0; column < 9; ++column) {
            const QString caption = PatientsModel::Caption(column);
            const QFont font =
                header->model()->headerData(column, Qt::Horizontal, Qt::FontRole).value<QFont>();
            QVERIFY(QFontInfo(font).pixelSize() >= 10);
            QVERIFY2(QFontMetrics(font).size(0, caption).width() <=
                         header->sectionSize(column) - 2 * margin,
                     qPrintable(caption));

            const QRect section(header->sectionViewportPosition(column), 0,
                                header->sectionSize(column), header->height());
            // The triangle's place, with a pixel around it for its smoothed edges.
            const QRect mark = PatientsHeader::SortMarkRect(section).adjusted(-1, -1, 1, 1);
            const QImage unsorted = header->viewport()->grab().toImage();
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, section.center());
            QCOMPARE(header->sortIndicatorSection(), column);
            const QImage sorted = header->viewport()->grab().toImage();
            int inMark = 0;
            for (int y = section.top(); y <= section.bottom(); ++y) {
                for (int x = section.left(); x <= section.right(); ++x) {
                    if (sorted.pixel(x, y) == unsorted.pixel(x, y)) continue;
                    QVERIFY2(mark.contains(x, y), qPrintable(caption));
                    ++inMark;
                }
            }
            QVERIFY2(inMark > 0, qPrintable(caption));  // the triangle shows
            // No dark caption ink lies under the triangle (the header's face is light).
            for (int y = mark.top(); y <= mark.bottom(); ++y)
                for (int x = mark.left(); x <= mark.right(); ++x)
                    QVERIFY2(unsorted.pixelColor(x, y).lightness() > 180, qPrintable(caption));
        }
    }

    void emptyListShowsOneBlankRow() {
        const auto empty = reg->SignIn("ПУСТО");
        QVERIFY(empty);
        page = fixture::ShowListPage(*host, *empty);
        QVERIFY(fixture::Load(*page));
        QCOMPARE(page->PatientsGridModel()->rowCount(), 1);
        QCOMPARE(page->PatientsGridModel()->index(0, 2).data().toString(), QString());
        QCOMPARE(page->lblCountInfo()->text(), QString("Кол-во записей: 0"));
        ExpectAddOnDoubleClick();
        page.reset();
    }

    void reloadKeepsOrClampsTheSelection() {
        QVERIFY(fixture::Load(*page));
        page->SelectRow(3);
        QVERIFY(fixture::Load(*page));
        QCOMPARE(page->CurrentRow(), 3);

        // After a save the list selects the patient stored, wherever the order puts it.
        page->SelectAfterLoad(*data::PatientIdAt(*page->PatientsTable(), 5));
        QVERIFY(fixture::Load(*page));
        QCOMPARE(page->CurrentRow(), 5);

        // 60 patients, row 57 selected, then only 40 come back.
        for (int id = 100; id < 155; ++id) {
            reg->server->ExecSql(fixture::InsertPatient({id, "", "ЯКОВЛЕВ", "", "", 7, ""}));
        }
        QVERIFY(fixture::Load(*page));
        QCOMPARE(page->PatientsGridModel()->PatientCount(), 60);
        page->SelectRow(57);
        reg->server->ExecSql("DELETE FROM Patients WHERE ID >= 135");
        QVERIFY(fixture::Load(*page));
        reg->server->ExecSql("DELETE FROM Patients WHERE ID >= 100");
        QCOMPARE(page->PatientsGridModel()->PatientCount(), 40);
        QCOMPARE(page->CurrentRow(), 40);
        QCOMPARE(page->lblCountInfo()->text(), QString("Кол-во записей: 40"));
    }

    // The server refuses the list's statement (its diagnoses table is gone for a moment).
    void failedLoadKeepsTheRowsAndShowsTheError() {
        QVERIFY(fixture::Load(*page));
        page->SelectRow(2);
        reg->server->ExecSql("ALTER TABLE Diagnose RENAME TO DiagnoseAway");
        TfrmMessage::PresetAnswers({2});
        const bool loaded = fixture::Load(*page);
        reg->server->ExecSql("ALTER TABLE DiagnoseAway RENAME TO Diagnose");

        QVERIFY(!loaded);
        const auto shown = TfrmMessage::ShownMessages();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].type, msgtError);
        QCOMPARE(shown[0].title, QString("Ошибка!"));
        QVERIFY(!shown[0].text.isEmpty());
        QVERIFY(!page->PatientsTable());
        QCOMPARE(ShownIds(*page), (std::vector<int>{1, 2, 3, 4, 12}));
        QCOMPARE(page->lblCountInfo()->text(), QString("Кол-во записей: 5"));
        ExpectAddOnDoubleClick();
    }

    void headerClicksAndArrowsSortTheLoadedRows() {
        QVERIFY(fixture::Load(*page));
        page->SelectRow(5);  // id 12
        QHeaderView* header = page->dgPatients()->horizontalHeader();
        auto clickHeader = [&](int column) {
            const QPoint at(header->sectionViewportPosition(column) + 10, header->height() / 2);
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
        };

        clickHeader(2);  // surname ascending, on the client
        QCOMPARE(ShownIds(*page), (std::vector<int>{1, 3, 4, 2, 12}));
        QCOMPARE(header->sortIndicatorSection(), 2);
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
        QCOMPARE(ShownIdAt(*page, page->CurrentRow()), 12);  // the selection follows
        for (int row = 1; row <= 5; ++row) {                 // grid row n is still table row n
            QCOMPARE(QString::fromStdString(page->PatientsTable()->Get(row, 0)).toInt(),
                     ShownIdAt(*page, row));
        }

        clickHeader(2);  // again: reversed
        QCOMPARE(ShownIds(*page), (std::vector<int>{12, 2, 4, 3, 1}));
        QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);

        QTest::keyClick(page->dgPatients(), Qt::Key_Right);  // first name, same direction
        QCOMPARE(header->sortIndicatorSection(), 3);
        QCOMPARE(ShownIds(*page), (std::vector<int>{1, 3, 12, 4, 2}));
        QTest::keyClick(page->dgPatients(), Qt::Key_Left);
        QTest::keyClick(page->dgPatients(), Qt::Key_Left);
        QTest::keyClick(page->dgPatients(), Qt::Key_Left);
        QCOMPARE(header->sortIndicatorSection(), 0);
        QCOMPARE(ShownIds(*page), (std::vector<int>{12, 4, 3, 2, 1}));
        QTest::keyClick(page->dgPatients(), Qt::Key_Left);  // wraps past the hidden column
        QCOMPARE(header->sortIndicatorSection(), 8);
        QCOMPARE(page->Order(), data::ListOrder{});  // the server order is untouched
    }

    void sortPopupOrdersAndPictures() {
        QVERIFY(fixture::Load(*page));
        TfrmMenuSort* popup = page->frmMenuSort();
        QAbstractButton* byNumber = popup->btnOrderByNumber();
        QAbstractButton* byName = popup->btnOrderByFIO();
        struct Step {
            QAbstractButton* clicked;
            std::vector<int> ids;
            const char* numberPicture;
            const char* namePicture;
        };
        const Step steps[] = {
            {byName, {12, 2, 4, 3, 1}, "sort_none", "sort_down"},
            {byName, {1, 3, 4, 2, 12}, "sort_none", "sort_up"},
            {byNumber, {12, 4, 3, 2, 1}, "sort_down", "sort_none"},
            {byNumber, {1, 2, 3, 4, 12}, "sort_up", "sort_none"},
        };
        for (const Step& step : steps) {
            QSignalSpy loaded(page.get(), &PatientListPage::listLoaded);
            step.clicked->click();
            QVERIFY(loaded.wait());
            QCOMPARE(ShownIds(*page), step.ids);
            QVERIFY(step.clicked->isChecked());
            QCOMPARE(ItemPicture(byNumber), Picture(step.numberPicture));
            QCOMPARE(ItemPicture(byName), Picture(step.namePicture));
        }
    }

    void sortPopupOpensUnderTheButtonAndClosesOnLeave() {
        page->move(100, 50);
        QVERIFY(fixture::Load(*page));
        TfrmMenuSort* popup = page->frmMenuSort();
        QVERIFY(popup->IsHidden());
        const int top = page->geometry().top();

        page->btnSort()->click();
        QVERIFY(page->btnSort()->isChecked());
        QTRY_COMPARE(popup->Alpha(), 255);
        QTRY_COMPARE(popup->y(), top + 113);
        const int buttonCentre = page->btnSort()->mapToGlobal(page->btnSort()->rect().center()).x();
        QVERIFY(qAbs(popup->geometry().center().x() - buttonCentre) <= 1);

        // Leaving the button panel upwards onto the pointer picture keeps it open.
        QWidget* panel = popup->findChild<QWidget*>("pnlHolder");
        QCursor::setPos(popup->mapToGlobal(QPoint(popup->width() / 2, 3)));
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(panel, &leave);
        QCOMPARE(popup->Alpha(), 255);

        QCursor::setPos(popup->mapToGlobal(QPoint(popup->width() / 2, popup->height() + 20)));
        QCoreApplication::sendEvent(panel, &leave);
        QVERIFY(!page->btnSort()->isChecked());
        QTRY_VERIFY(popup->IsHidden());
        QTRY_COMPARE(popup->y(), top + 100);
        QTRY_VERIFY(!popup->isVisible());

        // The menu button latches only when the window says so.
        QSignalSpy menu(page.get(), &PatientListPage::menuClicked);
        page->btnMenu()->click();
        QCOMPARE(menu.count(), 1);
        QVERIFY(!page->btnMenu()->isChecked());
        SetButtonDown(page->btnMenu(), true);
        page->btnMenu()->click();
        QVERIFY(page->btnMenu()->isChecked());
    }

    // The popup closes as soon as the clerk does anything else: a click on the grid, a key,
    // another button, or the page giving way to another.
    void sortPopupClosesWhenAnythingElseIsChosen_data() {
        QTest::addColumn<QString>("action");
        QTest::newRow("click on the grid") << "click";
        QTest::newRow("key on the grid") << "key";
        QTest::newRow("menu button") << "menu";
        QTest::newRow("page hidden") << "hide";
    }

    void sortPopupClosesWhenAnythingElseIsChosen() {
        QFETCH(QString, action);
        QVERIFY(fixture::Load(*page));
        TfrmMenuSort* popup = page->frmMenuSort();
        QTest::mouseClick(page->btnSort(), Qt::LeftButton);
        QTRY_COMPARE(popup->Alpha(), 255);
        QTableView* grid = page->dgPatients();
        if (action == "click") {
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                              grid->visualRect(grid->model()->index(0, 2)).center());
        } else if (action == "key") {
            QTest::keyClick(grid, Qt::Key_Down);
        } else if (action == "menu") {
            QTest::mouseClick(page->btnMenu(), Qt::LeftButton);
        } else {
            page->hide();
        }
        QVERIFY(!page->btnSort()->isChecked());
        QTRY_VERIFY(!popup->isVisible());
    }

    // The popup's shape is cut out by its key colour, not drawn see-through: without a
    // compositor a translucent window would come out as a black box.
    void sortPopupIsCutOutByItsKeyColour() {
        QVERIFY(fixture::Load(*page));
        TfrmMenuSort* popup = page->frmMenuSort();
        page->btnSort()->click();
        QTRY_COMPARE(popup->Alpha(), 255);
        QVERIFY(!popup->testAttribute(Qt::WA_TranslucentBackground));
        const QRegion shape = popup->mask();
        const QWidget* panel = popup->findChild<QWidget*>("pnlHolder");
        QVERIFY(shape.contains(panel->geometry()));
        const QPoint pointerTip(popup->width() / 2, 4 + 8);
        QVERIFY(shape.contains(pointerTip));
        for (const QPoint beside : {QPoint(1, 1), QPoint(popup->width() - 2, 8)}) {
            QVERIFY(!shape.contains(beside));
            QCOMPARE(QColor(popup->grab().toImage().pixel(beside)), TfrmMenuSort::kKeyColor);
        }
        page->btnSort()->click();
        QTRY_VERIFY(!popup->isVisible());
    }

    // The window does not wait for the list: the load returns at once, and of two loads asked
    // in a row only the newer one is shown, once.
    void theNewestLoadWinsAndTheWindowDoesNotWait() {
        QVERIFY(fixture::Load(*page));
        QSignalSpy loaded(page.get(), &PatientListPage::listLoaded);
        page->frmMenuSort()->btnOrderByNumber()->click();  // record number descending
        QVERIFY(page->LoadPending());
        QCOMPARE(ShownIds(*page), (std::vector<int>{1, 2, 3, 4, 12}));
        page->frmMenuSort()->btnOrderByFIO()->click();  // name ascending
        QTRY_VERIFY(!page->LoadPending());
        QTest::qWait(50);
        QCOMPARE(loaded.count(), 1);
        QCOMPARE(ShownIds(*page), (std::vector<int>{1, 3, 4, 2, 12}));
        page->frmMenuSort()->btnOrderByNumber()->click();
        QTRY_VERIFY(!page->LoadPending());
    }

    // An organisation of 300 patients: the first screen paints with the whole list's count,
    // then the whole list; a search typed before either came lands on the patient it finds,
    // past the first screen.
    void firstScreenFirstThenTheWholeList() {
        const int64_t mo = reg->server->AddMO("БОЛЬШАЯ", "БОЛЬШ");
        reg->server->AddUser("БОЛЬШ", fixture::kPassword, "User");
        reg->server->ExecSql(
            "WITH RECURSIVE n(i) AS (SELECT 1000 UNION ALL SELECT i + 1 FROM n WHERE i < 1299) "
            "INSERT INTO Patients (ID, SS, Fam, Im, Ot, Sex, Dr, MO, DS, Uchet_vzat, Uchet_snat) "
            "SELECT i, '', 'АБВГ' || i, 'ИМЯ', 'ОТЧЕСТВО', 'М', '1980-05-12', " +
            std::to_string(mo) + ", 1, '2020-01-10', '' FROM n");
        reg->server->ExecSql("UPDATE Patients SET Fam = 'ЯКОВЛЕВ' WHERE ID = 1290");
        const auto session = reg->SignIn("БОЛЬШ");
        QVERIFY(session);
        TestHost bigHost;
        const auto big = fixture::ShowListPage(bigHost, *session);
        QVERIFY(big);
        std::vector<std::pair<int, QString>> shown;  // rows and count at each repaint
        connect(big->PatientsGridModel(), &QAbstractItemModel::modelReset, big.get(), [&] {
            shown.emplace_back(big->PatientsGridModel()->PatientCount(),
                               big->lblCountInfo()->text());
        });
        QSignalSpy loaded(big.get(), &PatientListPage::listLoaded);
        big->LoadPatientList();
        big->SearchPatient(QStringLiteral("ЯКОВЛЕВ"));
        QVERIFY(loaded.wait(10000));
        QTRY_VERIFY(!big->SearchPending());
        const QString count = QStringLiteral("Кол-во записей: 300");
        QCOMPARE(shown, (std::vector<std::pair<int, QString>>{{250, count}, {300, count}}));
        QCOMPARE(big->CurrentPatientId(), std::optional<int64_t>(1290));
        QCOMPARE(big->CurrentRow(), 291);
    }

    void rightClickShowsTheCellText() {
        QVERIFY(fixture::Load(*page));
        QTableView* grid = page->dgPatients();
        const QRect cell = grid->visualRect(page->PatientsGridModel()->index(2, 4));
        QTest::mouseClick(grid->viewport(), Qt::RightButton, {}, cell.center());
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), QString("ПЕТРОВНА"));
    }
};

QTEST_MAIN(TestPatientList)
#include "test_patient_list.moc"
