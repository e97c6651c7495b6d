#pragma once
// A window frame stand-in for benchmarks that show the list page alone: it asks nothing.
#include "ui/main/main_host.h"

namespace bench {

class BenchHost : public MainHost {
public:
    TManipulateType ManType() const override { return mantMO; }
    void SetManType(TManipulateType) override {}
    void ShowOperationTabs() override {}
    void BeginOperation(const QString&, bool) override {}
    void CancelClick() override {}
    void HideMenu() override {}
    bool MenuFullyHidden() const override { return true; }
    TYoutubeProgress* Progress() override { return nullptr; }
    std::optional<int64_t> CurrentPatientId() const override { return std::nullopt; }
    void LoadPatientList() override {}
    void FocusPatientGrid() override {}
};

}  // namespace bench
