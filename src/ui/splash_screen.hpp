// The splash: logo, name, tagline and a thin running bar on the dark gradient. The group fades in
// over the first 70 % of 1.1 s while it grows from 85 % to full size over the first 80 %.
#pragma once

#include <QVariantAnimation>
#include <QWidget>

namespace tavrel::ui {

class SplashScreen : public QWidget {
public:
    static constexpr int kAnimationMs = 1100;
    static constexpr int kShownMs = 1600;

    explicit SplashScreen(QWidget *parent = nullptr);
    // Skips the animation to its end (screenshots).
    void finishAnimation();

    // Opacity and scale of the group at `elapsedMs` into the animation.
    static double opacityAt(int elapsedMs);
    static double scaleAt(int elapsedMs);

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *event) override;

private:
    QVariantAnimation animation_;
    QVariantAnimation bar_;
    int elapsed_ = 0;
};

}  // namespace tavrel::ui
