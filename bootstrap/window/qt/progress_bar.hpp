#pragma once
// A flat horizontal progress bar with a determinate and an animated indeterminate mode.
// Drawn by hand so that the state (mode, maximum, value, animation) is exact floating-point
// and the animation advances by one step per tick, whatever the style. UI thread only.

#include <QtCore/QTimer>
#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include "bootstrap/window/qt/art.hpp"
#include "bootstrap/window/updater_window.hpp"

namespace mossgate {

class ProgressBar : public QWidget, public ProgressBarElement {
  public:
    explicit ProgressBar(QWidget* parent = nullptr);

    bool indeterminate() const { return indeterminate_; }
    double maximum() const { return maximum_; }
    double value() const { return value_; }
    bool animating() const { return timer_.isActive(); }
    int animation_interval() const { return timer_.interval(); }
    long long steps() const { return steps_; }

    void set_indeterminate(bool on) override;
    void set_maximum(double maximum) override;
    void set_value(double value) override;
    // A running animation goes on unchanged (never faster).
    void start_animation() override;
    // Stopping always resets the value to 0.
    void stop_animation() override;

    void set_colors(QColor trough, QColor border, QColor bar);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void step();

    bool indeterminate_ = false;
    double maximum_ = 100.0;
    double value_ = 0.0;
    long long steps_ = 0;
    QTimer timer_;
    QColor trough_ = colors::ACCENT_TROUGH;
    QColor border_ = colors::ACCENT_TROUGH;
    QColor bar_ = colors::ACCENT_BAR;
};

}  // namespace mossgate
