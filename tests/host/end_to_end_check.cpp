// The end-to-end check: compares what kfhost wrote, decoded independently by FFmpeg into raw
// top-down BGR frames, with the input frames put through a plain model of the chain. A flip is
// checked byte for byte; the stamp may change only the bottom band (3 % of the height, rounded
// up) of the picture at the point of the chain where it stands, must change it from frame to
// frame, and must leave every other byte as it was.
//
// Run by end_to_end.sh in its work folder, which holds cases.txt:
//   size WIDTH HEIGHT FRAMES
//   case NAME CHAIN          (CHAIN: comma separated steps, stamp or flip:MODE)
//   snapshot NAME NUMBER     (NAME-frameNUMBER.png.bgr is frame NUMBER of NAME.bgr)
// and in.bgr, NAME.bgr, NAME-frameN.png.bgr as FFmpeg decoded them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // top-down rows of 3 * width bytes
    std::vector<bool> band;       // per row: the stamp may have drawn here

    uint8_t* Row(int y) { return &pixels[static_cast<size_t>(y) * 3 * width]; }
    void SwapRows(int a, int b) {
        std::swap_ranges(Row(a), Row(a) + 3 * width, Row(b));
        const bool t = band[a];
        band[a] = band[b];
        band[b] = t;
    }
    void MirrorRow(int y) {
        uint8_t* r = Row(y);
        for (int l = 0, h = width - 1; l < h; ++l, --h)
            for (int k = 0; k < 3; ++k) std::swap(r[3 * l + k], r[3 * h + k]);
    }
};

void ReverseRows(Picture& p, int first, int step) {
    std::vector<int> rows;
    for (int y = first; y < p.height; y += step) rows.push_back(y);
    for (size_t i = 0, j = rows.size() - 1; i < j; ++i, --j) p.SwapRows(rows[i], rows[j]);
}

// The model of one step, by the mode names of the command line.
bool Apply(const std::string& step, Picture& p) {
    if (step == "stamp") {
        const int rows = (3 * p.height + 99) / 100;
        for (int y = p.height - rows; y < p.height; ++y) p.band[y] = true;
        return true;
    }
    const std::string mode = step.substr(step.find(':') + 1);
    const bool mirror = mode == "mirror" || mode == "halfturn" || mode == "fields-halfturn";
    if (mode == "vertical" || mode == "halfturn") ReverseRows(p, 0, 1);
    else if (mode == "fields-vertical" || mode == "fields-halfturn") {
        ReverseRows(p, 0, 2);
        ReverseRows(p, 1, 2);
    } else if (mode != "mirror") return false;
    if (mirror)
        for (int y = 0; y < p.height; ++y) p.MirrorRow(y);
    return true;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Manifest {
    int width = 0, height = 0, frames = 0;
    std::vector<std::pair<std::string, std::string>> cases;  // name, chain
    std::vector<std::pair<std::string, int>> snapshots;      // name, frame number
};

Manifest ReadManifest() {
    Manifest m;
    std::ifstream in("cases.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind, name, value;
        words >> kind;
        if (kind == "size") words >> m.width >> m.height >> m.frames;
        else if (kind == "case" && (words >> name >> value)) m.cases.push_back({name, value});
        else if (kind == "snapshot" && (words >> name >> value)) m.snapshots.push_back({name, std::stoi(value)});
    }
    return m;
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        m = ReadManifest();
        ASSERT_GT(m.width, 0) << "no cases.txt in the work folder";
        input = ReadBytes("in.bgr");
        frameBytes = static_cast<size_t>(3) * m.width * m.height;
        ASSERT_EQ(input.size(), frameBytes * m.frames) << "in.bgr";
    }
    Picture InputFrame(int f) const {
        Picture p;
        p.width = m.width;
        p.height = m.height;
        p.pixels.assign(input.begin() + f * frameBytes, input.begin() + (f + 1) * frameBytes);
        p.band.assign(m.height, false);
        return p;
    }
    Manifest m;
    std::vector<uint8_t> input;
    size_t frameBytes = 0;
};

TEST_F(EndToEnd, EveryOutputIsTheInputThroughTheChain) {
    ASSERT_FALSE(m.cases.empty());
    for (const auto& c : m.cases) {
        SCOPED_TRACE(c.first + " (" + c.second + ")");
        const std::vector<uint8_t> output = ReadBytes(c.first + ".bgr");
        ASSERT_EQ(output.size(), input.size()) << "frames or size differ";
        std::vector<std::string> steps;
        std::stringstream chain(c.second);
        for (std::string s; std::getline(chain, s, ',');) steps.push_back(s);
        const bool stamped = std::find(steps.begin(), steps.end(), "stamp") != steps.end();

        std::vector<uint8_t> previousBand;
        for (int f = 0; f < m.frames; ++f) {
            Picture expected = InputFrame(f);
            for (const std::string& s : steps) ASSERT_TRUE(Apply(s, expected)) << "unknown step " << s;
            const uint8_t* out = &output[f * frameBytes];
            std::vector<uint8_t> band;
            for (int y = 0; y < m.height; ++y) {
                const uint8_t* got = out + static_cast<size_t>(y) * 3 * m.width;
                if (expected.band[y]) {
                    band.insert(band.end(), got, got + 3 * m.width);
                    continue;
                }
                ASSERT_TRUE(std::equal(got, got + 3 * m.width, expected.Row(y)))
                    << "frame " << f + 1 << ", row " << y << " from the top differs";
            }
            if (!stamped) continue;
            std::vector<uint8_t> unstamped;
            for (int y = 0; y < m.height; ++y)
                if (expected.band[y]) unstamped.insert(unstamped.end(), expected.Row(y), expected.Row(y) + 3 * m.width);
            EXPECT_NE(band, unstamped) << "frame " << f + 1 << " carries no stamp";
            if (f > 0) {
                EXPECT_NE(band, previousBand) << "the stamp of frame " << f + 1 << " is that of the frame before";
            }
            previousBand = band;
        }
    }
}

TEST_F(EndToEnd, SnapshotsAreTheirFrames) {
    ASSERT_FALSE(m.snapshots.empty());
    for (const auto& s : m.snapshots) {
        const std::string png = s.first + "-frame" + std::to_string(s.second) + ".png.bgr";
        SCOPED_TRACE(png);
        const std::vector<uint8_t> output = ReadBytes(s.first + ".bgr"), picture = ReadBytes(png);
        ASSERT_EQ(picture.size(), frameBytes);
        ASSERT_GE(output.size(), frameBytes * s.second);
        EXPECT_TRUE(std::equal(picture.begin(), picture.end(), output.begin() + (s.second - 1) * frameBytes));
    }
}

}  // namespace
