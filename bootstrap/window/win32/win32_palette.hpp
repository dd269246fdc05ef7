#pragma once
// The colours the view paints and gives its controls: the art's own, or, under a high-contrast
// theme, the system's, so that the player's chosen colours hold in every part of the window.
// Chosen once, when the window is built.

#include <windows.h>

#include <optional>

namespace mossgate {

struct ViewPalette {
    COLORREF outer;  // the outer panel, which the header shares
    COLORREF header_text;
    COLORREF header_muted_text;
    COLORREF card;
    COLORREF card_text;
    COLORREF card_muted_text;
    COLORREF log_background;
    COLORREF log_text;
    COLORREF bar_border;
    COLORREF bar_trough;
    COLORREF bar_fill;
    // A line around the cards and the log, for a theme whose surfaces share one colour.
    std::optional<COLORREF> frame;
};

ViewPalette art_palette();
ViewPalette system_palette();

// Whether the player has a high-contrast theme on (SPI_GETHIGHCONTRAST).
bool high_contrast_on();

}  // namespace mossgate
