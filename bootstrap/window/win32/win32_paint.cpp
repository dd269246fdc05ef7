#include "bootstrap/window/win32/win32_paint.hpp"

#include <cstdint>

#include "bootstrap/window/bar_geometry.hpp"
#include "bootstrap/window/win32/win32_gdi.hpp"
#include "bootstrap/window/win32/win32_layout.hpp"

namespace mossgate {

namespace {

void fill(HDC dc, const RECT& rect, COLORREF color) {
    const unique_brush brush(CreateSolidBrush(color));
    FillRect(dc, &rect, brush.get());
}

// A top-down 32-bit colour bitmap of the icon's size, with its pixels.
unique_bitmap icon_canvas(std::uint32_t*& pixels) {
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof(header);
    header.bV5Width = art::ICON_SIZE;
    header.bV5Height = -art::ICON_SIZE;  // top-down rows
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    const window_dc screen(nullptr);
    unique_bitmap canvas(CreateDIBSection(screen.get(), reinterpret_cast<BITMAPINFO*>(&header),
                                          DIB_RGB_COLORS, &bits, nullptr, 0));
    pixels = static_cast<std::uint32_t*>(bits);
    return canvas;
}

}  // namespace

COLORREF rgb(art::Rgb color) {
    return RGB((color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF);
}

void paint_panels(HDC dc, const RECT& client, const Panels& panels, UINT dpi,
                  const ViewPalette& palette) {
    fill(dc, client, palette.outer);
    fill(dc, panels.status_card, palette.card);
    fill(dc, panels.log_card, palette.card);
    if (palette.frame) {
        const unique_brush frame(CreateSolidBrush(*palette.frame));
        RECT around_log = panels.log;
        InflateRect(&around_log, 1, 1);
        for (const RECT& rect : {panels.status_card, panels.log_card, around_log}) {
            FrameRect(dc, &rect, frame.get());
        }
    }
    const RECT& art = panels.art;
    for (const art::Rect& r : art::header_art_rects()) {
        fill(dc,
             RECT{art.left + scaled(r.x1, dpi), art.top + scaled(r.y1, dpi),
                  art.left + scaled(r.x2, dpi), art.top + scaled(r.y2, dpi)},
             rgb(r.color));
    }
}

void paint_bar(HDC dc, const RECT& rect, const BarState& state, const ViewPalette& palette) {
    fill(dc, rect, palette.bar_border);
    const RECT inner{rect.left + 1, rect.top + 1, rect.right - 1, rect.bottom - 1};
    if (inner.bottom <= inner.top) return;
    fill(dc, inner, palette.bar_trough);
    const bar::Span span =
        bar::filled_span(state.indeterminate, state.value, state.maximum, state.steps,
                         static_cast<int>(inner.right - inner.left));
    if (span.width > 0) {
        fill(dc,
             RECT{inner.left + span.offset, inner.top, inner.left + span.offset + span.width,
                  inner.bottom},
             palette.bar_fill);
    }
}

unique_icon draw_app_icon() {
    std::uint32_t* pixels = nullptr;
    const unique_bitmap color = icon_canvas(pixels);
    if (!color) return unique_icon();
    for (const art::Rect& r : art::ICON_RECTS) {
        for (int y = r.y1; y < r.y2; ++y) {
            for (int x = r.x1; x < r.x2; ++x) pixels[y * art::ICON_SIZE + x] = 0xFF000000 | r.color;
        }
    }
    const unique_bitmap mask(CreateBitmap(art::ICON_SIZE, art::ICON_SIZE, 1, 1, nullptr));
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = color.get();
    info.hbmMask = mask.get();
    // The icon keeps copies of both bitmaps.
    return unique_icon(CreateIconIndirect(&info));
}

}  // namespace mossgate
