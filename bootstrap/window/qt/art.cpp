/*
 * Turns the plain rectangles and colours of art_data.hpp into the QImages and the style sheet used
 * by the Qt view. The tables fix the painting order, and qcolor converts each rectangle's number
 * on the way to fill.
 */
#include "bootstrap/window/qt/art.hpp"

#include <QtGui/QPainter>

namespace mossgate {

// Turns the exclusive corner into a size: (21, 21, 26, 26) fills 5 by 5 pixels, the last at (25,
// 25).
void fill(QImage& image, int x1, int y1, int x2, int y2, QColor color) {
    QPainter painter(&image);
    painter.fillRect(QRect(x1, y1, x2 - x1, y2 - y1), color);
}

QImage draw_app_icon() {
    QImage image(ICON_SIZE, ICON_SIZE, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // Table order matters: the final 3 by 3 square lies on the 5 by 5 one before it and leaves a
    // one pixel rim.
    for (const art::Rect& r : art::ICON_RECTS) fill(image, r.x1, r.y1, r.x2, r.y2, qcolor(r.color));
    return image;
}

QImage draw_header_art() {
    QImage image(HEADER_ART_WIDTH, HEADER_ART_HEIGHT, QImage::Format_RGB32);
    image.fill(colors::HERO);
    // Each block comes directly before its band: the first spans rows 8 to 25, its band rows 21 to
    // 25.
    for (const art::Rect& r : art::header_art_rects()) {
        fill(image, r.x1, r.y1, r.x2, r.y2, qcolor(r.color));
    }
    return image;
}

// The arguments of arg fill %1 to %8 by position, so their order must match the numbering below.
QString window_style_sheet() {
    // %1 card, %2 hero card, %3 text, %4 muted text, %5 muted text on the hero card,
    // %6 log background, %7 log text, %8 selection in the log.
    return QStringLiteral(R"(
QWidget[mgStyle="Card"] { background-color: %1; }
QWidget[mgStyle="HeroCard"] { background-color: %2; }
QLabel[mgStyle="Title"] {
    background-color: %1; color: %3;
    font-family: "Bahnschrift SemiBold"; font-size: 16pt;
}
QLabel[mgStyle="Muted"] { background-color: %1; color: %4; }
QLabel[mgStyle="HeroTitle"] {
    background-color: %2; color: %3;
    font-family: "Bahnschrift SemiBold"; font-size: 18pt;
}
QLabel[mgStyle="HeroMuted"] { background-color: %2; color: %5; }
QPlainTextEdit#log_text {
    background-color: %6; color: %7;
    selection-background-color: %8; selection-color: %7;
    border: none; padding: 10px;
    font-family: "Consolas"; font-size: 10pt;
}
)")
        .arg(colors::CARD.name(), colors::HERO.name(), colors::TEXT.name(),
             colors::MUTED_TEXT.name(), colors::HERO_MUTED_TEXT.name(),
             colors::LOG_BACKGROUND.name(), colors::LOG_TEXT.name(), colors::ACCENT_BAR.name());
}

}  // namespace mossgate
