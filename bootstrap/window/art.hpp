#pragma once
// The window's drawn artwork and its colours. UI thread only (QImage is fine anywhere,
// but everything here is used while the window is built).

#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QImage>

namespace mossgate {

inline constexpr int ICON_SIZE = 32;
inline constexpr int HEADER_ART_WIDTH = 96;
inline constexpr int HEADER_ART_HEIGHT = 72;

// Fills the rectangle from (x1, y1) inclusive to (x2, y2) exclusive.
void fill(QImage& image, int x1, int y1, int x2, int y2, QColor color);

// The 32 by 32 window icon: nested rings, a light glyph and an orange corner mark.
QImage draw_app_icon();

// The header art: six blocks in two rows of three on the header's background.
QImage draw_header_art();

// The style sheet for the named styles (Card, HeroCard, Title, Muted, HeroTitle, HeroMuted)
// and the log view. Widgets take a style by the "mgStyle" property.
QString window_style_sheet();

// Every colour of the window's panels, texts and bar; the style sheet and the progress bar
// take theirs from here.
namespace colors {
inline const QColor WINDOW_BACKGROUND{0xED, 0xE6, 0xD8};
inline const QColor CARD{0xFF, 0xF8, 0xEA};
inline const QColor HERO{0xE5, 0xDB, 0xC7};
inline const QColor ACCENT_TROUGH{0xD8, 0xD0, 0xBD};
inline const QColor ACCENT_BAR{0x2E, 0x8B, 0x57};
inline const QColor LOG_BACKGROUND{0x15, 0x1B, 0x18};
inline const QColor LOG_TEXT{0xEA, 0xF5, 0xED};
inline const QColor TEXT{0x2B, 0x24, 0x1A};
inline const QColor MUTED_TEXT{0x6B, 0x63, 0x57};
inline const QColor HERO_MUTED_TEXT{0x5D, 0x55, 0x48};
}  // namespace colors

}  // namespace mossgate
