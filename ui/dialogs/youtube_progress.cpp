/*
 * Draws the strip off-screen on each paint: fixed colour bands as the background, then the bar as
 * five rows of its colour, each row more saturated than the last. In normal mode the bar runs from
 * the left edge, in proportion to position over max. In marquee mode a timer keeps repainting, and
 * each paint moves the block two pixels, turning at the edges. Setters ignore out-of-range values.
 */
#include "ui/dialogs/youtube_progress.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

struct Band {
    int fromRow;
    int toRow;
    QColor color;
};

const Band kBackgroundBands[] = {
    {0, 2, QColor(247, 247, 247)},   {2, 4, QColor(247, 243, 247)},
    {4, 7, QColor(247, 243, 239)},   {7, 8, QColor(239, 231, 231)},
    {8, 11, QColor(239, 235, 231)},  {11, 12, QColor(231, 239, 239)},
    {12, 13, QColor(247, 243, 239)}, {13, 15, QColor(247, 239, 239)},
    {15, 16, QColor(255, 247, 247)},
};

constexpr int kBarRows = 5;
constexpr int kSaturationStepPerRow = 4;

// Scales a channel from 0…1 to 0…255, rounding to the nearest integer.
int ToByte(double channel) { return static_cast<int>(std::nearbyint(channel * 255)); }

}  // namespace

// Converts to HSV on a 0…255 scale, adds the offset to the saturation and converts back by sector.
// For example, the default (255,195,156) has saturation 99; the fifth row adds 16, giving 115 and
// the colour (255,185,140).
QColor RaisedSaturationColor(const QColor& base, int offset) {
    const double r = base.red(), g = base.green(), b = base.blue();
    const double v = std::max({r, g, b});
    const double d = v - std::min({r, g, b});
    const double s = v == 0 ? 0 : d * 255 / v;
    double h = -1;
    if (s != 0) h = r == v ? (g - b) / d : g == v ? (b - r) / d + 2 : (r - g) / d + 4;
    double hue = 60 * h;
    if (hue < 0) hue += 360;

    const double value = v / 255;
    const double saturation = std::clamp((s + offset) / 255, 0.0, 1.0);
    // With no saturation every channel equals the value.
    if (saturation == 0) return QColor(ToByte(value), ToByte(value), ToByte(value));
    const double sector = 6 * (hue / 360);
    // Sectors 0 to 4 get their own case; sector 5 falls to the default.
    const int k = static_cast<int>(std::floor(sector));
    const double f = sector - k;
    const double p = value * (1 - saturation);
    const double q = value * (1 - saturation * f);
    const double t = value * (1 - saturation * (1 - f));
    double red, green, blue;
    switch (k) {
        case 0:
            red = value, green = t, blue = p;
            break;
        case 1:
            red = q, green = value, blue = p;
            break;
        case 2:
            red = p, green = value, blue = t;
            break;
        case 3:
            red = p, green = q, blue = value;
            break;
        case 4:
            red = t, green = p, blue = value;
            break;
        default:
            red = value, green = p, blue = q;
            break;
    }
    return QColor(ToByte(red), ToByte(green), ToByte(blue));
}

TYoutubeProgress::TYoutubeProgress(QWidget* parent) : QWidget(parent) {
    setObjectName("YoutubeProgress");
    setMinimumWidth(kMinWidth);
    setMaximumHeight(kMaxHeight);
    // The timer runs only in marquee mode, which SetMode starts. Each timeout only repaints, and
    // the paint itself moves the block.
    timer_.setInterval(20);
    connect(&timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    resize(150, kMaxHeight);
    SetVisible(true);
}

void TYoutubeProgress::SetColorSet(TYoutubeProgressColorSets value) {
    colorSet_ = value;
    update();
}

void TYoutubeProgress::SetProgressDividers(bool value) {
    progressDividers_ = value;
    update();
}

void TYoutubeProgress::SetBackgroundDividers(bool value) {
    backgroundDividers_ = value;
    update();
}

void TYoutubeProgress::SetMarqueeWidth(int value) {
    // Accepted only when the block leaves room to move within the present width.
    if (value <= 0 || value >= width()) return;
    // Keep the block's right edge where it was while it runs to the right.
    if (marqueeMode_ == mmToRight) marqueePosition_ += marqueeWidth_ - value;
    marqueeWidth_ = value;
}

void TYoutubeProgress::SetMax(int value) {
    if (value > 0) {
        max_ = value;
        // A non-positive max is ignored; lowering max below the position pulls the position down
        // with it.
        if (max_ < position_) position_ = max_;
    }
    update();
}

void TYoutubeProgress::SetMode(TYoutubeProgressMode value) {
    mode_ = value;
    if (mode_ == pmNormal)
        timer_.stop();
    else
        timer_.start();
    update();
}

void TYoutubeProgress::SetPosition(int value) {
    // Out-of-range positions are ignored, but a repaint is still requested.
    if (value >= 0 && value <= max_) position_ = value;
    update();
}

void TYoutubeProgress::SetSpeed(TMarqueeSpeed value) {
    speed_ = value;
    // Interval in milliseconds: 50 slow, 20 medium, 10 fast. Since each paint moves the block 2
    // px, this sets the marquee's speed.
    timer_.setInterval(value == msSlow ? 50 : value == msMedium ? 20 : 10);
}

void TYoutubeProgress::SetStep(int value) {
    if (value > 0 && value <= max_) step_ = value;
}

void TYoutubeProgress::SetVisible(bool value) {
    visible_ = value;
    // A hidden strip paints nothing, so the parent repaints the strip's area to clear it.
    if (value || !parentWidget())
        update();
    else
        parentWidget()->update(geometry());
}

void TYoutubeProgress::SetColor(const QColor& value) {
    color_ = value;
    update();
}

void TYoutubeProgress::SetBounds(int left, int top, int width, int height) {
    setGeometry(left, top, std::max(width, kMinWidth), std::min(height, kMaxHeight));
}

void TYoutubeProgress::StepIt() {
    if (mode_ != pmNormal) return;
    position_ += step_;
    // For example, with max 100 and step 30, the position goes 90, then 120, which wraps to 0.
    if (position_ > max_) position_ = 0;
    update();
}

void TYoutubeProgress::PaintBackground(QImage& buffer, int drawWidth) const {
    QPainter painter(&buffer);
    for (const Band& band : kBackgroundBands)
        painter.fillRect(0, band.fromRow, drawWidth, band.toRow - band.fromRow, band.color);
}

void TYoutubeProgress::PaintBar(QImage& buffer, int from, int to) const {
    QPainter painter(&buffer);
    for (int row = 0; row < kBarRows; ++row)
        painter.fillRect(from, row, to - from, 1,
                         RaisedSaturationColor(color_, kSaturationStepPerRow * row));
}

void TYoutubeProgress::AdvanceMarquee() {
    marqueePosition_ += marqueeMode_ == mmToRight ? 2 : -2;
    // The block moves first, then turns at width minus block width or at 1 px; with width 150 and
    // a 30 px block it turns at 120.
    if (marqueePosition_ >= width() - marqueeWidth_)
        marqueeMode_ = mmToLeft;
    else if (marqueePosition_ <= 1)
        marqueeMode_ = mmToRight;
}

void TYoutubeProgress::paintEvent(QPaintEvent*) {
    if (!visible_) return;
    const int drawWidth = width() + 1;
    QImage buffer(size(), QImage::Format_RGB32);
    PaintBackground(buffer, drawWidth);
    if (mode_ == pmNormal) {
        // For example, width 150, max 100 and position 50 give floor(151 / 100 × 50) = 75 px.
        PaintBar(buffer, 0, static_cast<int>(std::floor(double(drawWidth) / max_ * position_)));
    } else {
        // Every paint in marquee mode moves the block, whatever caused the paint.
        AdvanceMarquee();
        PaintBar(buffer, marqueePosition_, marqueePosition_ + marqueeWidth_);
    }
    QPainter(this).drawImage(0, 0, buffer);
}
