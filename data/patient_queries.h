#pragma once
// The patient list's server side: the list query with its four sort orders, and the
// type-to-search query (record number, SNILS or name) with the row it lands on.
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "orm/rest_client.h"
#include "orm/result_table.h"

namespace patientlist {

enum class SortKey { RecordNumber, Name };

// The ORDER BY tail of the list query: always one of four constant clauses.
struct ListOrder {
    SortKey key = SortKey::RecordNumber;
    bool ascending = true;

    const char* Clause() const;
    bool operator==(const ListOrder&) const = default;
};

// Every click on a sort item flips the direction, whichever key was active before.
ListOrder ToggledOrder(ListOrder current, SortKey clicked);

// "select p.id, … where MO = <mo>" followed by the order clause.
std::string PatientListQuery(int currentMO, ListOrder order);
std::unique_ptr<orm::TSQLTable> ExecutePatientList(orm::RestClient& client, int currentMO,
                                                   ListOrder order);

enum class SearchKind { RecordNumber, Snils, Name };

// "#" or "№" anywhere: record number; else any digit: SNILS; else name words.
SearchKind ClassifySearch(const QString& text);

// The statement of one search, or nothing when the text asks for no query (blank text, a
// record number that is missing or not a whole number). Typed values travel only as
// inlined parameters; the organisation id is spliced as an integer.
std::optional<std::string> SearchQuery(const QString& text, int currentMO);

// Id of the first patient of the organisation matching the text; 0 when none matched, the
// request failed or the text asks for no query.
int64_t FindPatient(orm::RestClient& client, const QString& text, int currentMO);

// Row (1-based) of the patient with that id in a list table; RowCount() when it is absent.
int RowFromID(const orm::TSQLTable& table, int64_t id);

}  // namespace patientlist
