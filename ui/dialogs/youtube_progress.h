#pragma once
// A thin (at most 5 pixels) progress strip: a light banded background with a bar drawn over
// it, either filled from the left by position or as a block bouncing from side to side.
#include <QColor>
#include <QImage>
#include <QTimer>
#include <QWidget>

enum TYoutubeProgressColorSets { csOriginal, csBlue, csRed };
enum TYoutubeProgressMode { pmNormal, pmMarquee };
enum TMarqueeMode { mmToLeft, mmToRight };
enum TMarqueeSpeed { msSlow, msMedium, msFast };

// The base colour with its HSV saturation (0 … 255 scale) raised by `offset`; a saturation
// above the top of the scale is taken as full.
QColor RaisedSaturationColor(const QColor& base, int offset);

class TYoutubeProgress : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxHeight = 5;
    static constexpr int kMinWidth = 100;

    explicit TYoutubeProgress(QWidget* parent = nullptr);

    TYoutubeProgressColorSets ColorSet() const { return FColorSet; }
    bool ProgressDividers() const { return FProgressDividers; }
    bool BackgroundDividers() const { return FBackgroundDividers; }
    int MarqueeWidth() const { return FMarqueeWidth; }
    int Max() const { return FMax; }
    TYoutubeProgressMode Mode() const { return FMode; }
    int Position() const { return FPosition; }
    TMarqueeSpeed Speed() const { return FSpeed; }
    int Step() const { return FStep; }
    // The strip's own visibility: a hidden strip keeps its place and paints nothing.
    bool Visible() const { return FVisible; }
    QColor Color() const { return FColor; }
    TMarqueeMode MarqueeDirection() const { return MarqueeMode; }
    int MarqueeLeft() const { return MarqueePosition; }
    const QTimer& MarqueeTimer() const { return Timer; }

    void SetColorSet(TYoutubeProgressColorSets value);
    void SetProgressDividers(bool value);
    void SetBackgroundDividers(bool value);
    void SetMarqueeWidth(int value);
    void SetMax(int value);
    void SetMode(TYoutubeProgressMode value);
    void SetPosition(int value);
    void SetSpeed(TMarqueeSpeed value);
    void SetStep(int value);
    void SetVisible(bool value);
    void SetColor(const QColor& value);

    // Width at least kMinWidth, height at most kMaxHeight.
    void SetBounds(int left, int top, int width, int height);
    // Normal mode only: advances by Step, wrapping to 0 past Max.
    void StepIt();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void PaintBackground(QImage& buffer, int drawWidth) const;
    void PaintBar(QImage& buffer, int from, int to) const;
    void AdvanceMarquee();

    TYoutubeProgressColorSets FColorSet = csOriginal;
    bool FProgressDividers = true;
    bool FBackgroundDividers = true;
    int FMarqueeWidth = 30;
    int FMax = 100;
    TYoutubeProgressMode FMode = pmNormal;
    int FPosition = 50;
    TMarqueeSpeed FSpeed = msMedium;
    int FStep = 1;
    bool FVisible = true;
    QColor FColor{255, 195, 156};
    TMarqueeMode MarqueeMode = mmToRight;
    int MarqueePosition = 0;
    QTimer Timer;
};
