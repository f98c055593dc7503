// Helpers for the host's tests: running kfhost.exe as a child process with its output
// captured, a scratch folder per test, and AVI and PNG files written and read back through the
// system's AVI file services and WIC, independently of the host's own writers.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

namespace kftest {

struct ProcessResult {
    int exit = -1;
    std::string out;
    std::string err;
};

// Runs kfhost.exe (beside this test program) with these arguments in `folder`.
ProcessResult RunKfhost(const std::vector<std::wstring>& args, const std::wstring& folder);

// A new empty folder under the temporary folder, removed with its files on destruction.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::wstring& Path() const { return m_path; }
    std::wstring File(const std::wstring& name) const { return m_path + L"\\" + name; }
    // The names of the files in the folder, sorted.
    std::vector<std::wstring> Files() const;

private:
    std::wstring m_path;
};

bool FileExists(const std::wstring& path);
std::vector<BYTE> ReadWholeFile(const std::wstring& path);
void WriteWholeFile(const std::wstring& path, const std::string& bytes);

// Frames as AVI files hold them: bottom-up rows padded to four bytes.
struct Video {
    LONG width = 0, height = 0;
    WORD bitCount = 24;
    DWORD compression = BI_RGB;
    std::vector<std::vector<BYTE>> frames;
};

// Writes `video` with AVIFile (25 frames a second); false on failure.
bool WriteAvi(const std::wstring& path, const Video& video);
// Reads the first video stream with AVIFile; false when the file cannot be read.
bool ReadAvi(const std::wstring& path, Video* video);

// Decodes a PNG with WIC into the bottom-up, padded 24-bit layout of Video frames.
bool ReadPng(const std::wstring& path, LONG* width, LONG* height, std::vector<BYTE>* frame);

}  // namespace kftest
