/*
 * Builds a grid with one row per merge field: its label, a radio button with the other's value and
 * who and when, and one with hers. Each pair's radio buttons write the choice straight into the
 * CardMerge. The dialog ends with Save, Reload or Rejected, and the caller reads the merged card
 * from the CardMerge.
 */
#include "ui/main/card_merge_dialog.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/main/page_fonts.h"

namespace {

QString WhoAndWhen(const card::MergeField& field) {
    // With neither a name nor a time from the trail, the label carries no suffix at all.
    if (field.who.isEmpty() && !field.when.isValid()) return QString();
    const QString who = field.who.isEmpty() ? QStringLiteral("другая организация") : field.who;
    // An invalid time formats as empty text, and the ", time" part is then left out below.
    const QString when = field.when.toLocalTime().toString(QStringLiteral("dd.MM.yyyy hh:mm"));
    return QStringLiteral(" (") + who + (when.isEmpty() ? QString() : QStringLiteral(", ") + when) +
           ')';
}

}  // namespace

CardMergeDialog::CardMergeDialog(card::CardMerge& merge, const card::ValueNames& names,
                                 const QString& theirsDsCode, const QString& yoursDsCode,
                                 QWidget* parent)
    : QDialog(parent), merge_(merge) {
    setObjectName(QStringLiteral("dlgCardMerge"));
    setWindowTitle(QStringLiteral("Карту изменил другой пользователь"));
    setFont(TahomaFont(15));
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(QStringLiteral(
        "Пока карта была открыта у вас, другой пользователь сохранил в ней изменения. Выберите "
        "для каждого поля его значение или ваше и сохраните карту."));
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* fields = new QWidget;
    auto* grid = new QGridLayout(fields);
    grid->addWidget(new QLabel(QStringLiteral("<b>Поле</b>")), 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("<b>Сохранено другим</b>")), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("<b>Ваше</b>")), 0, 2);
    // AddField appends to theirs_ and yours_ in the order of Fields(), so index i in the loop
    // below names the same field in all three lists.
    for (int i = 0; i < merge_.Fields().size(); ++i)
        AddField(i, merge_.Fields()[i], names, theirsDsCode, yoursDsCode);
    for (int i = 0; i < theirs_.size(); ++i) {
        // Row 0 holds the headers, so field i goes on grid row i + 1.
        grid->addWidget(new QLabel(QString::fromUtf8(merge_.Fields()[i].column->label)), i + 1, 0);
        grid->addWidget(theirs_[i], i + 1, 1);
        grid->addWidget(yours_[i], i + 1, 2);
    }
    auto* scroll = new QScrollArea;
    scroll->setWidget(fields);
    scroll->setWidgetResizable(true);
    layout->addWidget(scroll);

    auto* buttons = new QHBoxLayout;
    auto* save = new QPushButton(QStringLiteral("Сохранить"));
    save->setObjectName(QStringLiteral("btnMergeSave"));
    auto* reload = new QPushButton(QStringLiteral("Перечитать"));
    reload->setObjectName(QStringLiteral("btnMergeReload"));
    auto* back = new QPushButton(QStringLiteral("Вернуться к карте"));
    back->setObjectName(QStringLiteral("btnMergeBack"));
    save->setDefault(true);
    for (QPushButton* button : {save, reload, back}) buttons->addWidget(button);
    layout->addLayout(buttons);
    // done passes the Answer value as the exec() result. Back uses reject, which gives
    // QDialog::Rejected.
    connect(save, &QPushButton::clicked, this, [this] { done(Save); });
    connect(reload, &QPushButton::clicked, this, [this] { done(Reload); });
    connect(back, &QPushButton::clicked, this, &QDialog::reject);
    resize(760, 420);
}

void CardMergeDialog::AddField(int index, const card::MergeField& field,
                               const card::ValueNames& names, const QString& theirsDsCode,
                               const QString& yoursDsCode) {
    const card::CardColumn& column = *field.column;
    auto* theirs = new QRadioButton(card::FieldText(column, merge_.Theirs(), names, theirsDsCode) +
                                    WhoAndWhen(field));
    auto* yours = new QRadioButton(card::FieldText(column, merge_.Yours(), names, yoursDsCode));
    const QString name = QLatin1String(column.column);
    theirs->setObjectName(QStringLiteral("rbTheirs") + name);
    yours->setObjectName(QStringLiteral("rbYours") + name);
    // One group per field makes the two buttons exclusive. The group is parented to the dialog,
    // which therefore owns it.
    auto* group = new QButtonGroup(this);
    group->addButton(theirs);
    group->addButton(yours);
    (field.choice == card::MergeSide::Theirs ? theirs : yours)->setChecked(true);
    // Only theirs is connected. In an exclusive pair, it toggles whenever either button is picked,
    // so this one handler records both choices.
    connect(theirs, &QRadioButton::toggled, this, [this, index](bool checked) {
        merge_.Choose(index, checked ? card::MergeSide::Theirs : card::MergeSide::Yours);
    });
    theirs_.append(theirs);
    yours_.append(yours);
}

QRadioButton* CardMergeDialog::Choice(int field, card::MergeSide side) const {
    // QList::value gives nullptr for an index outside the list.
    return (side == card::MergeSide::Theirs ? theirs_ : yours_).value(field);
}
