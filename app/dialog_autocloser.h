#pragma once
// For tests that drive the program as a whole: with VELORUM_TEST_CLOSE_DIALOGS=1 in the
// environment, every modal dialog is written to standard output and then closed the way a
// user closes it (Esc), never confirmed. It cannot log anyone in or confirm anything.
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>

class QWidget;

class DialogAutoCloser : public QObject {
    Q_OBJECT
public:
    static std::unique_ptr<DialogAutoCloser> FromEnvironment();
    DialogAutoCloser();

private:
    void Poll();
    static void Report(QWidget* dialog);

    QTimer timer_;
    QPointer<QWidget> closing_;  // the dialog already sent its Esc
};
