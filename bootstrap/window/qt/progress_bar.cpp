#include "bootstrap/window/qt/progress_bar.hpp"

#include <QtGui/QPainter>
#include <algorithm>
#include <cmath>

namespace mossgate {

ProgressBar::ProgressBar(QWidget* parent) : QWidget(parent) {
    timer_.setInterval(STEP_INTERVAL_MS);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { step(); });
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ProgressBar::set_indeterminate(bool on) {
    indeterminate_ = on;
    update();
}

void ProgressBar::set_maximum(double maximum) {
    maximum_ = maximum;
    update();
}

void ProgressBar::set_value(double value) {
    value_ = value;
    update();
}

void ProgressBar::start_animation() {
    if (!timer_.isActive()) timer_.start();
}

void ProgressBar::stop_animation() {
    timer_.stop();
    value_ = 0.0;
    update();
}

void ProgressBar::set_colors(QColor trough, QColor border, QColor bar) {
    trough_ = trough;
    border_ = border;
    bar_ = bar;
    update();
}

QSize ProgressBar::sizeHint() const {
    return {150, 18};
}
QSize ProgressBar::minimumSizeHint() const {
    return {20, 18};
}

void ProgressBar::step() {
    ++steps_;
    if (!indeterminate_) {
        // A determinate bar that is animated creeps forward and wraps, as a plain step would.
        value_ = std::fmod(value_ + 1.0, maximum_ > 0 ? maximum_ : 100.0);
    }
    update();
}

void ProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect outer = rect();
    painter.fillRect(outer, border_);
    const QRect inner = outer.adjusted(1, 1, -1, -1);
    painter.fillRect(inner, trough_);
    if (inner.width() <= 0) return;

    if (indeterminate_) {
        const int block = std::max(inner.width() / 5, 8);
        const int travel = std::max(inner.width() - block, 0);
        const long long period = 2LL * STEPS_PER_SWEEP;
        const long long phase = steps_ % period;
        const long long along = phase <= STEPS_PER_SWEEP ? phase : period - phase;
        const int x = inner.left() + static_cast<int>(travel * along / STEPS_PER_SWEEP);
        painter.fillRect(QRect(x, inner.top(), block, inner.height()), bar_);
        return;
    }
    if (maximum_ <= 0) return;
    const double fraction = std::clamp(value_ / maximum_, 0.0, 1.0);
    const int width = static_cast<int>(std::lround(fraction * inner.width()));
    if (width > 0) painter.fillRect(QRect(inner.left(), inner.top(), width, inner.height()), bar_);
}

}  // namespace mossgate
