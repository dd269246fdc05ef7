/*
 * Holds the bar's state and paints it. While the animation runs, the timer calls step, which
 * advances the state; the setters change it directly. Both only request a repaint through
 * update(), and paintEvent later has bar::filled_span work out the filled part.
 */
#include "bootstrap/window/qt/progress_bar.hpp"

#include "bootstrap/window/bar_geometry.hpp"

#include <QtGui/QPainter>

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
    // Starting an active QTimer again would restart its interval, so frequent calls could hold
    // back the next tick.
    if (!timer_.isActive()) timer_.start();
}

// steps_ is kept, so an indeterminate block resumes from where it stood.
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
    // With a maximum of 100, a value of 99 wraps to 0.
    if (!indeterminate_) value_ = bar::crept_value(value_, maximum_);
    update();
}

void ProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect outer = rect();
    painter.fillRect(outer, border_);
    // The one pixel inset leaves the border visible. For an inner width of 150 the indeterminate
    // block is 30 wide and travels 120, so step 50 puts it at offset 60.
    const QRect inner = outer.adjusted(1, 1, -1, -1);
    painter.fillRect(inner, trough_);
    const bar::Span span =
        bar::filled_span(indeterminate_, value_, maximum_, steps_, inner.width());
    if (span.width > 0) {
        painter.fillRect(QRect(inner.left() + span.offset, inner.top(), span.width, inner.height()),
                         bar_);
    }
}

}  // namespace mossgate
