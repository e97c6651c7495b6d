/*
 * Qt Test cases for the effects animation helpers, run against a fresh 400×300 window holding one
 * 50×40 panel, which init builds and cleanup destroys around each test. The tests start colour,
 * position, slide, fade and shake animations. They poll with QTRY_ macros until IsAnimating turns
 * false, then check end values, completion callbacks and cancellation. RunningAnimation reaches
 * the live QVariantAnimation so that its duration, easing and start value can be inspected. Redraw
 * locking and drag permission are checked through updatesEnabled and window state.
 */
#include <QAbstractAnimation>
#include <QApplication>
#include <QVariantAnimation>
#include <QtTest>

#include "ui/dialogs/animation_module.h"

using namespace effects;

namespace {

// Only direct children in the Running state count, so an animation that has finished or stopped
// but is still parented to the target is passed over; the result is null when none is running.
QVariantAnimation* RunningAnimation(QObject* target) {
    for (auto* animation :
         target->findChildren<QVariantAnimation*>(QString(), Qt::FindDirectChildrenOnly))
        if (animation->state() == QAbstractAnimation::Running) return animation;
    return nullptr;
}

}  // namespace

class TestAnimationModule : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void sharedDurationAndEasing();
    void endValues_data();
    void endValues();
    void completionRunsOnceAtTheEnd();
    void newAnimationCancelsTheRunningOne();
    void shakeComesBackToItsPlace();
    void redrawLockDefaultsToTheMainForm();
    void onlyNormalWindowsAreDragged();

private:
    std::unique_ptr<QWidget> window;
    QWidget* panel = nullptr;
};

void TestAnimationModule::init() {
    window = std::make_unique<QWidget>();
    window->setGeometry(100, 100, 400, 300);
    panel = new QWidget(window.get());
    panel->setGeometry(10, 20, 50, 40);
    SetPanelColor(panel, QColor(240, 240, 240));
    window->show();
}

void TestAnimationModule::cleanup() { window.reset(); }

void TestAnimationModule::sharedDurationAndEasing() {
    QCOMPARE(AnimationDuration, quint16(300));
    AnimateColor(panel, Qt::red);
    QVariantAnimation* animation = RunningAnimation(panel);
    QVERIFY(animation);
    QCOMPARE(animation->duration(), 300);
    QCOMPARE(animation->easingCurve().type(), QEasingCurve::InQuad);
    QVERIFY(IsAnimating(panel));
    QTRY_VERIFY(!IsAnimating(panel));
}

void TestAnimationModule::endValues_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QRect>("geometry");
    QTest::newRow("top") << "top" << QRect(10, 200, 50, 40);
    // Each row gives the expected panel geometry. Top 200 keeps x at 10. The vertical slide to -40
    // puts the panel one full height above its parent's top edge. The horizontal slide to x 330
    // keeps y at 20. The size stays 50×40 in every row.
    QTest::newRow("slide vertically") << "slide 1" << QRect(10, -40, 50, 40);
    QTest::newRow("slide horizontally") << "slide 0" << QRect(330, 20, 50, 40);
}

void TestAnimationModule::endValues() {
    QFETCH(QString, kind);
    QFETCH(QRect, geometry);
    if (kind == "top") AnimateTop(panel, geometry.top());
    if (kind == "slide 1") AnimateSlide(panel, geometry.top(), 1);
    if (kind == "slide 0") AnimateSlide(panel, geometry.left(), 0);
    QTRY_COMPARE(panel->geometry(), geometry);
    QVERIFY(!IsAnimating(panel));
}

void TestAnimationModule::completionRunsOnceAtTheEnd() {
    int colourDone = 0, alphaDone = 0;
    AnimateColor(panel, QColor(255, 128, 0), [&] {
        ++colourDone;
        QCOMPARE(PanelColor(panel), QColor(255, 128, 0));
    });
    window->setWindowOpacity(1);
    AnimateAlpha(window.get(), 0, [&] { ++alphaDone; });
    QCOMPARE(colourDone, 0);
    QTRY_COMPARE(alphaDone, 1);
    QTRY_COMPARE(colourDone, 1);
    QCOMPARE(window->windowOpacity(), 0.0);
    AnimateAlpha(window.get(), 128);
    // Alpha is on a 0–255 scale: 128 gives an opacity of about 0.502, and 0.502 × 255 rounds back
    // to 128.
    QTRY_COMPARE(qRound(window->windowOpacity() * 255), 128);
    // The extra wait shows that neither callback runs a second time after its animation has ended.
    QTest::qWait(50);
    QCOMPARE(colourDone, 1);
    QCOMPARE(alphaDone, 1);
}

void TestAnimationModule::newAnimationCancelsTheRunningOne() {
    bool firstDone = false, secondDone = false;
    AnimateColor(panel, QColor(255, 0, 0), [&] { firstDone = true; });
    QTRY_VERIFY(PanelColor(panel) != QColor(240, 240, 240));
    // Waiting 100 ms of the 300 ms run leaves the colour partway, so the second animation's start
    // value is a mid colour rather than either end colour.
    QTest::qWait(100);
    const QColor stoppedAt = PanelColor(panel);
    AnimateColor(panel, QColor(0, 0, 255), [&] { secondDone = true; });
    // The second one starts where the first stood.
    QCOMPARE(RunningAnimation(panel)->startValue().value<QColor>(), stoppedAt);
    QTRY_VERIFY(secondDone);
    QCOMPARE(PanelColor(panel), QColor(0, 0, 255));
    QVERIFY(!firstDone);

    // A different kind of animation on the same target cancels too.
    AnimateTop(panel, 250);
    QTest::qWait(60);
    AnimateSlide(panel, 5, 0);
    QTRY_VERIFY(!IsAnimating(panel));
    QCOMPARE(panel->x(), 5);
    // The top animation stopped partway when the slide began, so y is left strictly between its
    // start at 20 and its target at 250.
    QVERIFY(panel->y() > 20 && panel->y() < 250);

    // A slide and a fade drive different things: a window does both at once.
    bool slid = false, faded = false;
    const int top = window->geometry().top() + 13;
    AnimateSlide(window.get(), top, 1, [&] { slid = true; });
    AnimateAlpha(window.get(), 0, [&] { faded = true; });
    QTRY_VERIFY(slid && faded);
    QCOMPARE(window->geometry().top(), top);
    QCOMPARE(window->windowOpacity(), 0.0);
}

void TestAnimationModule::shakeComesBackToItsPlace() {
    const QPoint origin = window->pos();
    QSet<int> xs;
    AnimateShake(window.get());
    while (IsAnimating(window.get())) {
        xs.insert(window->x());
        QTest::qWait(10);
    }
    QCOMPARE(window->pos(), origin);
    QVERIFY(xs.size() > 1);
    // Sampling x every 10 ms must find more than one position, and each one within 5 pixels of the
    // starting point.
    for (int x : xs) QVERIFY(qAbs(x - origin.x()) <= 5);
}

void TestAnimationModule::redrawLockDefaultsToTheMainForm() {
    SetMainForm(window.get());
    LockRedraw(nullptr);
    QVERIFY(!window->updatesEnabled());
    QVERIFY(!panel->updatesEnabled());
    UnlockRedraw(nullptr, true);
    QVERIFY(window->updatesEnabled());
    QVERIFY(panel->updatesEnabled());
    QWidget other;
    LockRedraw(&other);
    QVERIFY(!other.updatesEnabled());
    QVERIFY(window->updatesEnabled());
    UnlockRedraw(&other, false);
    QVERIFY(other.updatesEnabled());
    // Cleared because cleanup deletes the window, which would otherwise stay registered as the
    // main form for the next test.
    SetMainForm(nullptr);
}

void TestAnimationModule::onlyNormalWindowsAreDragged() {
    QVERIFY(CanDragForm(window.get()));
    window->setWindowState(Qt::WindowMaximized);
    QVERIFY(!CanDragForm(window.get()));
    window->setWindowState(Qt::WindowMinimized);
    QVERIFY(!CanDragForm(window.get()));
    QVERIFY(!CanDragForm(nullptr));
}

QTEST_MAIN(TestAnimationModule)
#include "test_animation_module.moc"
