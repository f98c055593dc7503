// What the transforms' tests share: a transform made through its creation function, video
// types, samples over the platform's memory and 2D buffers and over guard-paged memory of our
// own, one frame through ProcessInput and ProcessOutput, and the frames the DirectShow
// filters make of the same input. Windows only; Media Foundation is started for the whole
// program.
#pragma once
#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mftransform.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "com_ptr.h"
#include "guarded_buffer.h"
#include "harness.h"
#include "unknown.h"

namespace mfttest {

using CreateFunction = CUnknown*(WINAPI*)(LPUNKNOWN, HRESULT*);

// A new transform from its creation function, held through IMFTransform.
HRESULT CreateTransform(CreateFunction create, kf::ComPtr<IMFTransform>& out);

// Video of subtype (MFVideoFormat_RGB24 or _RGB32) and size; stride 0 sets no
// MF_MT_DEFAULT_STRIDE (the default: bottom-up rows of the default stride).
kf::ComPtr<IMFMediaType> VideoType(const GUID& subtype, UINT32 width, UINT32 height, LONG stride = 0);
// Both streams of transform set to that type; false with a test failure when refused.
testing::AssertionResult Negotiate(IMFTransform* transform, IMFMediaType* type);

// One frame's memory layout: pixelBytes 3 or 4, the stride the default one for that size.
struct PixelLayout {
    int32_t width = 0, height = 0, pixelBytes = 3, stride = 0;
    bool topDown = false;
    size_t Bytes() const { return static_cast<size_t>(stride) * height; }
    LONG SignedStride() const { return topDown ? stride : -stride; }
    const GUID& Subtype() const { return pixelBytes == 4 ? MFVideoFormat_RGB32 : MFVideoFormat_RGB24; }
};
PixelLayout MakePixelLayout(int32_t width, int32_t height, int32_t pixelBytes, bool topDown);
// The type of that layout, with its signed stride.
kf::ComPtr<IMFMediaType> LayoutType(const PixelLayout& layout);

// A sample of one buffer holding bytes: the platform's memory buffer (MFCreateMemoryBuffer),
// with the sample time and duration given.
kf::ComPtr<IMFSample> MemorySample(const std::vector<BYTE>& bytes, LONGLONG time = 0, LONGLONG duration = 0);
// A sample whose one buffer is our guard-paged memory: exactly bytes.size() valid bytes,
// followed at once by a no-access page. The buffer keeps the memory alive.
kf::ComPtr<IMFSample> GuardedSample(const std::vector<BYTE>& bytes);
// A sample over the platform's 2D buffer (MFCreate2DMediaBuffer) for the layout, filled
// with bytes laid out as the layout says (rows in memory order); nullptr where the platform
// has no 2D buffers.
kf::ComPtr<IMFSample> TwoDimensionalSample(const PixelLayout& layout, const std::vector<BYTE>& bytes);

// The bytes of the sample's buffers, one after another (2D buffers in memory row order).
std::vector<BYTE> SampleBytes(IMFSample* sample, const PixelLayout* layout = nullptr);

// One sample in and out: ProcessInput, then ProcessOutput with no sample of the caller's.
// The output sample, or a test failure.
testing::AssertionResult RunSample(IMFTransform* transform, IMFSample* in, kf::ComPtr<IMFSample>& out);

// A picture whose three colour bytes vary with position and frame (blue and green always
// differ, so no pixel is grey like the stamp's cell); a 4-byte pixel's fourth byte is its
// own pattern; row padding is 0xA5 ^ row. The same picture for either row order.
std::vector<BYTE> MakePicture(const PixelLayout& layout, int frameIndex);
// The 24-bit frame with the colour bytes of a 32-bit one (padding as MakePicture's).
std::vector<BYTE> ColourBytes(const PixelLayout& layout32, const std::vector<BYTE>& frame32, PixelLayout& layout24);

// The frames a DirectShow filter (made by its creation function, SetFormat(width, height,
// mode) applied when mode is given) makes of the 24-bit frames, in a graph of the harness's
// test source and sink.
testing::AssertionResult FilterFrames(CreateFunction create, REFIID settingsIid, const PixelLayout& layout24,
                                      const std::vector<std::vector<BYTE>>& frames, bool configure, LONG mode,
                                      std::vector<std::vector<BYTE>>& out);

}  // namespace mfttest
