#pragma once
// What the pages of the main window ask of the window frame that hosts them.
#include <QString>

class TYoutubeProgress;

enum TManipulateType {
    mantMO,
    mantAdd,
    mantEdit,
    mantDelete,
    mantSetting,
    mantAbout,
    mantStats,
    mantHelp
};

class MainHost {
public:
    virtual ~MainHost() = default;

    virtual TManipulateType ManType() const = 0;
    virtual void SetManType(TManipulateType type) = 0;
    virtual void ShowOperationTabs() = 0;
    virtual void BeginOperation(const QString& title, bool withSave) = 0;
    virtual void CancelClick() = 0;
    virtual void HideMenu() = 0;
    virtual bool MenuFullyHidden() const = 0;
    virtual TYoutubeProgress* Progress() = 0;

    // The patient list (list page): the grid's current row (row n of PatientsTable, 0 when
    // the list is empty), reloading it, and giving it the focus.
    virtual int CurrentPatientRow() const = 0;
    virtual void LoadPatientList() = 0;
    virtual void FocusPatientGrid() = 0;
};
