/*
 * Checks that an exception escaping an event handler under VelorumApplication is shown as a
 * message and that event delivery goes on. Both posted events reach the handler, two messages are
 * recorded, and a timer set afterwards still fires.
 */
#include <QtTest>
#include <stdexcept>

#include "app/velorum_application.h"
#include "ui/dialogs/frm_message.h"

namespace {

// Throws out of its event handler, as a faulty handler would.
class Faulty : public QObject {
public:
    int handled = 0;
    bool event(QEvent* event) override {
        if (event->type() != QEvent::User) return QObject::event(event);
        ++handled;
        throw std::runtime_error("Сбой обработчика");
    }
};

}  // namespace

class TestVelorumApplication : public QObject {
    Q_OBJECT
private slots:
    void escapingExceptionIsShownAndTheLoopGoesOn();
};

void TestVelorumApplication::escapingExceptionIsShownAndTheLoopGoesOn() {
    TfrmMessage::PresetAnswers({2});
    Faulty faulty;
    QCoreApplication::postEvent(&faulty, new QEvent(QEvent::User));
    QCoreApplication::postEvent(&faulty, new QEvent(QEvent::User));
    QTRY_COMPARE(faulty.handled, 2);
    const QList<TfrmMessage::Shown> shown = TfrmMessage::ShownMessages();
    QCOMPARE(shown.size(), 2);
    // The shown text is the exception's message after a fixed prefix.
    QCOMPARE(shown[0].text, QString("Ошибка: Сбой обработчика"));
    bool later = false;
    // A zero-delay timer that fires after both exceptions proves the event loop still runs.
    QTimer::singleShot(0, [&] { later = true; });
    QTRY_VERIFY(later);
}

int main(int argc, char** argv) {
    VelorumApplication app(argc, argv);
    TestVelorumApplication test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_velorum_application.moc"
