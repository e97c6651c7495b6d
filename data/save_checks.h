#pragma once
// What a clerk is asked before a card is saved: other patients of her view who may be this
// person (the duplicate lookup), and other organisations that keep this SNILS on their
// register. Both only advise: she saves anyway when she says so.
#include <QList>
#include <QString>
#include <cstdint>

#include "data/duplicates.h"
#include "data/snils_elsewhere.h"
#include "orm/rest_client.h"

namespace data {

struct SaveChecks {
    Duplicates duplicates;  // none found when the lookup failed
    QList<Registration> elsewhere;
    QString elsewhereFailure;  // why other organisations could not be asked; empty otherwise
};

// Runs the duplicate lookup, and the check of other organisations when `checkElsewhere` (a
// new card, or a changed SNILS) and the card holds a whole SNILS.
SaveChecks CheckBeforeSave(orm::RestClient& client, const PersonIdentity& person, int64_t ownId,
                           bool checkElsewhere);

// The dialog's title and question; an empty question when there is nothing to ask.
QString SaveQuestionTitle(const SaveChecks& checks);
QString SaveQuestion(const SaveChecks& checks);

}  // namespace data
