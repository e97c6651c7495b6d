#include "ui/main/capitals_completion.h"

#include <QComboBox>
#include <QCompleter>
#include <QIdentityProxyModel>

namespace {

// The combo box's list as the completion sees it: every item in capitals.
class CapitalsModel : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override {
        const QVariant value = QIdentityProxyModel::data(index, role);
        if (role != Qt::DisplayRole && role != Qt::EditRole) return value;
        return value.toString().toUpper();
    }
};

}  // namespace

void CompleteInCapitals(QComboBox* combo) {
    auto* capitals = new CapitalsModel(combo);
    capitals->setSourceModel(combo->model());
    QCompleter* completer = combo->completer();
    completer->setModel(capitals);
    completer->setCompletionMode(QCompleter::InlineCompletion);
    // Matched with the letter case: leaving the field, the box looks for an item that
    // matches its text as the completer matches, and would put that item's own letters back.
    completer->setCaseSensitivity(Qt::CaseSensitive);
}
