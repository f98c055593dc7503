// Fuzzes the frame flipper: any geometry and mode, on a heap buffer of exactly the bytes the
// filter's fits test demands, so the sanitizers see any access past the frame. The fast path is
// checked against the plain kernel, and every mode must undo itself.
#include <cstdlib>
#include <cstring>
#include <vector>
#include "frame_flipper.h"
#include "fuzz_input.h"

namespace {
// Larger frames add nothing the edges of small ones do not show, and slow every run.
constexpr int64_t kMaxFrameBytes = int64_t{1} << 18;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const int32_t width = FuzzDimension(in);
    const int32_t height = FuzzDimension(in);
    const int32_t mode = static_cast<int32_t>(in.Take<int8_t>());
    const kf::FrameGeometry g = kf::MakeGeometry(width, height);
    const int64_t bytes = kf::FrameBytes(g);
    if (bytes < 0 || bytes > kMaxFrameBytes) return 0;  // never fits a sample

    // Exactly `bytes` bytes (one for an empty frame, which must stay untouched).
    const size_t n = bytes > 0 ? static_cast<size_t>(bytes) : 1;
    uint8_t* frame = static_cast<uint8_t*>(std::malloc(n));
    const size_t given = in.RestSize() < n ? in.RestSize() : n;
    std::memcpy(frame, in.Rest(), given);
    for (size_t i = given; i < n; ++i) frame[i] = static_cast<uint8_t>(i * 131u + 7u);
    std::vector<uint8_t> original(frame, frame + n);
    std::vector<uint8_t> reference(original);

    kf::FlipFrame(frame, g, mode);
    kf::FlipFrameReference(reference.data(), g, mode);
    if (std::memcmp(frame, reference.data(), n) != 0) std::abort();
    if (bytes == 0 && std::memcmp(frame, original.data(), n) != 0) std::abort();
    kf::FlipFrame(frame, g, mode);
    if (std::memcmp(frame, original.data(), n) != 0) std::abort();
    std::free(frame);
    return 0;
}
