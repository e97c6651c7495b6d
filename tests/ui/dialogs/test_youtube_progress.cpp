/*
 * Checks the thin progress strip: its defaults, the limits its setters keep, its size clamping,
 * stepping, marquee timer speeds and what it paints. Painting is tested by grabbing the widget
 * into an image and reading pixels: the filled part uses the colour with saturation raised row by
 * row, the rest a fixed background pattern. Every paint also moves the marquee block, so the
 * marquee test drives it by grabbing repeatedly instead of waiting for the timer.
 */
#include <QtTest>

#include "ui/dialogs/youtube_progress.h"

class TestYoutubeProgress : public QObject {
    Q_OBJECT
private slots:
    void defaults();
    void raisedSaturation_data();
    void raisedSaturation();
    void setterRules();
    void boundsAreClamped_data();
    void boundsAreClamped();
    void stepItWrapsInNormalModeOnly();
    void speedsAndTimer();
    void paintedBarOfTheMainWindow();
    void fullPositionFillsTheWidth();
    void hiddenStripPaintsNothing();
    void marqueeTurnsAtTheEdges();
};

namespace {

// Grabbing runs the paint code, which in marquee mode also moves the block.
QImage Painted(TYoutubeProgress& bar) { return bar.grab().toImage(); }

}  // namespace

void TestYoutubeProgress::defaults() {
    TYoutubeProgress bar;
    QCOMPARE(bar.size(), QSize(150, 5));
    QCOMPARE(bar.Color(), QColor(255, 195, 156));
    QCOMPARE(bar.ColorSet(), csOriginal);
    QVERIFY(bar.ProgressDividers() && bar.BackgroundDividers() && bar.Visible());
    QCOMPARE(bar.MarqueeWidth(), 30);
    QCOMPARE(bar.Max(), 100);
    QCOMPARE(bar.Mode(), pmNormal);
    QCOMPARE(bar.Position(), 50);
    QCOMPARE(bar.Speed(), msMedium);
    QCOMPARE(bar.Step(), 1);
    QCOMPARE(bar.MarqueeDirection(), mmToRight);
    QCOMPARE(bar.MarqueeLeft(), 0);
    QVERIFY(!bar.MarqueeTimer().isActive());
    QCOMPARE(bar.MarqueeTimer().interval(), 20);
}

void TestYoutubeProgress::raisedSaturation_data() {
    QTest::addColumn<QColor>("base");
    QTest::addColumn<QList<QColor>>("rows");
    QTest::newRow("main window red")
        << QColor(184, 12, 12)
        << QList<QColor>{{184, 12, 12}, {184, 9, 9}, {184, 6, 6}, {184, 3, 3}, {184, 0, 0}};
    QTest::newRow("default peach")
        << QColor(255, 195, 156)
        << QList<QColor>{
               {255, 195, 156}, {255, 193, 152}, {255, 190, 148}, {255, 188, 144}, {255, 185, 140}};
    // Saturation already at the top of the scale: the raised value is clamped to full.
    QTest::newRow("pure red")
        << QColor(255, 0, 0)
        << QList<QColor>{{255, 0, 0}, {255, 0, 0}, {255, 0, 0}, {255, 0, 0}, {255, 0, 0}};
    // Black has no saturation to raise and stays black in every row.
    QTest::newRow("black") << QColor(0, 0, 0)
                           << QList<QColor>{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
}

void TestYoutubeProgress::raisedSaturation() {
    QFETCH(QColor, base);
    QFETCH(QList<QColor>, rows);
    for (int row = 0; row < rows.size(); ++row)
        QCOMPARE(RaisedSaturationColor(base, 4 * row), rows[row]);
}

void TestYoutubeProgress::setterRules() {
    TYoutubeProgress bar;
    // Positions outside 0..max are ignored, keeping the default 50.
    bar.SetPosition(150);
    QCOMPARE(bar.Position(), 50);
    bar.SetPosition(-1);
    QCOMPARE(bar.Position(), 50);
    bar.SetMax(40);
    QCOMPARE(bar.Max(), 40);
    // Lowering the maximum below the position pulls the position down to 40.
    QCOMPARE(bar.Position(), 40);
    // A maximum of zero or less is ignored.
    bar.SetMax(0);
    bar.SetMax(-5);
    QCOMPARE(bar.Max(), 40);
    // A step above the maximum (41 > 40) or of zero is ignored; a step equal to the maximum is
    // taken.
    bar.SetStep(41);
    bar.SetStep(0);
    QCOMPARE(bar.Step(), 1);
    bar.SetStep(40);
    QCOMPARE(bar.Step(), 40);
    // The marquee width must stay inside the control; running right, the block keeps its
    // right edge.
    bar.SetMarqueeWidth(150);
    // Neither 150, the full width, nor 0 is taken.
    bar.SetMarqueeWidth(0);
    QCOMPARE(bar.MarqueeWidth(), 30);
    bar.SetMarqueeWidth(20);
    QCOMPARE(bar.MarqueeWidth(), 20);
    // The 30-wide block at left 0 ended at 30; narrowed to 20 it keeps that end, so its left moves
    // to 30 − 20 = 10.
    QCOMPARE(bar.MarqueeLeft(), 10);
    bar.SetColorSet(csRed);
    bar.SetProgressDividers(false);
    bar.SetBackgroundDividers(false);
    QCOMPARE(bar.ColorSet(), csRed);
    QVERIFY(!bar.ProgressDividers() && !bar.BackgroundDividers());
}

void TestYoutubeProgress::boundsAreClamped_data() {
    QTest::addColumn<QRect>("asked");
    QTest::addColumn<QRect>("got");
    // The width is raised to at least 100 and the height held to at most 5.
    QTest::newRow("narrow and tall") << QRect(1, 2, 60, 12) << QRect(1, 2, 100, 5);
    QTest::newRow("main window") << QRect(5, 564, 600, 5) << QRect(5, 564, 600, 5);
    // Heights below 5 are kept.
    QTest::newRow("thin") << QRect(0, 0, 300, 3) << QRect(0, 0, 300, 3);
}

void TestYoutubeProgress::boundsAreClamped() {
    QFETCH(QRect, asked);
    QFETCH(QRect, got);
    TYoutubeProgress bar;
    bar.SetBounds(asked.x(), asked.y(), asked.width(), asked.height());
    QCOMPARE(bar.geometry(), got);
    bar.resize(asked.size());  // any other way of sizing obeys the same limits
    QCOMPARE(bar.size(), got.size());
}

void TestYoutubeProgress::stepItWrapsInNormalModeOnly() {
    TYoutubeProgress bar;
    bar.SetPosition(99);
    bar.StepIt();
    QCOMPARE(bar.Position(), 100);
    // Stepping past the maximum of 100 wraps the position to 0.
    bar.StepIt();
    QCOMPARE(bar.Position(), 0);
    bar.SetMode(pmMarquee);
    // In marquee mode stepping leaves the position alone.
    bar.StepIt();
    QCOMPARE(bar.Position(), 0);
}

void TestYoutubeProgress::speedsAndTimer() {
    TYoutubeProgress bar;
    bar.SetSpeed(msSlow);
    // The marquee interval is 50 ms when slow, 20 ms at medium and 10 ms when fast.
    QCOMPARE(bar.MarqueeTimer().interval(), 50);
    bar.SetSpeed(msFast);
    QCOMPARE(bar.MarqueeTimer().interval(), 10);
    bar.SetMode(pmMarquee);
    // The timer runs only in marquee mode.
    QVERIFY(bar.MarqueeTimer().isActive());
    bar.SetMode(pmNormal);
    QVERIFY(!bar.MarqueeTimer().isActive());
}

void TestYoutubeProgress::paintedBarOfTheMainWindow() {
    TYoutubeProgress bar;
    bar.SetBounds(5, 564, 600, 5);
    bar.SetColor(QColor(184, 12, 12));
    bar.SetPosition(50);
    const QImage image = Painted(bar);
    const QList<QColor> rows{{184, 12, 12}, {184, 9, 9}, {184, 6, 6}, {184, 3, 3}, {184, 0, 0}};
    const QList<QColor> background{
        {247, 247, 247}, {247, 247, 247}, {247, 243, 247}, {247, 243, 247}, {247, 243, 239}};
    for (int row = 0; row < 5; ++row) {
        QCOMPARE(image.pixelColor(0, row), rows[row]);
        QCOMPARE(image.pixelColor(299, row), rows[row]);  // Floor(601 / 100 * 50) = 300
        // The unfilled part begins right where the fill ends.
        QCOMPARE(image.pixelColor(300, row), background[row]);
        QCOMPARE(image.pixelColor(599, row), background[row]);
    }
}

void TestYoutubeProgress::fullPositionFillsTheWidth() {
    TYoutubeProgress bar;
    bar.SetBounds(0, 0, 600, 5);
    bar.SetPosition(100);
    // A full position fills up to the last pixel.
    QCOMPARE(Painted(bar).pixelColor(599, 0), QColor(255, 195, 156));
    bar.SetPosition(0);
    // At position 0 even the first pixel shows the background.
    QCOMPARE(Painted(bar).pixelColor(0, 0), QColor(247, 247, 247));
}

void TestYoutubeProgress::hiddenStripPaintsNothing() {
    QWidget parent;
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(1, 2, 3));
    parent.setPalette(palette);
    parent.setAutoFillBackground(true);
    parent.resize(200, 20);
    auto* bar = new TYoutubeProgress(&parent);
    bar->SetBounds(0, 0, 200, 5);
    bar->SetVisible(false);
    // Hidden this way, the strip stays visible to its parent and keeps its place, but paints
    // nothing, so the parent's colour shows through.
    QVERIFY(bar->isVisibleTo(&parent));  // keeps its place
    QCOMPARE(parent.grab().toImage().pixelColor(1, 0), QColor(1, 2, 3));
    bar->SetVisible(true);
    QCOMPARE(parent.grab().toImage().pixelColor(1, 0), QColor(255, 195, 156));
}

void TestYoutubeProgress::marqueeTurnsAtTheEdges() {
    TYoutubeProgress bar;
    bar.SetBounds(0, 0, 100, 5);
    bar.SetMode(pmMarquee);
    // Every paint moves the block by 2 pixels; it turns as its left edge reaches 100 - 30.
    QList<int> lefts;
    for (int paint = 0; paint < 40; ++paint) {
        const QImage image = Painted(bar);
        lefts.append(bar.MarqueeLeft());
        QCOMPARE(image.pixelColor(bar.MarqueeLeft(), 0), QColor(255, 195, 156));
    }
    // The first paint moves the block from 0 to 2, so paint i leaves it at 2·(i + 1).
    QCOMPARE(lefts[0], 2);
    // 2·35 = 70 is reached on paint 34, and the next paint turns the block back to 68.
    QCOMPARE(lefts.indexOf(70), 34);
    QCOMPARE(lefts[35], 68);
    QCOMPARE(*std::max_element(lefts.begin(), lefts.end()), 70);
    // Leaving marquee mode stops the timer.
    bar.SetMode(pmNormal);
}

QTEST_MAIN(TestYoutubeProgress)
#include "test_youtube_progress.moc"
