// The patient grid's model under Qt's model tester: an empty list's blank row, a loaded
// table, the client-side sort keeping persistent indexes on their patients, the selected
// row's colour, and a reload.
#include <QAbstractItemModelTester>
#include <QtTest>
#include <memory>

#include "ui/main/patients_model.h"

namespace {

// Ids 3, 1, 2; patient 1 is removed from the register.
std::shared_ptr<orm::TSQLTable> Patients() {
    std::vector<std::string> cells;
    for (const auto& [id, fam, removed] :
         {std::tuple{"3", "ВАСИН", ""}, {"1", "АБРАМОВ", "2021-02-03"}, {"2", "БЕЛОВ", ""}}) {
        for (const char* cell : {id, "", fam, "", "", "1980-05-12", "М", "F10.2", "", removed})
            cells.emplace_back(cell);
    }
    return std::make_shared<orm::TSQLTable>(
        std::vector<std::string>{"id", "ss", "fam", "im", "ot", "dr", "sex", "code", "uchet_vzat",
                                 "Date(uchet_snat)"},
        std::move(cells));
}

}  // namespace

class TestPatientsModel : public QObject {
    Q_OBJECT
private slots:
    void passesTheModelTester() {
        PatientsModel model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), 1);  // the blank row under the header
        QCOMPARE(model.data(model.index(0, 2)), QVariant());

        model.SetTable(Patients());
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.index(1, 5).data().toString(), QString("12.05.1980"));
        model.SetSelectedRow(1);
        QCOMPARE(model.RowFill(1), std::optional<QColor>(QColor(150, 100, 100)));

        const QPersistentModelIndex held(model.index(1, 2));  // АБРАМОВ
        model.sort(0, Qt::AscendingOrder);
        QCOMPARE(model.index(0, 0).data().toString(), QString("1"));
        QCOMPARE(held.row(), 0);
        QCOMPARE(model.SelectedRow(), 0);
        model.sort(2, Qt::DescendingOrder);
        QCOMPARE(model.index(0, 2).data().toString(), QString("ВАСИН"));
        QCOMPARE(held.data().toString(), QString("АБРАМОВ"));

        model.SetTable(nullptr);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.SelectedRow(), -1);
    }
};

QTEST_MAIN(TestPatientsModel)
#include "test_patients_model.moc"
