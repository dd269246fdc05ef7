#include "bootstrap/window/win32/win32_palette.hpp"

#include "bootstrap/window/art_data.hpp"
#include "bootstrap/window/win32/win32_paint.hpp"

namespace mossgate {

ViewPalette art_palette() {
    ViewPalette palette{};
    palette.outer = rgb(art::HERO);
    palette.header_text = rgb(art::TEXT);
    palette.header_muted_text = rgb(art::HERO_MUTED_TEXT);
    palette.card = rgb(art::CARD);
    palette.card_text = rgb(art::TEXT);
    palette.card_muted_text = rgb(art::MUTED_TEXT);
    palette.log_background = rgb(art::LOG_BACKGROUND);
    palette.log_text = rgb(art::LOG_TEXT);
    palette.bar_border = rgb(art::ACCENT_TROUGH);
    palette.bar_trough = rgb(art::ACCENT_TROUGH);
    palette.bar_fill = rgb(art::ACCENT_BAR);
    return palette;
}

// A high-contrast theme has no muted text: every text takes its surface's text colour. The
// outer panel is a dialog's face and the cards are window surfaces, as in the system's own
// windows. Those themes give both surfaces one colour, so lines in the text colour mark the
// cards, the log and the bar's trough.
ViewPalette system_palette() {
    ViewPalette palette{};
    palette.outer = GetSysColor(COLOR_BTNFACE);
    palette.header_text = GetSysColor(COLOR_BTNTEXT);
    palette.header_muted_text = GetSysColor(COLOR_BTNTEXT);
    palette.card = GetSysColor(COLOR_WINDOW);
    palette.card_text = GetSysColor(COLOR_WINDOWTEXT);
    palette.card_muted_text = GetSysColor(COLOR_WINDOWTEXT);
    palette.log_background = GetSysColor(COLOR_WINDOW);
    palette.log_text = GetSysColor(COLOR_WINDOWTEXT);
    palette.bar_border = GetSysColor(COLOR_WINDOWTEXT);
    palette.bar_trough = GetSysColor(COLOR_WINDOW);
    palette.bar_fill = GetSysColor(COLOR_HIGHLIGHT);
    palette.frame = GetSysColor(COLOR_WINDOWTEXT);
    return palette;
}

bool high_contrast_on() {
    HIGHCONTRASTW contrast{};
    contrast.cbSize = sizeof(contrast);
    return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof(contrast), &contrast, 0) &&
           (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

}  // namespace mossgate
