#pragma once
// What the pages of the main window ask of the window frame that hosts them.
#include <QRect>
#include <QString>
#include <cstdint>
#include <optional>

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

    // The patient list (list page): the id of the patient in the grid's selected row (nothing
    // when the list has none), reloading it, and giving it the focus.
    virtual std::optional<int64_t> CurrentPatientId() const = 0;
    virtual void LoadPatientList() = 0;
    virtual void FocusPatientGrid() = 0;
    // Where the selected row is on the screen, for a question about it to stay clear of;
    // nothing when no row is shown.
    virtual std::optional<QRect> CurrentPatientRowArea() const { return std::nullopt; }
};
