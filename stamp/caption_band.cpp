// The caption band over GDI: building its objects, releasing them in order, and the per-frame
// copy in, draw, flush, copy out. See caption_band.h.
#include "caption_band.h"

namespace kf {

// Drops any earlier selection first, so the guard holds at most one. A failed SelectObject leaves
// the guard empty, and a later Reset then does nothing.
bool SelectionGuard::Select(HDC dc, HGDIOBJ object) {
    Reset();
    HGDIOBJ previous = SelectObject(dc, object);
    if (previous == nullptr || previous == HGDI_ERROR) return false;
    m_dc = dc;
    m_previous = previous;
    return true;
}

void SelectionGuard::Reset() {
    if (m_dc) SelectObject(m_dc, m_previous);
    m_dc = nullptr;
    m_previous = nullptr;
}

// The order matters: both selections are undone while the context still exists, because GDI does
// not delete a font or bitmap that is selected into a context. m_pixels goes first, since it
// points into the surface's memory.
void CaptionBand::Discard() {
    m_pixels = nullptr;
    m_fontSelection.Reset();
    m_surfaceSelection.Reset();
    m_context.Reset();
    m_surface.Reset();
    m_font.Reset();
    m_layout = BandLayout{};
    m_geometry = FrameGeometry{0, 0, 0};
}

// Ends with either a complete band or none: every failure goes through Discard, and a null
// m_pixels makes both Render overloads leave the frame alone.
void CaptionBand::Build(int32_t width, int32_t height) {
    Discard();
    // Set after Discard, which does not clear it, so the height stays even when no band can be
    // built. A height of 480 gives (1440 + 50) / 100 = 14 rows.
    m_bandHeight = kf::BandHeight(height);
    const FrameGeometry geometry = MakeGeometry(width, height);
    const BandLayout layout = MakeBandLayout(geometry);
    if (layout.Empty()) return;

    m_context.Reset(CreateCompatibleDC(nullptr));
    if (!m_context) return Discard();
    // A negative height asks GDI for that character height, not a cell height that includes
    // internal leading.
    m_font.Reset(CreateFontA(-m_bandHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, kFaceName));
    if (!m_font) return Discard();

    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = m_bandHeight;  // positive: bottom-up, like the band layout
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    m_surface.Reset(CreateDIBSection(m_context.Get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!m_surface || !bits) return Discard();

    if (!m_surfaceSelection.Select(m_context.Get(), m_surface.Get())) return Discard();
    SetTextColor(m_context.Get(), kTextColour);
    SetBkColor(m_context.Get(), kBackgroundColour);
    if (!m_fontSelection.Select(m_context.Get(), m_font.Get())) return Discard();

    m_geometry = geometry;
    m_layout = layout;
    m_pixels = static_cast<uint8_t*>(bits);
}

void CaptionBand::Render(uint8_t* frame, long length, bool topDown, const char* text) {
    if (!m_pixels || !frame || !text || text[0] == '\0') return;
    // For 480 rows of stride 1920, a top-down band starts at 466 * 1920 = 894720 and needs 26880
    // bytes, so length must reach 921600.
    const int64_t offset = BandOffset(m_layout, topDown, length);
    if (offset < 0) return;

    uint8_t* band = frame + offset;
    // The pixels that DrawCell leaves untouched must be the frame's own, as the whole band is
    // copied back.
    CopyBandIn(m_layout, topDown, band, m_pixels);
    DrawCell(text);
    CopyBandOut(m_layout, topDown, m_pixels, band);
}

void CaptionBand::Render(uint8_t* frame, long length, const FrameGeometry& frameGeometry, int32_t pixelBytes,
                         bool topDown, const char* text) {
    if (frameGeometry.width != m_geometry.width || frameGeometry.height != m_geometry.height) return;
    // Equal strides and 3-byte pixels allow whole rows to be copied, padding included.
    if (pixelBytes == 3 && frameGeometry.stride == m_geometry.stride) return Render(frame, length, topDown, text);
    if (!m_pixels || !frame || !text || text[0] == '\0') return;
    const int64_t offset = PixelBandOffset(m_layout, frameGeometry, pixelBytes, topDown, length);
    if (offset < 0) return;

    uint8_t* band = frame + offset;
    CopyPixelBandIn(m_layout, frameGeometry, pixelBytes, topDown, band, m_pixels);
    DrawCell(text);
    CopyPixelBandOut(m_layout, frameGeometry, pixelBytes, topDown, m_pixels, band);
}

void CaptionBand::DrawCell(const char* text) {
    // Right and bottom are exclusive: the cell is centred over the first width - 1 columns and
    // ends one row above the band's lowest row.
    RECT cell = {0, 0, m_geometry.width - 1, m_layout.rows - 1};
    DrawTextA(m_context.Get(), text, -1, &cell, kDrawFlags);
    // GDI may batch drawing calls; without the flush, the copy out could read m_pixels before the
    // text is there.
    GdiFlush();
}

}  // namespace kf
