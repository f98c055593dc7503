// The host tests' helpers: child processes, scratch folders, AVI and PNG files.
#include "host_support.h"

#include <objbase.h>
#include <vfw.h>
#include <wincodec.h>

#include <algorithm>

#include "com_ptr.h"

namespace kftest {
namespace {

// Passing a null module asks for the path of the running program itself. The string is built from
// the returned length, and cutting at the last separator drops both it and the program's name:
// C:\t\tests.exe gives C:\t, so a caller adds its own backslash.
std::wstring HereFolder() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path, n);
    return p.substr(0, p.find_last_of(L"\\/"));
}

// Wraps an argument in double quotes and puts a backslash before an inner quote, so that spaces do
// not split it and an empty argument still arrives: a "b" becomes "a \"b\"".
std::wstring Quote(const std::wstring& arg) {
    std::wstring q = L"\"";
    for (wchar_t c : arg) {
        if (c == L'"') q += L'\\';
        q += c;
    }
    return q + L"\"";
}

// The security attributes mark the handle inheritable; without that the child could not write
// through it, even though its number is in the startup information. CREATE_ALWAYS empties a file
// left under the same name.
HANDLE InheritableFile(const std::wstring& path) {
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
}

// The bytes are taken as they are, with no change of encoding or line ends; a file that cannot be
// opened gives an empty string.
std::string ReadText(const std::wstring& path) {
    const std::vector<BYTE> bytes = ReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Ties AVIFile's start and end to a scope, so the early returns of WriteAvi and ReadAvi clean up
// as well. The order matters: the stream goes before its file, and both before AVIFileExit.
// Releasing the file is also what completes a written one, so WriteAvi's caller finds it closed.
struct AviSession {
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    AviSession() { AVIFileInit(); }
    ~AviSession() {
        if (stream) AVIStreamRelease(stream);
        if (file) AVIFileRelease(file);
        AVIFileExit();
    }
};

// Rounds a row up to whole 32-bit units, as device-independent bitmaps require. For 33 pixels of
// 24 bits: 792 + 31 = 823, divided by 32 gives 25, times 4 gives 100 bytes, one of them padding.
LONG Stride(LONG width, WORD bitCount) { return ((width * bitCount + 31) / 32) * 4; }

}  // namespace

// Starts the program, waits for it with no time limit and then reads what it wrote. The output
// goes to files, not pipes, so the child cannot stall on a full pipe while this process waits. If
// the program does not start, exit keeps its -1 and both texts are empty.
ProcessResult RunKfhost(const std::vector<std::wstring>& args, const std::wstring& folder) {
    ProcessResult result;
    std::wstring command = Quote(HereFolder() + L"\\kfhost.exe");
    for (const std::wstring& a : args) command += L" " + Quote(a);
    // The process id keeps apart test programs that run at the same time, the counter the runs
    // within one program.
    static LONG counter = 0;
    const std::wstring tag = std::to_wstring(GetCurrentProcessId()) + L"-" +
                             std::to_wstring(InterlockedIncrement(&counter));
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring outPath = std::wstring(temp) + L"kfhost-out-" + tag,
                       errPath = std::wstring(temp) + L"kfhost-err-" + tag;
    HANDLE out = InheritableFile(outPath), err = InheritableFile(errPath);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    // With STARTF_USESTDHANDLES the child takes its three standard handles from here, so it does
    // not get the test program's own input.
    si.hStdInput = INVALID_HANDLE_VALUE;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi = {};
    // CreateProcessW may write into the command line it is given, so it gets a writable copy with
    // its own terminating zero.
    std::vector<wchar_t> line(command.begin(), command.end());
    line.push_back(0);
    // With no program name given, the system takes the first quoted part of the line. TRUE lets
    // the child inherit the two output handles, and the folder becomes its current one, so
    // relative names in the arguments mean files there.
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(), &si, &pi)) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        result.exit = static_cast<int>(code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    // These handles were opened without delete sharing, so DeleteFileW below would fail while they
    // are open.
    CloseHandle(out);
    CloseHandle(err);
    result.out = ReadText(outPath);
    result.err = ReadText(errPath);
    DeleteFileW(outPath.c_str());
    DeleteFileW(errPath.c_str());
    return result;
}

ScratchFolder::ScratchFolder() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    static LONG counter = 0;
    // Process ids repeat from run to run under Wine, so the name also carries the time; a
    // folder a crashed run left is never taken over.
    for (;;) {
        m_path = std::wstring(temp) + L"kfhost-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                 std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(InterlockedIncrement(&counter));
        // An existing name leads to another try, with a higher counter and so a new name. Other
        // errors end the loop, since trying again would not help.
        if (CreateDirectoryW(m_path.c_str(), nullptr) || GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
}

// Files() lists subfolders too. DeleteFileW fails on a folder, and RemoveDirectoryW then takes its
// turn.
ScratchFolder::~ScratchFolder() {
    for (const std::wstring& name : Files()) {
        const std::wstring path = File(name);
        if (!DeleteFileW(path.c_str())) RemoveDirectoryW(path.c_str());
    }
    // RemoveDirectoryW refuses a folder that still holds something, so this comes after the loop.
    RemoveDirectoryW(m_path.c_str());
}

// Subfolders are listed by name, but not entered. The order is that of the character codes, not of
// numbers: clip-frame12.png comes before clip-frame6.png, and the tests' expected lists are
// written that way.
std::vector<std::wstring> ScratchFolder::Files() const {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((m_path + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
}

bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Reads in pieces of 64 KB until a read brings nothing. A missing file, an empty one and a folder,
// which CreateFileW does not open with these flags, all give an empty vector.
std::vector<BYTE> ReadWholeFile(const std::wstring& path) {
    std::vector<BYTE> bytes;
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE) return bytes;
    BYTE chunk[65536];
    DWORD got = 0;
    while (ReadFile(f, chunk, sizeof(chunk), &got, nullptr) && got) bytes.insert(bytes.end(), chunk, chunk + got);
    CloseHandle(f);
    return bytes;
}

// CREATE_ALWAYS drops earlier content, so a shorter text leaves no old tail behind.
void WriteWholeFile(const std::wstring& path, const std::string& bytes) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(f);
}

// Frame i is written at sample position i, which at 25 samples a second is i / 25 seconds.
bool WriteAvi(const std::wstring& path, const Video& video) {
    AviSession avi;
    CLSID handler = CLSID_AVIFile;
    if (FAILED(AVIFileOpenW(&avi.file, path.c_str(), OF_CREATE | OF_WRITE, &handler))) return false;
    // The size comes from the header's numbers, not from the frames, which are written at whatever
    // length they have. A test can thus make a file whose header claims more than it holds.
    const LONG frameBytes = Stride(video.width, video.bitCount) * video.height;
    AVISTREAMINFOW info = {};
    info.fccType = streamtypeVIDEO;
    info.fccHandler = video.compression == BI_RGB ? mmioFOURCC('D', 'I', 'B', ' ') : video.compression;
    info.dwRate = 25;
    info.dwScale = 1;
    info.dwSuggestedBufferSize = static_cast<DWORD>(frameBytes);
    SetRect(&info.rcFrame, 0, 0, video.width, video.height);
    if (FAILED(AVIFileCreateStreamW(avi.file, &avi.stream, &info))) return false;
    BITMAPINFOHEADER bih = {};
    bih.biSize = sizeof(bih);
    bih.biWidth = video.width;
    bih.biHeight = video.height;
    bih.biPlanes = 1;
    bih.biBitCount = video.bitCount;
    bih.biCompression = video.compression;
    bih.biSizeImage = static_cast<DWORD>(frameBytes);
    // The format has to be set before the first frame is written.
    if (FAILED(AVIStreamSetFormat(avi.stream, 0, &bih, sizeof(bih)))) return false;
    for (size_t i = 0; i < video.frames.size(); ++i) {
        // AVIStreamWrite takes a pointer to non-const data, hence the copy.
        std::vector<BYTE> frame = video.frames[i];
        if (FAILED(AVIStreamWrite(avi.stream, static_cast<LONG>(i), 1, frame.data(), static_cast<LONG>(frame.size()),
                                  AVIIF_KEYFRAME, nullptr, nullptr)))
            return false;
    }
    return true;
}

// Fills the caller's video as it goes, so after a false result it may hold the format and some of
// the frames.
bool ReadAvi(const std::wstring& path, Video* video) {
    AviSession avi;
    CLSID handler = CLSID_AVIFile;
    if (FAILED(AVIFileOpenW(&avi.file, path.c_str(), OF_READ, &handler))) return false;
    if (FAILED(AVIFileGetStream(avi.file, &avi.stream, streamtypeVIDEO, 0))) return false;
    BITMAPINFOHEADER bih = {};
    LONG size = sizeof(bih);
    if (FAILED(AVIStreamReadFormat(avi.stream, 0, &bih, &size))) return false;
    video->width = bih.biWidth;
    video->height = bih.biHeight;
    video->bitCount = bih.biBitCount;
    video->compression = bih.biCompression;
    // Callers use one Video for several files; without this the frames of the last file would stay
    // in front.
    video->frames.clear();
    const LONG length = AVIStreamLength(avi.stream);
    for (LONG i = 0; i < length; ++i) {
        LONG bytes = 0;
        // The first read has no buffer and asks for the frame's size, the second fetches the data.
        if (FAILED(AVIStreamRead(avi.stream, i, 1, nullptr, 0, &bytes, nullptr))) return false;
        std::vector<BYTE> frame(static_cast<size_t>(bytes));
        if (FAILED(AVIStreamRead(avi.stream, i, 1, frame.data(), bytes, nullptr, nullptr))) return false;
        video->frames.push_back(std::move(frame));
    }
    return true;
}

// The caller must have initialised COM. A picture in another pixel format is refused, not
// converted, so a change in what the host writes shows up. The results are set after the last step
// that can fail, so a false result leaves them as they were.
bool ReadPng(const std::wstring& path, LONG* width, LONG* height, std::vector<BYTE>* frame) {
    kf::ComPtr<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                factory.PutVoid())))
        return false;
    kf::ComPtr<IWICBitmapDecoder> decoder;
    if (FAILED(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                                  decoder.Put())))
        return false;
    kf::ComPtr<IWICBitmapFrameDecode> picture;
    if (FAILED(decoder->GetFrame(0, picture.Put()))) return false;
    WICPixelFormatGUID format;
    UINT w = 0, h = 0;
    if (FAILED(picture->GetPixelFormat(&format)) || format != GUID_WICPixelFormat24bppBGR ||
        FAILED(picture->GetSize(&w, &h)))
        return false;
    const LONG stride = Stride(static_cast<LONG>(w), 24);
    std::vector<BYTE> topDown(static_cast<size_t>(stride) * h);
    if (FAILED(
            picture->CopyPixels(nullptr, static_cast<UINT>(stride), static_cast<UINT>(topDown.size()), topDown.data())))
        return false;
    frame->assign(topDown.size(), 0);
    // WIC gives the top row first, so row y goes to h - 1 - y: of 480 rows, row 0 lands at 479.
    // Just the 3 * w bytes of pixels are copied; the padding keeps the zeros set above.
    for (UINT y = 0; y < h; ++y)
        std::copy(topDown.begin() + y * stride, topDown.begin() + y * stride + 3 * w,
                  frame->begin() + (h - 1 - y) * stride);
    *width = static_cast<LONG>(w);
    *height = static_cast<LONG>(h);
    return true;
}

}  // namespace kftest
