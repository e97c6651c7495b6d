/*
 * A combo box that stays hidden until Offer finds an organisation other than the own one among
 * those the session reads. It then lists an "all" entry and each organisation, with ids as item
 * data, preselects the own one and shows itself. Every choice the user makes emits the chosen id.
 */
#include "ui/main/organisation_choice.h"

#include <algorithm>

OrganisationChoice::OrganisationChoice(int own, QWidget* parent) : QComboBox(parent), own_(own) {
    setObjectName(QStringLiteral("cbbOrganisation"));
    setToolTip(QStringLiteral("Пациенты какой организации показаны в списке и в поиске"));
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    hide();
    // activated fires on a user's choice only, not on the setCurrentIndex in Offer.
    connect(this, &QComboBox::activated, this, [this] { emit organisationChosen(Chosen()); });
}

void OrganisationChoice::Offer(const QList<data::Organisation>& readable) {
    const bool others = std::any_of(readable.begin(), readable.end(),
                                    [this](const data::Organisation& o) { return o.id != own_; });
    // A list of only the own organisation, or an empty one, leaves the box hidden and its items
    // untouched.
    if (!others) return;
    clear();
    addItem(QStringLiteral("Все организации"), data::kAllOrganisations);
    for (const data::Organisation& organisation : readable)
        addItem(organisation.name, organisation.id);
    // When the own id is not among the items, findData gives -1 and the "all" entry at index 0 is
    // chosen.
    setCurrentIndex(std::max(0, findData(own_)));
    show();
}

// An empty box, never offered anything, answers with the own organisation.
int OrganisationChoice::Chosen() const { return currentIndex() < 0 ? own_ : currentData().toInt(); }
