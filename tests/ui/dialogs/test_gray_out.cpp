// Runs on a desktop of two screens of the offscreen platform.
#include <QApplication>
#include <QScreen>
#include <QTemporaryFile>
#include <QtTest>

#include "ui/dialogs/gray_out.h"

using namespace effects;

class TestGrayOut : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { HideGrayOut(); }
    void oneOverlayPerScreen();
    void nestedShowsDoNotStack();
    void hideWithoutOverlayIsHarmless();
};

void TestGrayOut::oneOverlayPerScreen() {
    const QList<QScreen*> screens = QGuiApplication::screens();
    QCOMPARE(screens.size(), 2);
    ShowGrayOut();
    const QList<QWidget*> overlays = GrayOutWindows();
    QCOMPARE(overlays.size(), 2);
    for (int i = 0; i < 2; ++i) {
        QWidget* overlay = overlays[i];
        QCOMPARE(overlay->geometry(), screens[i]->geometry());
        QVERIFY(overlay->isVisible());
        QCOMPARE(qRound(overlay->windowOpacity() * 255), 64);
        QVERIFY(overlay->windowFlags().testFlag(Qt::WindowTransparentForInput));
        QVERIFY(!overlay->isEnabled());
        QCOMPARE(overlay->palette().color(QPalette::Window), QColor(Qt::black));
    }
    HideGrayOut();
    QVERIFY(GrayOutWindows().isEmpty());
}

void TestGrayOut::nestedShowsDoNotStack() {
    ShowGrayOut();
    const QList<QWidget*> first = GrayOutWindows();
    ShowGrayOut();
    QCOMPARE(GrayOutWindows(), first);
    HideGrayOut();
    QVERIFY(GrayOutWindows().isEmpty());
    const auto overlayWindows = [] {
        int count = 0;
        for (QWidget* w : QApplication::topLevelWidgets()) count += w->objectName() == "grayOut";
        return count;
    };
    QCOMPARE(overlayWindows(), 0);
}

void TestGrayOut::hideWithoutOverlayIsHarmless() {
    HideGrayOut();
    HideGrayOut();
    QVERIFY(GrayOutWindows().isEmpty());
}

int main(int argc, char** argv) {
    QTemporaryFile config;
    config.open();
    config.write(R"({"screens": [
        {"name": "left", "x": 0, "y": 0, "width": 1280, "height": 1024},
        {"name": "right", "x": 1280, "y": 0, "width": 1920, "height": 1080}]})");
    config.flush();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName().toLocal8Bit());
    QApplication app(argc, argv);
    TestGrayOut test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_gray_out.moc"
