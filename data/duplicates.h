#pragma once
// Patients of the register who may be the person of a card being saved: the same SNILS, or
// the same surname, first name, patronymic and birth date. The lookup only advises: the
// card is saved anyway when the clerk says so.
#include <QDate>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>

#include "orm/model.h"
#include "orm/outcome.h"
#include "orm/rest_client.h"

namespace data {

// What tells one person from another in the register.
struct PersonIdentity {
    QString snilsDigits;  // the SNILS without separators; empty when there is none
    QString fam, im, ot;
    QDate dr;
    bool operator==(const PersonIdentity&) const = default;
};
PersonIdentity IdentityOf(const orm::TSQLPatients& patient);

struct DuplicatePatient {
    int64_t id = 0;
    QString organisation;  // the name of its organisation
    QString ss, fam, im, ot;
    QDate dr;
};

struct Duplicates {
    static constexpr int kListed = 5;
    QList<DuplicatePatient> listed;  // the first ones by record number, at most kListed
    int total = 0;                   // all of them
};

// The one read-only statement of the lookup, with every value of the card an inlined
// parameter, for patients other than `ownId` (0 for a new card). Nothing when the card
// gives nothing to compare: no complete SNILS and no birth date.
std::optional<std::string> DuplicateQuery(const PersonIdentity& person, int64_t ownId);

// Runs the lookup; nothing found when the card gives nothing to compare.
orm::Outcome<Duplicates> FindDuplicates(orm::RestClient& client, const PersonIdentity& person,
                                        int64_t ownId);

// The message dialog's text: who they are, and whether to save anyway.
QString DuplicateWarning(const Duplicates& found);

}  // namespace data
