#pragma once
// What the flat progress bar shows, for every view: how an animation step moves it and which
// span of its trough is filled. Pure arithmetic; any thread.

#include <algorithm>
#include <cmath>

namespace mossgate::bar {

// Steps for the indeterminate indicator to travel the trough once; it then bounces back.
inline constexpr int STEPS_PER_SWEEP = 100;

// A determinate bar that is animated creeps forward by one and wraps, as a plain step would.
inline double crept_value(double value, double maximum) {
    return std::fmod(value + 1.0, maximum > 0 ? maximum : 100.0);
}

// The filled span inside a trough `width` pixels wide: its offset from the trough's left edge
// and its width (0: nothing filled).
struct Span {
    int offset;
    int width;
};

inline Span filled_span(bool indeterminate, double value, double maximum, long long steps,
                        int width) {
    if (width <= 0) return {0, 0};
    if (indeterminate) {
        const int block = std::min(std::max(width / 5, 8), width);
        const int travel = width - block;
        const long long period = 2LL * STEPS_PER_SWEEP;
        const long long phase = steps % period;
        const long long along = phase <= STEPS_PER_SWEEP ? phase : period - phase;
        return {static_cast<int>(travel * along / STEPS_PER_SWEEP), block};
    }
    if (maximum <= 0) return {0, 0};
    const double fraction = std::clamp(value / maximum, 0.0, 1.0);
    return {0, static_cast<int>(std::lround(fraction * width))};
}

}  // namespace mossgate::bar
