// CaptionBand: the stamp filter's offscreen strip, a 24-bit GDI surface as wide as the picture
// and as high as the caption font, with the font selected into its drawing context. Render
// copies the bottom rows of a frame in, draws one line of text and copies them back. Each GDI
// object has exactly one owner below; the band is never used by two threads at once (the
// filter's own lock serialises Build, Discard and Render).
#pragma once
#include <windows.h>

#include <cstdint>
#include <utility>

#include "band_layout.h"
#include "handles.h"
#include "frame_geometry.h"

namespace kf {

// An object selected into a drawing context; Reset() selects the context's previous object
// back, so the owned object is free to be deleted.
class [[nodiscard]] SelectionGuard {
public:
    SelectionGuard() = default;
    ~SelectionGuard() { Reset(); }
    SelectionGuard(const SelectionGuard&) = delete;
    SelectionGuard& operator=(const SelectionGuard&) = delete;

    // Selects object into dc; false (and nothing held) when GDI refuses.
    bool Select(HDC dc, HGDIOBJ object);
    void Reset();

private:
    HDC m_dc = nullptr;
    HGDIOBJ m_previous = nullptr;
};

class CaptionBand {
public:
    // The text cell is drawn with these flags: one line, centred, standing on the rectangle's
    // bottom edge, not clipped to it (DT_CENTER | DT_BOTTOM | DT_SINGLELINE | DT_NOCLIP).
    static constexpr UINT kDrawFlags = DT_CENTER | DT_BOTTOM | DT_SINGLELINE | DT_NOCLIP;
    static constexpr COLORREF kTextColour = 0xFFFFFF;
    static constexpr COLORREF kBackgroundColour = 0;
    static constexpr const char* kFaceName = "Verdana";

    CaptionBand() = default;
    ~CaptionBand() { Discard(); }
    CaptionBand(const CaptionBand&) = delete;
    CaptionBand& operator=(const CaptionBand&) = delete;

    // Releases the old objects, then makes the context, font and surface for a picture of
    // width x height. A width or height of 0 or less, a height below 17 (no rows), or any
    // creation that fails leaves the band empty, and an empty band draws nothing.
    void Build(int32_t width, int32_t height);
    // Releases the context, then the surface, then the font. Nothing to do on an empty band.
    void Discard();
    // Stamps text into the bottom band of the frame in place: frame holds `length` valid
    // bytes laid out by the geometry the band was built for, rows top-down when topDown is
    // set. Touches nothing unless the band is built, the text is not empty and the whole band
    // lies within the valid bytes.
    void Render(uint8_t* frame, long length, bool topDown, const char* text);

    // The same for a frame with a stride of its own and pixels of `pixelBytes` bytes (3, or 4
    // with a fourth byte after blue, green and red, which is never touched): the band must be
    // built for the frame's width and height. A frame laid out as the band is takes the copy
    // of whole rows above.
    void Render(uint8_t* frame, long length, const FrameGeometry& frameGeometry, int32_t pixelBytes, bool topDown,
                const char* text);

    int32_t BandHeight() const { return m_bandHeight; }
    bool Built() const { return m_pixels != nullptr; }
    // The band's objects, for inspection; null on an empty band.
    HDC Context() const { return m_context.Get(); }
    HBITMAP Surface() const { return m_surface.Get(); }
    HFONT Font() const { return m_font.Get(); }

private:
    // Draws text into the band's pixels, which hold the frame's band.
    void DrawCell(const char* text);

    int32_t m_bandHeight = 0;
    FrameGeometry m_geometry{0, 0, 0};  // the geometry the objects were made for
    BandLayout m_layout;
    // Declared so that destruction releases the selections, then the context, the surface
    // and the font, the order Discard uses.
    UniqueFont m_font;
    UniqueBitmap m_surface;
    UniqueDC m_context;
    SelectionGuard m_surfaceSelection;
    SelectionGuard m_fontSelection;
    uint8_t* m_pixels = nullptr;
};

}  // namespace kf
