/*
 * Every event dispatch runs inside a try. An exception that escapes a handler is shown over the
 * active window with its text, and notify returns false for that event.
 */
#include "app/velorum_application.h"

#include <exception>

#include "ui/dialogs/frm_message.h"

VelorumApplication::VelorumApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool VelorumApplication::notify(QObject* receiver, QEvent* event) {
    QString error;
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& exception) {
        error = QString::fromUtf8(exception.what());
    } catch (...) {
        error = QStringLiteral("неизвестная ошибка");
    }
    ShowPlainMessage(activeWindow(), QStringLiteral("Ошибка: ") + error);
    return false;
}
