#pragma once
// A window frame for page tests: records what a page asks of it, in order, and lends a
// progress strip of its own.
#include <QStringList>

#include "ui/dialogs/youtube_progress.h"
#include "ui/main/main_host.h"

class RecordingHost : public MainHost {
public:
    QStringList calls;
    TManipulateType manType = mantMO;
    TYoutubeProgress bar;

    TManipulateType ManType() const override { return manType; }
    void SetManType(TManipulateType type) override {
        manType = type;
        calls << QStringLiteral("SetManType %1").arg(int(type));
    }
    void ShowOperationTabs() override { calls << QStringLiteral("ShowOperationTabs"); }
    void BeginOperation(const QString& title, bool withSave) override {
        calls << QStringLiteral("BeginOperation %1 %2").arg(title).arg(withSave);
    }
    void CancelClick() override { calls << QStringLiteral("CancelClick"); }
    void HideMenu() override { calls << QStringLiteral("HideMenu"); }
    bool MenuFullyHidden() const override { return true; }
    TYoutubeProgress* Progress() override { return &bar; }
    std::optional<int64_t> CurrentPatientId() const override { return std::nullopt; }
    void LoadPatientList() override {}
    void FocusPatientGrid() override {}
};
