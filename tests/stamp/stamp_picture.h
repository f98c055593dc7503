// Test helpers for stamped pictures: a frame buffer that ends at a guard page, a fill pattern
// that no stamp pixel can equal, and an analysis of what a stamp changed (the text cell's box,
// its colours, whether anything outside it moved). Windows only (VirtualAlloc).
#pragma once
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace stamp_test {

// Bytes that end exactly at an inaccessible page: one byte past the end faults.
class GuardedBuffer {
public:
    explicit GuardedBuffer(size_t size) : m_size(size) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        const size_t page = info.dwPageSize;
        const size_t dataPages = (size + page - 1) / page;
        m_total = (dataPages + 1) * page;
        m_base = static_cast<uint8_t*>(VirtualAlloc(nullptr, m_total, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        if (m_base) {
            DWORD old = 0;
            VirtualProtect(m_base + dataPages * page, page, PAGE_NOACCESS, &old);
            m_data = m_base + dataPages * page - size;
        }
    }
    ~GuardedBuffer() {
        if (m_base) VirtualFree(m_base, 0, MEM_RELEASE);
    }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }

private:
    size_t m_size;
    size_t m_total = 0;
    uint8_t* m_base = nullptr;
    uint8_t* m_data = nullptr;
};

// A colour for every pixel in which blue and green always differ: never grey, so never a pixel
// of the white-on-black text cell. Varies with position so that misplaced rows show.
inline void FillPattern(uint8_t* frame, int width, int height, int stride, uint8_t seed = 0) {
    for (int y = 0; y < height; ++y) {
        uint8_t* row = frame + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            row[3 * x + 0] = static_cast<uint8_t>(0x40 + (x + seed) % 64);
            row[3 * x + 1] = 0xB0;
            row[3 * x + 2] = static_cast<uint8_t>((y * 7 + seed) & 0xFF);
        }
        for (int p = 3 * width; p < stride; ++p) row[p] = static_cast<uint8_t>(0xA5 ^ y);
    }
}

// Row y of the picture counted from its bottom row (y = 0), whatever the storage order.
inline const uint8_t* PictureRow(const uint8_t* frame, int height, int stride, bool topDown, int y) {
    const int memoryRow = topDown ? height - 1 - y : y;
    return frame + static_cast<size_t>(memoryRow) * stride;
}

// What changed between two pictures of one geometry, in picture coordinates.
struct StampReport {
    int changedBytes = 0;          // every byte that differs, padding included
    int left = 0, right = 0;       // changed columns [left, right)
    int bottom = 0, top = 0;       // changed rows [bottom, top), counted from the picture's bottom
    int white = 0, black = 0, grey = 0, coloured = 0;  // changed pixels by colour
    int unchangedInBox = 0;        // pixels inside the box that kept their value
    bool paddingChanged = false;
};

inline StampReport CompareStamp(const uint8_t* before, const uint8_t* after, int width, int height,
                                int stride, bool topDown) {
    StampReport r;
    r.left = width;
    r.bottom = height;
    for (int y = 0; y < height; ++y) {
        const uint8_t* a = PictureRow(before, height, stride, topDown, y);
        const uint8_t* b = PictureRow(after, height, stride, topDown, y);
        for (int p = 0; p < stride; ++p) {
            if (a[p] == b[p]) continue;
            ++r.changedBytes;
            if (p >= 3 * width) r.paddingChanged = true;
        }
        for (int x = 0; x < width; ++x) {
            const uint8_t* pa = a + 3 * x;
            const uint8_t* pb = b + 3 * x;
            if (std::memcmp(pa, pb, 3) == 0) continue;
            if (x < r.left) r.left = x;
            if (x + 1 > r.right) r.right = x + 1;
            if (y < r.bottom) r.bottom = y;
            if (y + 1 > r.top) r.top = y + 1;
            if (pb[0] == 0xFF && pb[1] == 0xFF && pb[2] == 0xFF)
                ++r.white;
            else if (pb[0] == 0 && pb[1] == 0 && pb[2] == 0)
                ++r.black;
            else if (pb[0] == pb[1] && pb[1] == pb[2])
                ++r.grey;
            else
                ++r.coloured;
        }
    }
    if (r.changedBytes == 0) return StampReport{};
    for (int y = r.bottom; y < r.top; ++y) {
        const uint8_t* a = PictureRow(before, height, stride, topDown, y);
        const uint8_t* b = PictureRow(after, height, stride, topDown, y);
        for (int x = r.left; x < r.right; ++x)
            if (std::memcmp(a + 3 * x, b + 3 * x, 3) == 0) ++r.unchangedInBox;
    }
    return r;
}

// A picture stored in the other row order: row k becomes row height - 1 - k.
inline std::vector<uint8_t> ReverseRows(const uint8_t* frame, int height, int stride) {
    std::vector<uint8_t> out(static_cast<size_t>(height) * stride);
    for (int k = 0; k < height; ++k)
        std::memcpy(out.data() + static_cast<size_t>(height - 1 - k) * stride,
                    frame + static_cast<size_t>(k) * stride, static_cast<size_t>(stride));
    return out;
}

}  // namespace stamp_test
