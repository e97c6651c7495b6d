#pragma once
// The list page of the main window: the organisation's patients in a grid with the button
// strip, the sort popup and the type-to-search panel. The window frame hosts it (MainHost);
// what belongs to other pages (the card, the menu) leaves through signals.
#include <QWidget>
#include <memory>

#include "ui/main/main_host.h"
#include "ui/main/patient_list.h"

class QAbstractButton;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QTableView;
class PatientsModel;
class TfrmMenuSort;

namespace Ui {
class PatientListPage;
}

class PatientListPage : public QWidget {
    Q_OBJECT
public:
    explicit PatientListPage(MainHost& host, QWidget* parent = nullptr);
    ~PatientListPage() override;

    QTableView* dgPatients() const;
    QAbstractButton* btnAdd() const;
    QAbstractButton* btnEdit() const;
    QAbstractButton* btnDel() const;
    QAbstractButton* btnSort() const;
    QAbstractButton* btnMenu() const;  // Tag 4
    QWidget* pnlSearch() const;
    QLineEdit* edtSearch() const;
    // The count, which the window shows level with its page control's tab row (for example
    // as the page control's bottom-right corner widget).
    QLabel* lblCountInfo() const;
    TfrmMenuSort* frmMenuSort() const { return fMenuSort; }
    PatientsModel* PatientsGridModel() const { return fModel; }

    patientlist::ListOrder Order() const { return fOrder; }
    // The grid's selected row: row n of PatientsTable; 0 when the list has no patients.
    int CurrentRow() const;

    // Positions of the search panel's top edge; anywhere but the hidden one counts as shown.
    int SearchHiddenTop() const;
    int SearchShownTop() const;
    bool SearchShown() const;

public slots:
    // Reloads the list from the server; false (after showing the error) when no table came.
    bool LoadPatientList();
    // Edit and Delete are enabled when the loaded list has at least one patient.
    void UpdateRecordButtons();
    // Edits the selected patient, or starts a new card when the list is empty.
    void dgPatientsDblClick();
    // Selects grid row `row` (row n of PatientsTable) and scrolls to it.
    void SelectRow(int row);

    void btnSortClick();
    void btnOrderByNumber();
    void btnOrderByFIO();
    void MenuSortClick(QAbstractButton* btn);

    void ToggleSearch(const QString& text);
    void SearchPatient(const QString& text);

signals:
    void addRequested();
    void editRequested();
    void deleteRequested();
    void menuClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void SetUpGrid();
    void SetUpSearch();
    void ApplyColumnWidths();
    int NumberColumnWidth() const;
    void HeaderClicked(int column);
    void MoveSortColumn(int step);
    bool dgPatientsKeyPress(QKeyEvent* event);
    bool edtSearchKeyPress(QKeyEvent* event);
    void edtSearchKeyUp();
    void edtSearchEnter();
    void edtSearchExit();
    void HideSearch();
    void ShowCellText(const QPoint& viewportPos);
    void PlaceSearchPanel();

    MainHost& host;
    std::unique_ptr<Ui::PatientListPage> ui;
    PatientsModel* fModel;
    TfrmMenuSort* fMenuSort;
    patientlist::ListOrder fOrder;
};
