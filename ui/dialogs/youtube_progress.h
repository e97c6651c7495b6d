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

    TYoutubeProgressColorSets ColorSet() const { return colorSet_; }
    bool ProgressDividers() const { return progressDividers_; }
    bool BackgroundDividers() const { return backgroundDividers_; }
    int MarqueeWidth() const { return marqueeWidth_; }
    int Max() const { return max_; }
    TYoutubeProgressMode Mode() const { return mode_; }
    int Position() const { return position_; }
    TMarqueeSpeed Speed() const { return speed_; }
    int Step() const { return step_; }
    // The strip's own visibility: a hidden strip keeps its place and paints nothing.
    bool Visible() const { return visible_; }
    QColor Color() const { return color_; }
    TMarqueeMode MarqueeDirection() const { return marqueeMode_; }
    int MarqueeLeft() const { return marqueePosition_; }
    const QTimer& MarqueeTimer() const { return timer_; }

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

    TYoutubeProgressColorSets colorSet_ = csOriginal;
    bool progressDividers_ = true;
    bool backgroundDividers_ = true;
    int marqueeWidth_ = 30;
    int max_ = 100;
    TYoutubeProgressMode mode_ = pmNormal;
    int position_ = 50;
    TMarqueeSpeed speed_ = msMedium;
    int step_ = 1;
    bool visible_ = true;
    QColor color_{255, 195, 156};
    TMarqueeMode marqueeMode_ = mmToRight;
    int marqueePosition_ = 0;
    QTimer timer_;
};
