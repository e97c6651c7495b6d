/*
 * Compares three versions of one card: as opened, as stored now by someone else, and as on this
 * clerk's screen. It keeps one MergeField for each column the other user changed to a value
 * differing from hers. Choose switches a field's side, and Merged builds the card to save from her
 * values plus theirs where chosen.
 */
#include "ui/main/card_merge.h"

namespace card {
namespace {

// The newest change of the column; nullptr when the trail lists none.
const data::RecordChange* NewestChangeOf(const CardColumn& column,
                                         const data::RecordHistory& history) {
    // Returns the first change in the trail's order that touches the column, taken as the newest.
    // Pointer comparison works because FindCardColumn returns entries of the one static table.
    for (const data::RecordChange& change : history)
        for (const data::ColumnChange& changed : change.columns)
            if (FindCardColumn(changed.column) == &column) return &change;
    return nullptr;
}

}  // namespace

CardMerge::CardMerge(const CardValues& opened, const CardValues& theirs, const CardValues& yours,
                     const data::RecordHistory& history)
    : theirs_(theirs), yours_(yours) {
    for (const CardColumn& column : CardColumns()) {
        // Unchanged by the other, or changed as she changed it: nothing to choose.
        if (SameValue(column, opened, theirs) || SameValue(column, theirs, yours)) continue;
        MergeField field;
        field.column = &column;
        field.yoursChanged = !SameValue(column, opened, yours);
        field.choice = field.yoursChanged ? MergeSide::Yours : MergeSide::Theirs;
        if (const data::RecordChange* change = NewestChangeOf(column, history)) {
            field.who = change->Who();
            field.when = change->time;
        }
        fields_.append(field);
    }
}

CardValues CardMerge::Merged() const {
    // Starts from her card, so fields outside fields_ keep her values. Those fields were either
    // untouched by the other user or changed to the same value.
    CardValues merged = yours_;
    for (const MergeField& field : fields_)
        if (field.choice == MergeSide::Theirs) CopyValue(*field.column, theirs_, merged);
    return merged;
}

}  // namespace card
