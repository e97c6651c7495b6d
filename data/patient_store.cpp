/*
 * Gathers one session's reads and writes of the register behind a single connection: the patient
 * list, search, card, value lists, history and record changes. Lists and searches cover the shown
 * organisation, while the value lists' header names the session's own; both start as the
 * constructor's argument. Organisation names are cached for the store's lifetime. On a tagged
 * read, a status of kGoneMeanwhile means the row is absent, not that the request failed.
 * FailureMessage chooses what the user reads of a failure.
 */
#include "data/patient_store.h"

#include <QLocale>
#include <algorithm>

#include "data/lookups.h"

namespace data {
namespace {

// HTTP statuses whose own text FailureMessage passes on to the user.
constexpr int kServerBusy = 503;
constexpr int kDiskFull = 507;

Diagnosis DiagnosisOf(const orm::TSQLDiagnose& row) {
    // ID 0 means no row was read, which gives an empty Diagnosis.
    if (row.ID == 0) return {};
    return {row.ID, QString::fromStdString(row.Code), QString::fromStdString(row.Desc)};
}

}  // namespace

PatientStore::PatientStore(orm::RestClient& client, int organisation)
    : client_(client), organisation_(organisation), shown_(organisation) {}

Outcome<std::shared_ptr<orm::TSQLTable>> PatientStore::LoadList(ListOrder order) {
    std::shared_ptr<orm::TSQLTable> list;
    ListPage page;
    // Reads pages until one comes back shorter than kListPageRows; the number order continues
    // after the last id and the name order by offset. For example, 120000 rows come as 50000,
    // 50000 and 20000, and the third page ends the loop.
    for (;;) {
        auto rows = client_.Select(ListPageQuery(shown_, order, page));
        if (!rows) return rows.Error();
        const int count = rows.Value()->RowCount();
        if (!list)
            list = std::move(rows.Value());
        else if (!list->Append(std::move(*rows.Value())))
            return orm::Failure{0, {}, {}, "страницы списка пациентов пришли с разными столбцами"};
        if (count < kListPageRows) return list;
        // Reached only after a full page, and counts every row appended so far.
        if (list->RowCount() >= kMaxListRows)
            return orm::Failure{0, {}, {}, "список пациентов длиннее допустимых строк"};
        page = {list->RowCount(), PatientIdAt(*list, list->RowCount())};
    }
}

// FirstScreen takes the first kFirstScreenRows rows, with the count's two columns giving the total
// rows and the largest id.
Outcome<FirstScreen> PatientStore::LoadFirstScreen(ListOrder order) {
    auto counted = client_.Select(PatientCountQuery(shown_));
    if (!counted) return counted.Error();
    auto rows = client_.Select(FirstScreenQuery(shown_, order));
    if (!rows) return rows.Error();
    return FirstScreen{std::move(rows.Value()), FirstNumber(*counted.Value()),
                       NumberInFirstRow(*counted.Value(), 1)};
}

Outcome<std::shared_ptr<orm::TSQLTable>> PatientStore::FindPatients(const QString& text) {
    const std::optional<std::string> sql = SearchQuery(text, shown_);
    // Text that asks for no query gives an empty table, not a failure.
    if (!sql)
        return std::make_shared<orm::TSQLTable>(std::vector<std::string>{},
                                                std::vector<std::string>{});
    auto found = client_.Select(*sql);
    if (!found) return found.Error();
    return std::shared_ptr<orm::TSQLTable>(std::move(found.Value()));
}

Outcome<QList<data::Organisation>> PatientStore::ReadableOrganisations() {
    // An organisation's session sees its own patients only, whatever the statement says.
    auto rows = client_.Select(
        "select ID, Name from MO where ID in (select MO from Patients) order by Name");
    if (!rows) return rows.Error();
    QList<data::Organisation> organisations;
    const orm::TSQLTable& table = *rows.Value();
    // An answer lacking either column gives an empty list.
    if (table.FieldCount() < 2) return organisations;
    for (int row = 1; row <= table.RowCount(); ++row) {
        bool ok = false;
        const int id = QString::fromStdString(table.Get(row, 0)).toInt(&ok);
        // Rows whose ID is not an integer or equals kAllOrganisations are skipped, keeping that
        // value for the every-organisation choice.
        if (ok && id != kAllOrganisations)
            organisations.append({id, QString::fromStdString(table.Get(row, 1))});
    }
    return organisations;
}

Outcome<TaggedPatient> PatientStore::Retrieve(int64_t id) {
    TaggedPatient read;
    // The record is read into the patient that `read` holds; the tag is kept only on success.
    auto tag = client_.RetrieveTagged(id, *read.patient);
    if (tag) {
        read.tag = std::move(tag.Value());
        return read;
    }
    if (tag.Error().status != kGoneMeanwhile) return tag.Error();
    return TaggedPatient{};  // the register has no such patient
}

Outcome<Diagnosis> PatientStore::DiagnosisById(int64_t id) {
    orm::TSQLDiagnose row;
    auto found = client_.RetrieveTagged(id, row);
    // A missing diagnosis leaves the row at ID 0 and so reads as an empty Diagnosis.
    if (!found && found.Error().status != kGoneMeanwhile) return found.Error();
    return DiagnosisOf(row);
}

Outcome<Diagnosis> PatientStore::DiagnosisByCode(const QString& code) {
    orm::TSQLDiagnose row;
    auto found = client_.RetrieveFirst("Code = ?", orm::BoundValue(code.toStdString()), row);
    if (!found) return found.Error();
    return DiagnosisOf(row);
}

// Reads the patient, then its diagnosis by id, then the diagnosis by that code, and stops at the
// first failure. Only the organisation name is optional: if its lookup fails, the card's
// organisation stays empty.
Outcome<OpenedCard> PatientStore::OpenCard(int64_t id) {
    OpenedCard card;
    auto stored = Retrieve(id);
    if (!stored) return stored.Error();
    card.stored = std::move(stored.Value());
    auto byId = DiagnosisById(card.stored.patient->DS);
    if (!byId) return byId.Error();
    card.byId = byId.Value();
    auto byCode = DiagnosisByCode(card.byId.code);
    if (!byCode) return byCode.Error();
    card.byCode = byCode.Value();
    auto organisation = OrganisationName(card.stored.patient->MO);
    if (organisation) card.organisation = organisation.Value();
    return card;
}

Outcome<int64_t> PatientStore::Add(orm::TSQLPatients& patient) {
    return client_.AddRecord(patient);
}

// Add, Update and Delete go straight to the client; Update and Delete send the tag of the version
// read, and Update returns the new one.
Outcome<std::string> PatientStore::Update(orm::TSQLPatients& patient, const std::string& tag) {
    return client_.UpdateRecord(patient, tag);
}

Outcome<orm::Done> PatientStore::Delete(int64_t id, const std::string& tag) {
    return client_.DeleteRecord("Patients", id, tag);
}

Outcome<ValueLists> PatientStore::ReadValueLists() {
    ValueLists lists;
    const std::pair<QStringList*, const char*> names[] = {{&lists.fam, "Fam"},
                                                          {&lists.im, "Im"},
                                                          {&lists.ot, "Ot"},
                                                          {&lists.region, "Region"},
                                                          {&lists.locality, "Locality"},
                                                          {&lists.street, "Street"}};
    // The six patient columns are read distinct and trimmed, then sorted; reasons and categories
    // keep the server's order and any duplicates.
    for (const auto& [list, column] : names) {
        auto values = FillDistinctList(client_, std::make_unique<orm::TSQLPatients>(),
                                       QString::fromLatin1(column), true);
        if (!values) return values.Error();
        *list = std::move(values.Value());
        std::sort(list->begin(), list->end(), ValueListCollator());
    }
    auto reasons = FillDistinctList(client_, std::make_unique<orm::TSQLReason>(),
                                    QStringLiteral("Name"), false);
    if (!reasons) return reasons.Error();
    lists.reasons = std::move(reasons.Value());
    auto categories = FillDistinctList(client_, std::make_unique<orm::TSQLUchet>(),
                                       QStringLiteral("Name"), false);
    if (!categories) return categories.Error();
    lists.categories = std::move(categories.Value());
    // Only the card's header shows it: no reason to refuse the lists.
    if (auto organisation = OrganisationName(organisation_))
        lists.organisation = organisation.Value();
    return lists;
}

Outcome<QString> PatientStore::OrganisationName(int64_t id) {
    // Every answer is cached, including the empty name of a missing organisation, while a failed
    // request is not cached and is asked again next time.
    if (const auto known = organisationNames_.constFind(id); known != organisationNames_.cend())
        return *known;
    orm::TSQLMO row;
    auto found = client_.RetrieveTagged(id, row);
    if (!found && found.Error().status != kGoneMeanwhile) return found.Error();
    const QString name = QString::fromStdString(row.Name);
    organisationNames_.insert(id, name);
    return name;
}

Outcome<RecordHistory> PatientStore::History(int64_t id) {
    auto rows = client_.RecordMethod("Patients", id, "History");
    if (!rows) return rows.Error();
    RecordHistory history = ReadRecordHistory(*rows.Value());
    ShowDiagnosisCodes(history);
    return history;
}

// Replaces the diagnosis ids in the DS column's before and after values with their codes. At most
// kMaxLookups distinct ids are looked up. A failed or missing lookup stores an empty code, so that
// id stays as it is and is not asked for again. For example, id 5 appearing in three changes costs
// a single lookup.
void PatientStore::ShowDiagnosisCodes(RecordHistory& history) {
    // A history lists few diagnoses; past these, the ids stay as they are.
    constexpr int kMaxLookups = 20;
    QHash<QString, QString> codes;
    for (RecordChange& change : history) {
        for (ColumnChange& column : change.columns) {
            if (column.column != QLatin1String("DS")) continue;
            for (QString* value : {&column.before, &column.after}) {
                if (value->isEmpty()) continue;
                if (!codes.contains(*value) && codes.size() < kMaxLookups) {
                    auto found = DiagnosisById(value->toLongLong());
                    codes.insert(*value, found ? found.Value().code : QString());
                }
                if (const QString code = codes.value(*value); !code.isEmpty()) *value = code;
            }
        }
    }
}

// Russian order ignoring case, used to sort the value lists.
QCollator ValueListCollator() {
    QCollator collator{QLocale(QLocale::Russian, QLocale::Russia)};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

QString FailureMessage(const orm::Failure& failure, const QString& what) {
    // Only for 503 and 507 does the server's own text reach the user; otherwise a TLS error text
    // comes first, then the caller's default.
    const bool serverSays = failure.status == kServerBusy || failure.status == kDiskFull;
    if (serverSays && !failure.serverText.empty())
        return QString::fromStdString(failure.serverText);
    if (!failure.tlsText.empty()) return QString::fromStdString(failure.tlsText);
    return what;
}

}  // namespace data
