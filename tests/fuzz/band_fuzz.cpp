// Fuzzes the caption band's copy logic: any geometry, valid length and orientation. When the
// band is said to fit, copying it in and out must stay inside a heap frame of exactly `length`
// bytes and a band of exactly its own size, and give the frame back unchanged; when it does
// not fit, nothing is copied at all.
#include <cstdlib>
#include <cstring>
#include <vector>
#include "band_layout.h"
#include "fuzz_input.h"

namespace {
constexpr int64_t kMaxBytes = int64_t{1} << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const int32_t width = FuzzDimension(in);
    const int32_t height = FuzzDimension(in);
    const bool topDown = in.Take<uint8_t>() & 1;
    // Lengths near the band's own size are the interesting ones.
    const kf::BandLayout layout = kf::MakeBandLayout(kf::MakeGeometry(width, height));
    const int64_t wanted = layout.Empty() ? 0 : layout.bytes + (topDown ? layout.topDownOffset : 0);
    const int64_t length = wanted + static_cast<int64_t>(in.Take<int16_t>() % 64);
    const int64_t offset = kf::BandOffset(layout, topDown, length);
    if (offset < 0) return 0;
    if (layout.bytes <= 0 || offset + layout.bytes > length) std::abort();  // "fits" wrongly
    if (length > kMaxBytes) return 0;                                       // right, but too large to allocate here

    const size_t frameBytes = static_cast<size_t>(length);
    uint8_t* frame = static_cast<uint8_t*>(std::malloc(frameBytes));
    for (size_t i = 0; i < frameBytes; ++i) frame[i] = static_cast<uint8_t>(i * 29u + 3u);
    std::vector<uint8_t> original(frame, frame + frameBytes);
    uint8_t* band = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(layout.bytes)));

    kf::CopyBandIn(layout, topDown, frame + offset, band);
    kf::CopyBandOut(layout, topDown, band, frame + offset);
    if (std::memcmp(frame, original.data(), frameBytes) != 0) std::abort();
    std::free(band);
    std::free(frame);
    return 0;
}
