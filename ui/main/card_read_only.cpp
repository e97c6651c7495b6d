#include "ui/main/card_read_only.h"

#include <QComboBox>
#include <QLineEdit>

namespace card {

// Edits stay selectable and copyable; a list or a button would change the value on a click,
// so they are switched off.
void SetFieldsReadOnly(const QList<QWidget*>& fields, bool readOnly) {
    for (QWidget* field : fields) {
        if (auto* edit = qobject_cast<QLineEdit*>(field))
            edit->setReadOnly(readOnly);
        else
            field->setEnabled(!readOnly);
    }
}

}  // namespace card
