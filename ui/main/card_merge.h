#pragma once
// Two clerks on one card: what the other stored while this clerk's card was open, field by
// field, and the card she saves once she has chosen, for each of those fields, hers or theirs.
#include <QDateTime>
#include <QList>
#include <QString>

#include "data/record_history.h"
#include "ui/main/card_columns.h"
#include "ui/main/card_logic.h"

namespace card {

enum class MergeSide { Theirs, Yours };

struct MergeField {
    const CardColumn* column = nullptr;
    bool yoursChanged = false;  // she changed the field as well
    MergeSide choice = MergeSide::Theirs;
    // Who stored their value and when: the newest change of the field in the trail; empty
    // when the trail does not tell.
    QString who;
    QDateTime when;
};

class CardMerge {
public:
    // `opened`: the card as she opened it; `theirs`: as it is stored now; `yours`: as on her
    // screen. A field she changed too starts with her value chosen, any other with theirs.
    CardMerge(const CardValues& opened, const CardValues& theirs, const CardValues& yours,
              const data::RecordHistory& history);

    // The fields the other stored differently from what she opened and from what she typed,
    // in the card's order.
    const QList<MergeField>& Fields() const { return fields_; }
    void Choose(int field, MergeSide side) { fields_[field].choice = side; }
    // Her card, with their value in each field where theirs is chosen.
    CardValues Merged() const;
    const CardValues& Theirs() const { return theirs_; }
    const CardValues& Yours() const { return yours_; }

private:
    CardValues theirs_, yours_;
    QList<MergeField> fields_;
};

}  // namespace card
