#pragma once
// A regional account's choice of the organisation whose patients the list and the search
// show: every organisation, or one. An organisation's own user reads only its own patients and
// never sees the choice. Patients of other organisations are only read: the card opens them
// read-only, and the server refuses their writes.
#include <QComboBox>
#include <QList>

#include "data/patient_store.h"

class OrganisationChoice : public QComboBox {
    Q_OBJECT
public:
    // The own organisation is chosen until the clerk chooses another.
    OrganisationChoice(int own, QWidget* parent = nullptr);

    // Offers every organisation of `readable` and all of them together, and shows itself,
    // when the session reads more than the own one.
    void Offer(const QList<data::Organisation>& readable);
    // The organisation chosen, or data::kAllOrganisations.
    int Chosen() const;

signals:
    void organisationChosen(int organisation);

private:
    int own_;
};
