// The compositor check against a real X server (run under xvfb-run on the xcb platform): an
// Xvfb has no compositing manager until a client takes the manager selection, as every
// compositing window manager does.
#include <QGuiApplication>
#include <QtTest>

#include "platform/compositing.h"

// Xlib's macros clash with Qt's names: it comes after every Qt header.
#include <X11/Xlib.h>

class TestCompositing : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void followsTheManagerSelection();
    void forcedAnswerWins();

private:
    // Takes or gives up the compositing manager selection of the default screen.
    void ClaimManagerSelection(bool claim);

    Display* display_ = nullptr;
    Window manager_ = None;
};

void TestCompositing::initTestCase() {
    QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
    display_ = XOpenDisplay(nullptr);
    QVERIFY(display_);
}

void TestCompositing::cleanupTestCase() {
    ClaimManagerSelection(false);
    XCloseDisplay(display_);
}

void TestCompositing::ClaimManagerSelection(bool claim) {
    if (claim) {
        manager_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display_));
        XSetSelectionOwner(display_, XInternAtom(display_, name.constData(), False), manager_,
                           CurrentTime);
    } else if (manager_ != None) {
        XDestroyWindow(display_, manager_);  // the selection goes with its owner
        manager_ = None;
    }
    XSync(display_, False);
}

void TestCompositing::followsTheManagerSelection() {
    QVERIFY(!platform::HasCompositor());
    ClaimManagerSelection(true);
    QVERIFY(platform::HasCompositor());
    ClaimManagerSelection(false);
    QVERIFY(!platform::HasCompositor());
}

void TestCompositing::forcedAnswerWins() {
    platform::ForceCompositor(true);
    QVERIFY(platform::HasCompositor());
    ClaimManagerSelection(true);
    platform::ForceCompositor(false);
    QVERIFY(!platform::HasCompositor());
    platform::ForceCompositor(std::nullopt);
    QVERIFY(platform::HasCompositor());
    ClaimManagerSelection(false);
}

QTEST_MAIN(TestCompositing)
#include "test_compositing.moc"
