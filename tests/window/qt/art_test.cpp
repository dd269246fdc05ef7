/*
 * Checks how the updater window looks: its drawn icon and header art pixel by pixel, then the real
 * window's colours, font and behaviour when resized. The drawing tests call the draw functions
 * alone and need no window. The window tests first get the application from the fixture, then
 * build a view and a window on it, and let events run before they measure, because Qt lays out and
 * paints through its event loop.
 */
#include <gtest/gtest.h>

#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QStyle>

#include "bootstrap/window/qt/art.hpp"
#include "bootstrap/window/qt/progress_bar.hpp"
#include "bootstrap/window/qt/qt_window_view.hpp"
#include "window/qt/window_fixture.hpp"

namespace mossgate {
namespace {

TEST(AppIcon, PixelsOfTheDrawing) {
    const QImage icon = draw_app_icon();
    ASSERT_EQ(icon.size(), QSize(32, 32));
    const struct {
        int x, y;
        const char* color;
    } pixels[] = {
        {0, 0, "#0c1511"},   {31, 31, "#0c1511"}, {2, 2, "#163224"},   {4, 4, "#234d37"},
        {6, 6, "#2e8b57"},   {15, 15, "#3caa70"}, {11, 15, "#f4fff8"}, {10, 9, "#f4fff8"},
        {21, 21, "#c8742a"}, {23, 23, "#e08a3c"}, {25, 25, "#c8742a"}, {26, 26, "#234d37"},
    };
    for (const auto& p : pixels) {
        // name() gives the colour as "#rrggbb" and leaves the alpha out, which is why opacity gets
        // a loop of its own below.
        EXPECT_EQ(icon.pixelColor(p.x, p.y).name(), p.color) << p.x << "," << p.y;
    }
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) ASSERT_EQ(icon.pixelColor(x, y).alpha(), 255);
    }
}

TEST(HeaderArt, SixCheckeredBlocksWithDarkBands) {
    const QImage art = draw_header_art();
    ASSERT_EQ(art.size(), QSize(96, 72));
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 3; ++c) {
            SCOPED_TRACE(testing::Message() << "block " << r << "," << c);
            // The blocks are 18 pixels wide with gaps of 4, so they repeat every 22. The block at
            // row 1, column 2 starts at x = 8 + 44 = 52 and y = 8 + 22 = 30, ends at x = 69, and
            // has the gap's colour at x = 70.
            const int x = 8 + 22 * c;
            const int y = 8 + 22 * r;
            // The colours alternate like a chessboard: row 1, column 2 has the sum 3, which is
            // odd, so that block is brown.
            const char* block = (r + c) % 2 == 0 ? "#6aae52" : "#b56e2a";
            EXPECT_EQ(art.pixelColor(x, y).name(), block);
            EXPECT_EQ(art.pixelColor(x + 17, y + 12).name(), block);
            // Rows 0 to 12 of a block carry its own colour and rows 13 to 17 the dark band. The
            // checks sit on both edges of that change.
            EXPECT_EQ(art.pixelColor(x, y + 13).name(), "#5a3b25");
            EXPECT_EQ(art.pixelColor(x + 17, y + 17).name(), "#5a3b25");
            EXPECT_EQ(art.pixelColor(x + 18, y).name(), "#e5dbc7");  // gap on the right
            EXPECT_EQ(art.pixelColor(x, y + 18).name(), "#e5dbc7");  // gap below
        }
    }
    EXPECT_EQ(art.pixelColor(0, 0).name(), "#e5dbc7");
}

TEST(WindowLook, IconHeaderArtAndLogColours) {
    test::qt_app();
    QtWindowView view;
    UpdaterWindow window("https://example.invalid/x.zip", view);
    // QImage's == compares size and pixels, so the view must hold the same drawing that the first
    // test checks.
    EXPECT_EQ(view._app_icon_image, draw_app_icon());
    EXPECT_FALSE(view.root->windowIcon().isNull());
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    const auto* art = view.root->findChild<QLabel*>("header_art");
    ASSERT_NE(art, nullptr);
    EXPECT_EQ(art->size(), QSize(96, 72));
    EXPECT_EQ(art->pixmap().toImage().pixelColor(8, 8).name(), "#6aae52");
    EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");
    EXPECT_EQ(view.root->font().pointSize(), 10);

    view.root->show();
    test::process_for(20);
    const QPalette log = view.log_view->palette();
    EXPECT_EQ(log.color(QPalette::Base).name(), "#151b18");
    EXPECT_EQ(log.color(QPalette::Text).name(), "#eaf5ed");
}

TEST(WindowLook, ExtraHeightGoesToTheLogAndExtraWidthToTheContent) {
    test::qt_app();
    QtWindowView view;
    UpdaterWindow window("https://example.invalid/x.zip", view);
    view.root->show();
    test::process_for(20);
    const auto* art = view.root->findChild<QLabel*>("header_art");
    const auto* detail = view.root->findChild<QLabel*>("detail_line");
    // Sizes are taken once the window is laid out, since the checks below compare differences and
    // not absolute sizes.
    const QSize log_before = view.log_view->size();
    const QSize bar_before = view.progress_bar->size();
    const QPoint art_before = art->pos();

    view.root->resize(900, 700);
    test::process_for(20);
    // The window opens at 620 by 420, so it grows by 900 - 620 = 280 in width and 700 - 420 = 280
    // in height. The log takes all of the extra height, so nothing above it may grow.
    EXPECT_EQ(view.log_view->height() - log_before.height(), 280);
    EXPECT_EQ(view.log_view->width() - log_before.width(), 280);
    EXPECT_EQ(view.progress_bar->width() - bar_before.width(), 280);
    EXPECT_EQ(view.progress_bar->height(), bar_before.height());
    EXPECT_EQ(art->size(), QSize(96, 72));
    EXPECT_EQ(art->pos(), art_before);
    EXPECT_LE(detail->width(), 560);
}

}  // namespace
}  // namespace mossgate
