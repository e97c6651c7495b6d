#pragma once
// The question after another user stored the card this clerk is saving: for each field the
// other changed, theirs (with who and when) or hers, then save; or read the card again; or go
// back to the card with everything as she typed it (Esc, "Вернуться к карте").
#include <QDialog>
#include <QList>

#include "ui/main/card_columns.h"
#include "ui/main/card_merge.h"

class QRadioButton;

class CardMergeDialog : public QDialog {
    Q_OBJECT
public:
    // The dialog's results besides QDialog::Rejected (back to the card).
    enum Answer { Save = 1, Reload = 2 };

    // `merge` must outlive the dialog; the diagnosis codes stand for theirs and hers.
    CardMergeDialog(card::CardMerge& merge, const card::ValueNames& names,
                    const QString& theirsDsCode, const QString& yoursDsCode,
                    QWidget* parent = nullptr);

    QRadioButton* Choice(int field, card::MergeSide side) const;

private:
    void AddField(int index, const card::MergeField& field, const card::ValueNames& names,
                  const QString& theirsDsCode, const QString& yoursDsCode);

    card::CardMerge& merge_;
    QList<QRadioButton*> theirs_, yours_;
};
