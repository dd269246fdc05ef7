#pragma once
// The window's colours and drawn artwork as plain data, for every view and for the icon file
// the Windows build embeds (cmake/make_icon.py reads ICON_RECTS from this file).

#include <array>
#include <cstdint>

namespace mossgate::art {

// 0xRRGGBB.
using Rgb = std::uint32_t;

inline constexpr int ICON_SIZE = 32;
inline constexpr int HEADER_ART_WIDTH = 96;
inline constexpr int HEADER_ART_HEIGHT = 72;

inline constexpr Rgb WINDOW_BACKGROUND = 0xEDE6D8;
inline constexpr Rgb CARD = 0xFFF8EA;
inline constexpr Rgb HERO = 0xE5DBC7;
inline constexpr Rgb ACCENT_TROUGH = 0xD8D0BD;
inline constexpr Rgb ACCENT_BAR = 0x2E8B57;
inline constexpr Rgb LOG_BACKGROUND = 0x151B18;
inline constexpr Rgb LOG_TEXT = 0xEAF5ED;
inline constexpr Rgb TEXT = 0x2B241A;
inline constexpr Rgb MUTED_TEXT = 0x6B6357;
inline constexpr Rgb HERO_MUTED_TEXT = 0x5D5548;

// From (x1, y1) inclusive to (x2, y2) exclusive; later rectangles paint over earlier ones.
struct Rect {
    int x1, y1, x2, y2;
    Rgb color;
};

inline constexpr std::array<Rect, 12> ICON_RECTS{{
    {0, 0, 32, 32, 0x0C1511},
    {2, 2, 30, 30, 0x163224},
    {4, 4, 28, 28, 0x234D37},
    {6, 6, 26, 26, 0x2E8B57},
    {8, 8, 24, 24, 0x3CAA70},
    {10, 9, 22, 12, 0xF4FFF8},
    {10, 12, 13, 22, 0xF4FFF8},
    {10, 20, 22, 23, 0xF4FFF8},
    {19, 12, 22, 14, 0xF4FFF8},
    {19, 18, 22, 20, 0xF4FFF8},
    {21, 21, 26, 26, 0xC8742A},
    {22, 22, 25, 25, 0xE08A3C},
}};

// Six 18 by 18 blocks in two rows of three with gaps of 4, green where row + column is even,
// each with a dark band over its bottom 5 rows.
inline constexpr Rgb BLOCK_GREEN = 0x6AAE52;
inline constexpr Rgb BLOCK_BROWN = 0xB56E2A;
inline constexpr Rgb BLOCK_BAND = 0x5A3B25;

inline constexpr std::array<Rect, 12> header_art_rects() {
    std::array<Rect, 12> rects{};
    std::size_t i = 0;
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 3; ++c) {
            const int x = 8 + 22 * c;
            const int y = 8 + 22 * r;
            rects[i++] = {x, y, x + 18, y + 18, (r + c) % 2 == 0 ? BLOCK_GREEN : BLOCK_BROWN};
            rects[i++] = {x, y + 13, x + 18, y + 18, BLOCK_BAND};
        }
    }
    return rects;
}

}  // namespace mossgate::art
