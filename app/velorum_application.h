#pragma once
// The application object: an exception that escapes an event handler is shown to the user
// in a message box and the event loop goes on.
#include <QApplication>

class VelorumApplication : public QApplication {
    Q_OBJECT
public:
    VelorumApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};
