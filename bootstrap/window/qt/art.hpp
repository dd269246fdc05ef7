#pragma once
// The window's drawn artwork and its colours. UI thread only (QImage is fine anywhere,
// but everything here is used while the window is built).

#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QImage>

#include "bootstrap/window/art_data.hpp"

namespace mossgate {

using art::HEADER_ART_HEIGHT;
using art::HEADER_ART_WIDTH;
using art::ICON_SIZE;

inline QColor qcolor(art::Rgb rgb) {
    return QColor::fromRgb(static_cast<QRgb>(rgb));
}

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
inline const QColor WINDOW_BACKGROUND = qcolor(art::WINDOW_BACKGROUND);
inline const QColor CARD = qcolor(art::CARD);
inline const QColor HERO = qcolor(art::HERO);
inline const QColor ACCENT_TROUGH = qcolor(art::ACCENT_TROUGH);
inline const QColor ACCENT_BAR = qcolor(art::ACCENT_BAR);
inline const QColor LOG_BACKGROUND = qcolor(art::LOG_BACKGROUND);
inline const QColor LOG_TEXT = qcolor(art::LOG_TEXT);
inline const QColor TEXT = qcolor(art::TEXT);
inline const QColor MUTED_TEXT = qcolor(art::MUTED_TEXT);
inline const QColor HERO_MUTED_TEXT = qcolor(art::HERO_MUTED_TEXT);
}  // namespace colors

}  // namespace mossgate
