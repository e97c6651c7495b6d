#pragma once
// The statements of the patient list: the list query with its four sort orders, and the
// type-to-search query (record number, SNILS or name) with the row it lands on. Only
// constants and integers are spliced; typed text travels as inlined parameters.
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "orm/result_table.h"

namespace data {

enum class SortKey { RecordNumber, Name };

// In place of an organisation's id: the patients of every organisation the session reads (a
// regional account's choice).
inline constexpr int kAllOrganisations = 0;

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

// The rows a window shows at first: the list paints them while the whole list is on its way.
inline constexpr int kFirstScreenRows = 250;
// The list query limited to its first kFirstScreenRows rows: the same rows, in the same order.
std::string FirstScreenQuery(int currentMO, ListOrder order);
// The whole list is read in pages of this many rows, each a statement of its own: several
// workstations of a large organisation loading at once stay within what the server lets one
// account hold and run.
inline constexpr int kListPageRows = 50000;
// Where a page of the list starts: after the rows read so far, the last of them `lastId`.
struct ListPage {
    int64_t rowsBefore = 0;
    std::optional<int64_t> lastId;
};
// The list query for the page that starts at `page`: the same rows in the same order.
std::string ListPageQuery(int currentMO, ListOrder order, const ListPage& page);
// More rows than a list may have (the whole register of a region holds about a million): a
// server that keeps sending pages is refused.
inline constexpr int kMaxListRows = 2000000;
// "select count(*), max(p.id) …": how many rows the list query gives, and the largest record
// number among them (the largest the organisation can see, so its column can fit it).
std::string PatientCountQuery(int currentMO);

enum class SearchKind { RecordNumber, Snils, Name };

// "#" or "№" anywhere: record number; else any digit: SNILS; else name words.
SearchKind ClassifySearch(const QString& text);

// How many matching patients a search reads: the list of matches under the search box.
inline constexpr int kSearchMatchRows = 20;
// The statement of one search, or nothing when the text asks for no query (blank text, a
// record number that is missing or not a whole number). Typed values travel only as
// inlined parameters; the organisation id is spliced as an integer.
std::optional<std::string> SearchQuery(const QString& text, int currentMO);

// The whole number in the first cell of an answer (a search's patient id, a count); 0 when
// it has none.
int64_t FirstNumber(const orm::TSQLTable& answer);
// The whole number in that column (0-based) of an answer's first row; 0 when it has none.
int64_t NumberInFirstRow(const orm::TSQLTable& answer, int column);
// A row (1-based) of a search's answer as the list of matches shows it: record number, full
// name, birth date, SNILS, organisation.
QString SearchMatchLine(const orm::TSQLTable& found, int row);
// The patient id in the first row of a search's answer; 0 when it has none.
inline int64_t FoundPatientId(const orm::TSQLTable& found) { return FirstNumber(found); }

// Row (1-based) of the patient with that id in a list table; RowCount() when it is absent.
int RowFromID(const orm::TSQLTable& table, int64_t id);
// The id in column "id" of row `row` (1-based) of a list table; nothing when the row has no
// usable id (no such row or column, an empty or non-numeric text).
std::optional<int64_t> PatientIdAt(const orm::TSQLTable& table, int row);

}  // namespace data
