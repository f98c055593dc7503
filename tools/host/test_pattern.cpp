// The built-in clip's moving test pattern.
#include "test_pattern.h"

#include <cstring>

namespace host {
namespace {

struct Bgr {
    uint8_t b, g, r;
};

// Seven bars, white to blue at three quarters level, left to right.
const Bgr kBars[] = {{191, 191, 191}, {0, 191, 191}, {191, 191, 0}, {0, 191, 0},
                     {191, 0, 191},   {0, 0, 191},   {191, 0, 0}};

}  // namespace

void DrawTestPattern(uint8_t* frame, int width, int height, int stride, int index) {
    if (width <= 0 || height <= 0) return;
    const int barsBottom = height * 2 / 3;  // rows from the top
    const int side = height / 6 > 0 ? height / 6 : 1;
    // The square crosses the picture diagonally, bouncing off the edges.
    const int spanX = width > side ? width - side : 1, spanY = height > side ? height - side : 1;
    const int stepX = 5 * index % (2 * spanX), stepY = 3 * index % (2 * spanY);
    const int squareX = stepX < spanX ? stepX : 2 * spanX - stepX;
    const int squareY = stepY < spanY ? stepY : 2 * spanY - stepY;

    for (int y = 0; y < height; ++y) {  // y counts from the top of the picture
        uint8_t* row = frame + static_cast<ptrdiff_t>(height - 1 - y) * stride;
        for (int x = 0; x < width; ++x) {
            Bgr c;
            if (y >= squareY && y < squareY + side && x >= squareX && x < squareX + side) {
                c = {255, 255, 255};
            } else if (y < barsBottom) {
                c = kBars[static_cast<int64_t>(x) * 7 / width];
            } else {
                const uint8_t v = static_cast<uint8_t>(static_cast<int64_t>(x) * 255 / (width > 1 ? width - 1 : 1));
                c = {v, v, v};
            }
            row[3 * x] = c.b;
            row[3 * x + 1] = c.g;
            row[3 * x + 2] = c.r;
        }
        std::memset(row + 3 * width, 0, static_cast<size_t>(stride - 3 * width));
    }
}

}  // namespace host
