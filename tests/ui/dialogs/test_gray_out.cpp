// Runs on a desktop of two screens of the offscreen platform, composed unless a test says
// otherwise.
#include <QApplication>
#include <QScreen>
#include <QTemporaryFile>
#include <QtTest>

#include "platform/compositing.h"
#include "ui/dialogs/animation_module.h"
#include "ui/dialogs/gray_out.h"

using namespace effects;

class TestGrayOut : public QObject {
    Q_OBJECT
private slots:
    // Each test starts composed; cleanup hides any overlay, forgets the main window and returns
    // the compositor choice to automatic, so no test inherits another's state.
    void init() { platform::ForceCompositor(true); }
    void cleanup() {
        HideGrayOut();
        SetMainForm(nullptr);
        platform::ForceCompositor(std::nullopt);
    }
    void oneOverlayPerScreen();
    void nestedShowsDoNotStack();
    void hideWithoutOverlayIsHarmless();
    void withoutCompositorTheMainWindowDims();
    void withoutCompositorOrMainWindowNothingDims();
};

namespace {

// Counts overlays by object name among all top-level widgets, catching any that remain while
// GrayOutWindows no longer lists them.
int TopLevelOverlays() {
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) count += w->objectName() == "grayOut";
    return count;
}

}  // namespace

void TestGrayOut::oneOverlayPerScreen() {
    const QList<QScreen*> screens = QGuiApplication::screens();
    // The two screens come from the configuration that main writes.
    QCOMPARE(screens.size(), 2);
    ShowGrayOut();
    const QList<QWidget*> overlays = GrayOutWindows();
    QCOMPARE(overlays.size(), 2);
    for (int i = 0; i < 2; ++i) {
        QWidget* overlay = overlays[i];
        // Overlay i covers screen i, in the order the screens are listed.
        QCOMPARE(overlay->geometry(), screens[i]->geometry());
        QVERIFY(overlay->isVisible());
        // The opacity is 64/255, so multiplying back by 255 and rounding gives 64.
        QCOMPARE(qRound(overlay->windowOpacity() * 255), 64);
        // The overlay takes no input, so nothing reaches it.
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
    // A second show reuses the same overlays, and a single hide removes them all.
    QCOMPARE(GrayOutWindows(), first);
    HideGrayOut();
    QVERIFY(GrayOutWindows().isEmpty());
    QCOMPARE(TopLevelOverlays(), 0);
}

// Hiding when nothing is shown, even twice, leaves no overlay and raises no error.
void TestGrayOut::hideWithoutOverlayIsHarmless() {
    HideGrayOut();
    HideGrayOut();
    QVERIFY(GrayOutWindows().isEmpty());
}

// A see-through window would be drawn solid black: the main window darkens its own contents
// by the overlay's 64 of 255, and no window of its own is made.
void TestGrayOut::withoutCompositorTheMainWindowDims() {
    platform::ForceCompositor(false);
    QWidget window;
    window.setFixedSize(300, 200);
    QPalette white = window.palette();
    white.setColor(QPalette::Window, Qt::white);
    window.setPalette(white);
    window.setAutoFillBackground(true);
    window.show();
    SetMainForm(&window);
    const auto centre = [&] { return QColor(window.grab().toImage().pixel(150, 100)); };
    QCOMPARE(centre(), QColor(Qt::white));

    ShowGrayOut();
    const QList<QWidget*> overlays = GrayOutWindows();
    QCOMPARE(overlays.size(), 1);
    // The overlay is a child covering the whole main window instead of a top-level window.
    QCOMPARE(overlays[0]->parentWidget(), &window);
    QCOMPARE(overlays[0]->geometry(), window.rect());
    QVERIFY(overlays[0]->testAttribute(Qt::WA_TransparentForMouseEvents));
    QCOMPARE(TopLevelOverlays(), 0);
    // Black at 64/255 over white leaves 255 − 64 = 191 in each channel; the tolerance of 1 absorbs
    // rounding in the blend.
    const int dimmed = 255 - kGrayOutAlpha;
    QVERIFY(qAbs(centre().red() - dimmed) <= 1);
    // Red equal to blue shows the dimming is a neutral gray.
    QCOMPARE(centre().red(), centre().blue());

    HideGrayOut();
    QVERIFY(GrayOutWindows().isEmpty());
    // Hiding deletes the child overlay instead of leaving it hidden.
    QVERIFY(window.findChildren<QWidget*>().isEmpty());
    QCOMPARE(centre(), QColor(Qt::white));
}

// At start-up the login has no window behind it to dim.
void TestGrayOut::withoutCompositorOrMainWindowNothingDims() {
    platform::ForceCompositor(false);
    ShowGrayOut();
    QVERIFY(GrayOutWindows().isEmpty());
    QCOMPARE(TopLevelOverlays(), 0);
    HideGrayOut();
}

// A custom main sets the platform before QApplication exists, since the offscreen plugin reads its
// screens only at start-up.
int main(int argc, char** argv) {
    QTemporaryFile config;
    config.open();
    // Describes two screens side by side: 1280×1024 at the origin and 1920×1080 starting at x =
    // 1280.
    config.write(R"({"screens": [
        {"name": "left", "x": 0, "y": 0, "width": 1280, "height": 1024},
        {"name": "right", "x": 1280, "y": 0, "width": 1920, "height": 1080}]})");
    config.flush();
    // The file stays open and alive until main returns, so its path is valid whenever the plugin
    // reads it.
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName().toLocal8Bit());
    QApplication app(argc, argv);
    TestGrayOut test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_gray_out.moc"
