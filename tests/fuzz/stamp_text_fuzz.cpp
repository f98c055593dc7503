// Fuzzes the stamp text: any count and mode. The text always ends within the 26-byte buffer
// (a heap block of exactly that size, so an overrun is caught), is at most 25 characters, and is
// empty exactly for the modes that name nothing.
#include <cstdlib>
#include <cstring>
#include "fuzz_input.h"
#include "stamp_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const uint32_t count = in.Take<uint32_t>();
    const int32_t mode = in.Take<int32_t>();
    char* out = static_cast<char*>(std::malloc(kf::kStampTextBytes));
    std::memset(out, 'x', kf::kStampTextBytes);
    if (kf::FormatStamp(count, mode, out) != out) std::abort();
    const void* nul = std::memchr(out, '\0', kf::kStampTextBytes);
    if (!nul) std::abort();
    const size_t length = static_cast<const char*>(nul) - out;
    if (length > 25) std::abort();
    const bool named = static_cast<uint32_t>(mode) <= 7u;
    if (named != (length > 0)) std::abort();
    for (size_t i = 0; i < length; ++i) {
        if (out[i] < 0x20 || out[i] > 0x7e) std::abort();  // printable ASCII only
    }
    std::free(out);
    return 0;
}
