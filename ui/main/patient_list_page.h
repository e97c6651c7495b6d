#pragma once
// The list page of the main window: the organisation's patients in a grid with the button
// strip, the sort popup and the type-to-search panel. The window frame hosts it (MainHost);
// what belongs to other pages (the card, the menu) leaves through signals. The list and the
// searches are read by the session's list worker; a result that a newer request has overtaken is
// dropped.
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>

#include "data/patient_queries.h"
#include "data/register_session.h"
#include "ui/main/main_host.h"

class QAbstractButton;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QTableView;
class OrganisationChoice;
class PatientsModel;
class TfrmMenuSort;

namespace Ui {
class PatientListPage;
}

class PatientListPage : public QWidget {
    Q_OBJECT
public:
    PatientListPage(MainHost& host, data::RegisterSession& session, QWidget* parent = nullptr);
    ~PatientListPage() override;

    QTableView* dgPatients() const;
    QAbstractButton* btnAdd() const;
    QAbstractButton* btnEdit() const;
    QAbstractButton* btnDel() const;
    QAbstractButton* btnSort() const;
    QAbstractButton* btnMenu() const;  // Tag 4
    QWidget* pnlSearch() const;
    QLineEdit* edtSearch() const;
    QListWidget* lstMatches() const { return matches_; }
    // The count, which the window shows level with its page control's tab row (for example
    // as the page control's bottom-right corner widget).
    QLabel* lblCountInfo() const;
    TfrmMenuSort* frmMenuSort() const { return menuSort_; }
    // A regional account's choice of organisation, which the window shows beside its tabs.
    OrganisationChoice* cbbOrganisation() const { return organisationChoice_; }
    PatientsModel* PatientsGridModel() const { return model_; }

    data::ListOrder Order() const { return fOrder; }
    // The table of the last load (PatientsTable); none before the first load and
    // after a failed one, while the grid keeps showing the rows it had.
    const std::shared_ptr<orm::TSQLTable>& PatientsTable() const { return patientsTable_; }
    // The grid's selected row: row n of PatientsTable; 0 when the list has no patients.
    int CurrentRow() const;
    // The id of the patient in the selected row; nothing when the list has none. While the
    // search box shows a match that the loaded rows lack (the whole list still on its way),
    // no row is selected and this is that match, so that Enter opens the right card.
    std::optional<int64_t> CurrentPatientId() const;
    // A load or a search is under way.
    bool LoadPending() const { return loadPending_ > 0; }
    bool SearchPending() const { return searchPending_ > 0; }

    // Positions of the search panel's top edge; anywhere but the hidden one counts as shown.
    int SearchHiddenTop() const;
    int SearchShownTop() const;
    bool SearchShown() const;

public slots:
    // Reloads the list from the server, its first screen first; listLoaded tells the outcome
    // once the whole list is shown (the error shown when no table came).
    void LoadPatientList();
    // Edit and Delete are enabled when the loaded list has at least one patient.
    void UpdateRecordButtons();
    // Edits the selected patient, or starts a new card when the list is empty.
    void dgPatientsDblClick();
    // Selects grid row `row` (row n of PatientsTable) and scrolls to it.
    void SelectRow(int row);
    // The next list shown selects this patient (one just stored) wherever the order puts it.
    void SelectAfterLoad(int64_t id);

    void btnSortClick();
    // The sort popup stays only while the clerk chooses an order: anything else she does
    // closes it (another button, a click or a key on the grid, another page).
    void HideSortMenu();
    void btnOrderByNumber();
    void btnOrderByFIO();
    void MenuSortClick(QAbstractButton* btn);

    void ToggleSearch(const QString& text);
    void SearchPatient(const QString& text);

signals:
    // A load has ended: the new rows shown, or the error reported.
    void listLoaded(bool loaded);
    void addRequested();
    void editRequested();
    void deleteRequested();
    void menuClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void SlideSortMenu(bool opening);
    void SetUpGrid();
    void SetUpSearch();
    void SetUpOrganisationChoice();
    void ShowOrganisation(int organisation);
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
    void ShowMatches(std::shared_ptr<orm::TSQLTable> found);
    void HighlightMatch(int index);  // 0-based; out of range changes nothing
    // Selects the patient's row, or, when the loaded rows lack it, none, until the whole list
    // shows it.
    void ChoosePatient(int64_t id);
    static bool IsMatchKey(const QKeyEvent& event);  // Up or Down
    static bool ChangesNoSearch(const QKeyEvent& event);
    void ShowCellText(const QPoint& viewportPos);
    void PlaceSearchPanel();
    // The whole list, then listLoaded.
    void ShowList(std::shared_ptr<orm::TSQLTable> table);
    // Rows of a list of `count` rows in all, whose largest record number is `largestId` (0
    // when the rows themselves hold it).
    void ShowRows(std::shared_ptr<orm::TSQLTable> table, int64_t count, int64_t largestId);
    void ReportFailedLoad(const orm::Failure& failure);
    // The row of the patient in the shown list; nothing when it is not there.
    std::optional<int> RowOfPatient(int64_t id) const;
    void ShowAboveTheSearchPanel(const QModelIndex& index);

    MainHost& host_;
    data::RegisterSession& session_;
    std::unique_ptr<Ui::PatientListPage> ui_;
    PatientsModel* model_;
    TfrmMenuSort* menuSort_;
    OrganisationChoice* organisationChoice_ = nullptr;
    data::ListOrder fOrder;
    std::shared_ptr<orm::TSQLTable> patientsTable_;
    uint64_t lastLoad_ = 0, lastSearch_ = 0;  // the newest request of each kind
    int loadPending_ = 0, searchPending_ = 0;
    bool openAfterSearch_ = false;  // Enter came while a search was under way
    std::optional<int64_t> selectAfterLoad_;
    std::optional<int64_t> pendingMatch_;    // the highlighted match the loaded rows lack
    QListWidget* matches_ = nullptr;         // the newest search's matches
    std::shared_ptr<orm::TSQLTable> found_;  // what they list
    int64_t largestRecordNumber_ = 0;        // of the list whose first rows are shown
};
