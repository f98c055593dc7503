// The stamp filter's per-frame cost in the real module (korvane.ax loaded from beside this
// program) under Wine, single thread: IMemInputPin::Receive on the filter's input pin with a
// sample of the graph's system allocator, in a paused graph (test source -> stamp filter ->
// null sink) that shares that allocator, so the in-place path runs as in a player. Then the
// same steps one by one on a GDI band of the same size (the band copies, the text formatting,
// DrawTextA with a changing and with a fixed text, and DrawTextA's parts), which shows where
// the time goes. Prints "KFBENCH <key> <microseconds>" lines for scripts/bench.sh.
#include <windows.h>
#include <strmif.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "band_layout.h"
#include "bench_support.h"
#include "caption_band.h"
#include "frame_geometry.h"
#include "harness.h"
#include "stamp_settings.h"
#include "stamp_text.h"

namespace {

struct Size {
    int32_t width, height;
};
// 1920x2160 doubles the frame of 1920x1080 and, at 3 % of the height, the band too.
constexpr Size kSizes[] = {{1920, 1080}, {720, 480}, {1920, 2160}};
constexpr int kBatches = 15;
constexpr int kPerBatch = 100;
// A mode that names nothing: the filter formats an empty text and leaves the frame alone, so
// what remains is the framework's path, the lock and the delivery.
constexpr LONG kModeWithoutText = 99;

std::string Key(const Size& s, const char* what) {
    return std::string("stamp/") + kfbench::Arch() + "/" + std::to_string(s.width) + "x" + std::to_string(s.height) +
           "/" + what;
}

// Receive's median per-frame time with the stamp filter set to (size, mode). Fails when the
// graph cannot be built or a frame is refused, and when a mode that draws left the frame as
// it was (the filter would have stamped nothing, and the figure would mean nothing).
HRESULT MeasureReceive(const kfbench::FilterModule& module, const Size& size, LONG mode, double& perFrame) {
    kf::ComPtr<IBaseFilter> stamp;
    KF_RETURN_IF_FAILED(
        kfbench::CreateConfigured<IStampSettings>(module, CLSID_StampFilter, size.width, size.height, mode, stamp));

    const kf::FrameGeometry geometry = kf::MakeGeometry(size.width, size.height);
    kfbench::ReceiveRig rig;
    KF_RETURN_IF_FAILED(rig.Build(stamp.Get(), size.width, size.height, static_cast<long>(kf::FrameBytes(geometry))));
    const std::vector<BYTE> before(rig.Data(), rig.Data() + rig.Bytes());
    KF_RETURN_IF_FAILED(rig.Measure(kBatches, kPerBatch, perFrame));
    const bool changed = std::memcmp(before.data(), rig.Data(), static_cast<size_t>(rig.Bytes())) != 0;
    if (changed != (mode != kModeWithoutText)) return E_UNEXPECTED;
    if (rig.SamplesReceived() != (kBatches + 1) * kPerBatch) return E_UNEXPECTED;
    return rig.Stop();
}

// The band's pixel memory, from its surface.
uint8_t* SurfacePixels(HBITMAP surface) {
    DIBSECTION section = {};
    if (GetObjectW(surface, sizeof(section), &section) != sizeof(section)) return nullptr;
    return static_cast<uint8_t*>(section.dsBm.bmBits);
}

// The stamp's steps one by one on a band built as the filter builds it, over a frame in
// ordinary memory.
int MeasureSteps(const Size& size) {
    kf::CaptionBand band;
    band.Build(size.width, size.height);
    uint8_t* pixels = band.Built() ? SurfacePixels(band.Surface()) : nullptr;
    if (!pixels) return kfbench::Fail("building the caption band", E_FAIL);
    HDC dc = band.Context();
    const kf::FrameGeometry geometry = kf::MakeGeometry(size.width, size.height);
    const kf::BandLayout layout = kf::MakeBandLayout(geometry);
    std::vector<uint8_t> frame(static_cast<size_t>(kf::FrameBytes(geometry)));
    kfbench::FillPattern(frame.data(), frame.size());
    RECT cell = {0, 0, size.width - 1, layout.rows - 1};
    char text[1024];
    uint32_t count = 0;

    kfbench::Report(Key(size, "band copy in+out"),
                    kfbench::MedianPerCall(kBatches, kPerBatch,
                                           [&] {
                                               kf::CopyBandIn(layout, false, frame.data(), pixels);
                                               kf::CopyBandOut(layout, false, pixels, frame.data());
                                           }),
                    "us");
    kfbench::Report(
        Key(size, "FormatStamp"),
        kfbench::MedianPerCall(kBatches, kPerBatch * 10, [&] { kf::FormatStamp(++count, StampFeet72, text); }), "us");
    kfbench::Report(Key(size, "DrawTextA changing text + GdiFlush"),
                    kfbench::MedianPerCall(kBatches, kPerBatch,
                                           [&] {
                                               kf::FormatStamp(++count, StampFeet72, text);
                                               DrawTextA(dc, text, -1, &cell, kf::CaptionBand::kDrawFlags);
                                               GdiFlush();
                                           }),
                    "us");
    kf::FormatStamp(1, StampFeet72, text);
    kfbench::Report(Key(size, "DrawTextA fixed text + GdiFlush"),
                    kfbench::MedianPerCall(kBatches, kPerBatch,
                                           [&] {
                                               DrawTextA(dc, text, -1, &cell, kf::CaptionBand::kDrawFlags);
                                               GdiFlush();
                                           }),
                    "us");
    // DrawTextA's own parts: measuring the line, then drawing it with an opaque cell.
    const int length = static_cast<int>(std::strlen(text));
    SIZE extent = {};
    kfbench::Report(
        Key(size, "GetTextExtentPoint32A"),
        kfbench::MedianPerCall(kBatches, kPerBatch, [&] { GetTextExtentPoint32A(dc, text, length, &extent); }), "us");
    kfbench::Report(Key(size, "ExtTextOutA opaque"),
                    kfbench::MedianPerCall(kBatches, kPerBatch,
                                           [&] {
                                               ExtTextOutA(dc, (size.width - extent.cx) / 2,
                                                           layout.rows - 1 - extent.cy, ETO_OPAQUE, nullptr, text,
                                                           static_cast<UINT>(length), nullptr);
                                               GdiFlush();
                                           }),
                    "us");
    kfbench::Report(Key(size, "CaptionBand::Render"),
                    kfbench::MedianPerCall(kBatches, kPerBatch,
                                           [&] {
                                               kf::FormatStamp(++count, StampFeet72, text);
                                               band.Render(frame.data(), static_cast<long>(frame.size()), false, text);
                                           }),
                    "us");
    std::vector<uint8_t> copy(frame.size());
    kfbench::Report(Key(size, "memcpy frame"),
                    kfbench::MedianPerCall(kBatches, kPerBatch,
                                           [&] { std::memcpy(copy.data(), frame.data(), frame.size()); }),
                    "us");
    if (size.width == kSizes[0].width && size.height == kSizes[0].height) {
        char face[LF_FACESIZE] = {};
        GetTextFaceA(dc, LF_FACESIZE, face);
        std::printf("KFINFO stamp/%s/face %s\n", kfbench::Arch(), face);
    }
    return 0;
}

int Measure() {
    const kfbench::FilterModule korvane(L"korvane.ax");
    if (!korvane.Loaded()) return kfbench::Fail("loading korvane.ax", E_FAIL);
    for (const Size& size : kSizes) {
        double stamped = 0, plumbing = 0;
        HRESULT hr = MeasureReceive(korvane, size, StampFeet72, stamped);
        if (SUCCEEDED(hr)) hr = MeasureReceive(korvane, size, kModeWithoutText, plumbing);
        if (FAILED(hr)) return kfbench::Fail("Receive through the stamp filter", hr);
        kfbench::Report(Key(size, "Receive stamped"), stamped, "us");
        kfbench::Report(Key(size, "Receive without text"), plumbing, "us");
        if (const int status = MeasureSteps(size)) return status;
    }
    return 0;
}

}  // namespace

int main() { return kfbench::RunWithCom(Measure); }
