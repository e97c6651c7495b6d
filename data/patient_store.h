#pragma once
// The register as the window works with it, one organisation's view: the patient list and the
// search, a patient's card with the version it was read in, writes that keep to that version,
// the diagnoses and the card's value lists. Every operation returns its outcome (the value, or
// the failure with its status and texts). The store makes its calls through one connection and
// so belongs to one thread at a time: the worker's.
#include <QCollator>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <string>

#include "data/duplicates.h"
#include "data/patient_queries.h"
#include "data/record_history.h"
#include "orm/model.h"
#include "orm/outcome.h"
#include "orm/rest_client.h"

namespace data {

template <class T>
using Outcome = orm::Outcome<T>;

// A patient's record with the tag of the version it was read in; ID 0 when the register has
// no such patient.
struct TaggedPatient {
    std::shared_ptr<orm::TSQLPatients> patient = std::make_shared<orm::TSQLPatients>();
    std::string tag;
};

// A row of table Diagnose; id 0 when none was found.
struct Diagnosis {
    int64_t id = 0;
    QString code, description;
};

// The card's drop-down lists: names and addresses in the order of ValueListCollator, the
// reasons and the register categories in the server's order (position p stands for id p + 1).
struct ValueLists {
    QStringList fam, im, ot, region, locality, street, reasons, categories;
    QString organisation;  // the name of the session's organisation
};

// The order of the name and address lists: Russian alphabetical, letter case ignored.
QCollator ValueListCollator();

// A row of table MO.
struct Organisation {
    int id = 0;
    QString name;
};

// The first rows of the list and how many rows the whole list has.
struct FirstScreen {
    std::shared_ptr<orm::TSQLTable> rows;
    int64_t count = 0;
    int64_t largestId = 0;  // the largest record number of the whole list
};

// What opening a card for editing reads: the patient, the diagnosis its DS names, and the
// diagnosis that this one's code finds (the card looks the code up as if it had been typed).
struct OpenedCard {
    TaggedPatient stored;
    Diagnosis byId, byCode;
    QString organisation;  // the name of the patient's organisation; empty when unknown
};

class PatientStore {
public:
    PatientStore(orm::RestClient& client, int organisation);

    int Organisation() const { return organisation_; }
    // The organisation whose patients the list and the search show (kAllOrganisations for
    // every one the session reads); the own one until chosen otherwise.
    void ShowOrganisation(int shown) { shown_ = shown; }
    // The organisations whose patients the session reads, by name: the own one alone for an
    // organisation's user, every one with patients for a regional account.
    Outcome<QList<data::Organisation>> ReadableOrganisations();
    // For the reports and exports, which run their own statements.
    orm::RestClient& Client() { return client_; }

    Outcome<std::shared_ptr<orm::TSQLTable>> LoadList(ListOrder order);
    Outcome<FirstScreen> LoadFirstScreen(ListOrder order);
    // The first kSearchMatchRows of the organisation's patients the text finds; no rows when
    // it finds none or asks for no query.
    Outcome<std::shared_ptr<orm::TSQLTable>> FindPatients(const QString& text);
    Outcome<TaggedPatient> Retrieve(int64_t id);
    Outcome<OpenedCard> OpenCard(int64_t id);
    Outcome<Diagnosis> DiagnosisByCode(const QString& code);
    // The new record's id.
    Outcome<int64_t> Add(orm::TSQLPatients& patient);
    // Writes the record only while the stored one still has `tag` (412 when another user
    // changed it, 404 when it is gone); the new version's tag.
    Outcome<std::string> Update(orm::TSQLPatients& patient, const std::string& tag);
    Outcome<orm::Done> Delete(int64_t id, const std::string& tag);
    // Sorted here, on the worker: lists of tens of thousands of names would hold up the
    // window.
    Outcome<ValueLists> ReadValueLists();
    // The patient's changes from the audit trail, the diagnoses by their codes. An absent
    // patient, or one of another organisation, fails with 404.
    Outcome<RecordHistory> History(int64_t id);

private:
    Outcome<Diagnosis> DiagnosisById(int64_t id);
    // The organisation's short name, read once; empty when the register has none.
    Outcome<QString> OrganisationName(int64_t id);
    // Each diagnosis id of the changes of DS as its code, for the few first ids.
    void ShowDiagnosisCodes(RecordHistory& history);

    orm::RestClient& client_;
    int organisation_;
    QHash<int64_t, QString> organisationNames_;
    int shown_;
};

// What the clerk reads about a failed call: the server's own words when it is busy or short of
// disk (503, 507), why the secure connection failed, or else `what`, the operation's message.
QString FailureMessage(const orm::Failure& failure, const QString& what);

// The statuses of a conditional write that another user's work caused.
inline constexpr int kChangedMeanwhile = 412;
inline constexpr int kGoneMeanwhile = 404;

}  // namespace data
