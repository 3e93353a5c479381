/*
 * Paints the start screen: a logo, title and tagline that fade and grow in, above an endlessly
 * sweeping bar. Two animations drive it, one storing the elapsed time and one giving the bar's
 * phase; both just request repaints, and paintEvent() works out the whole picture from those two
 * values.
 */
#include "ui/splash_screen.hpp"

#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "ui/theme.hpp"
#include "ui/widgets/page_elements.hpp"

namespace tavrel::ui {

SplashScreen::SplashScreen(QWidget *parent) : QWidget(parent) {
    // The range equals the duration, so the animated value is itself the elapsed time in
    // milliseconds.
    animation_.setStartValue(0);
    animation_.setEndValue(kAnimationMs);
    animation_.setDuration(kAnimationMs);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        elapsed_ = v.toInt();
        update();
    });
    bar_.setStartValue(0.0);
    bar_.setEndValue(1.0);
    bar_.setDuration(1200);
    // Repeats until stopped; finishAnimation() leaves it running.
    bar_.setLoopCount(-1);
    connect(&bar_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

// Full opacity is reached at 70% of the time. At 35%, t is 0.5 and the curve gives 0.75.
double SplashScreen::opacityAt(int elapsedMs) {
    const double t = std::clamp(elapsedMs / (0.7 * kAnimationMs), 0.0, 1.0);
    return QEasingCurve(QEasingCurve::OutQuad).valueForProgress(t);
}

double SplashScreen::scaleAt(int elapsedMs) {
    const double t = std::clamp(elapsedMs / (0.8 * kAnimationMs), 0.0, 1.0);
    // Grows from 0.85 to 1. At 40% of the time the curve gives 0.875, hence a scale of about
    // 0.981.
    return 0.85 + 0.15 * QEasingCurve(QEasingCurve::OutCubic).valueForProgress(t);
}

void SplashScreen::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The check on elapsed_ keeps a finished entrance from playing again when the window is shown
    // once more.
    if (animation_.state() == QAbstractAnimation::Stopped && elapsed_ == 0) animation_.start();
    if (bar_.state() == QAbstractAnimation::Stopped) bar_.start();
}

void SplashScreen::finishAnimation() {
    animation_.stop();
    elapsed_ = kAnimationMs;
    update();
}

void SplashScreen::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient background(0, 0, width(), height());
    background.setColorAt(0, theme::kBackground);
    background.setColorAt(0.5, theme::kSplashMiddle);
    background.setColorAt(1, theme::kSplashEnd);
    p.fillRect(rect(), background);

    // Set after the background, which is therefore solid from the first frame.
    p.setOpacity(opacityAt(elapsed_));
    const double scale = scaleAt(elapsed_);
    // With the origin moved to the centre first, scaling keeps the group centred.
    p.translate(width() / 2.0, height() / 2.0);
    p.scale(scale, scale);

    // The group, centred: logo 140, title, tagline, bar.
    const int logo = 140;
    p.drawPixmap(-logo / 2, -150, AppLogo::pixmap(logo));
    QFont titleFont = font();
    titleFont.setPixelSize(40);
    titleFont.setBold(true);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, 6);
    p.setFont(titleFont);
    p.setPen(theme::kText);
    p.drawText(QRectF(-300, 6, 600, 52), Qt::AlignCenter, QStringLiteral("Tavrel"));
    QFont taglineFont = font();
    taglineFont.setPixelSize(15);
    p.setFont(taglineFont);
    QColor dim = theme::kText;
    dim.setAlphaF(0.6f);
    p.setPen(dim);
    p.drawText(QRectF(-300, 62, 600, 24), Qt::AlignCenter, qtTrId("appTagline"));

    const QRectF track(-80, 110, 160, 3);
    QColor trackColour = theme::kPrimary;
    trackColour.setAlphaF(0.2f);
    p.fillRect(track, trackColour);
    const double phase = bar_.currentValue().toDouble();
    // The 60 wide block starts and ends just outside the track: its left edge runs from -140
    // through -30 at half phase to 80. The clipping below cuts it to the track.
    const double start = track.left() + (track.width() + 60) * phase - 60;
    p.fillRect(
        QRectF(std::max(start, track.left()), track.top(),
               std::max(0.0, std::min(start + 60, track.right()) - std::max(start, track.left())), track.height()),
        theme::kPrimary);
}

}  // namespace tavrel::ui
