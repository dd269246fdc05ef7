/*
 * Draws the window icon and the header picture into QImages and builds the style sheet text. Both
 * pictures are made of flat rectangles painted through fill, the icon from a table and the header
 * from a loop, so the painting order decides what stays visible.
 */
#include "bootstrap/window/art.hpp"

#include <QtGui/QPainter>
#include <array>

namespace mossgate {

// QRect takes a width and a height, hence the subtractions: (10, 9, 22, 12) becomes 12 by 3 and
// covers columns 10 to 21 and rows 9 to 11. The painter ends with the call, which leaves the image
// free for the next one.
void fill(QImage& image, int x1, int y1, int x2, int y2, QColor color) {
    QPainter painter(&image);
    painter.fillRect(QRect(x1, y1, x2 - x1, y2 - y1), color);
}

namespace {

struct Rect {
    int x1, y1, x2, y2;
    const char* color;
};

// Later rectangles paint over earlier ones.
constexpr std::array<Rect, 12> ICON_RECTS{{
    {0, 0, 32, 32, "#0C1511"},
    {2, 2, 30, 30, "#163224"},
    {4, 4, 28, 28, "#234D37"},
    {6, 6, 26, 26, "#2E8B57"},
    {8, 8, 24, 24, "#3CAA70"},
    {10, 9, 22, 12, "#F4FFF8"},
    {10, 12, 13, 22, "#F4FFF8"},
    {10, 20, 22, 23, "#F4FFF8"},
    {19, 12, 22, 14, "#F4FFF8"},
    {19, 18, 22, 20, "#F4FFF8"},
    {21, 21, 26, 26, "#C8742A"},
    {22, 22, 25, 25, "#E08A3C"},
}};

}  // namespace

QImage draw_app_icon() {
    QImage image(ICON_SIZE, ICON_SIZE, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels, so it is cleared before anything is painted.
    image.fill(Qt::transparent);
    for (const Rect& r : ICON_RECTS) fill(image, r.x1, r.y1, r.x2, r.y2, QColor(r.color));
    return image;
}

QImage draw_header_art() {
    QImage image(HEADER_ART_WIDTH, HEADER_ART_HEIGHT, QImage::Format_RGB32);
    image.fill(colors::HERO);
    const QColor green("#6AAE52");
    const QColor brown("#B56E2A");
    const QColor band("#5A3B25");
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 3; ++c) {
            // The step of 22 is an 18 pixel block plus a gap of 4. The last column starts at 52
            // and ends before 70, the last row starts at 30 and ends before 48, both inside the 96
            // by 72 image.
            const int x = 8 + 22 * c;
            const int y = 8 + 22 * r;
            fill(image, x, y, x + 18, y + 18, (r + c) % 2 == 0 ? green : brown);
            // Must follow the block's own fill, which would otherwise cover the band.
            fill(image, x, y + 13, x + 18, y + 18, band);
        }
    }
    return image;
}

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
