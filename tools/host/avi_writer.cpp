// Writing the output AVI with AVIFile.
#include "avi_writer.h"

#include <cstring>

namespace host {
namespace {

// The stream's rate as a fraction of small numbers where the frame time allows it.
void FrameRate(REFERENCE_TIME frameTime, DWORD* rate, DWORD* scale) {
    if (frameTime <= 0) { *rate = 30; *scale = 1; return; }
    unsigned long long num = 10000000, den = static_cast<unsigned long long>(frameTime);
    unsigned long long a = num, b = den;
    while (b) { const unsigned long long t = a % b; a = b; b = t; }
    num /= a;
    den /= a;
    while (num > 0xffffffffull || den > 0xffffffffull) { num /= 2; den /= 2; }
    *rate = static_cast<DWORD>(num ? num : 1);
    *scale = static_cast<DWORD>(den ? den : 1);
}

}  // namespace

AviWriter::AviWriter(const std::wstring& path, ULONGLONG maxFrameBytes)
    : m_file(path), m_maxFrameBytes(maxFrameBytes) {}

AviWriter::~AviWriter() { Close(); }

void AviWriter::Close() {
    if (m_stream) { AVIStreamRelease(m_stream); m_stream = nullptr; }
    if (m_avi) { AVIFileRelease(m_avi); m_avi = nullptr; }
    if (m_libraryOpen) { AVIFileExit(); m_libraryOpen = false; }
}

HRESULT AviWriter::Open(const FrameFormat& format, std::wstring* error) {
    m_format = format;
    AVIFileInit();
    m_libraryOpen = true;
    // The handler is named, so the temporary name needs no .avi extension.
    CLSID handler = CLSID_AVIFile;
    HRESULT hr = AVIFileOpenW(&m_avi, m_file.TempPath().c_str(), OF_CREATE | OF_WRITE, &handler);
    if (FAILED(hr)) {
        m_avi = nullptr;
        *error = L"cannot create " + m_file.TempPath() + L": " + ErrorText(hr);
        return hr;
    }
    AVISTREAMINFOW info = {};
    info.fccType = streamtypeVIDEO;
    info.fccHandler = mmioFOURCC('D', 'I', 'B', ' ');
    FrameRate(format.frameTime, &info.dwRate, &info.dwScale);
    info.dwSuggestedBufferSize = static_cast<DWORD>(format.FrameBytes());
    info.dwQuality = static_cast<DWORD>(-1);
    SetRect(&info.rcFrame, 0, 0, format.width, format.height);
    wcscpy(info.szName, L"Video");
    hr = AVIFileCreateStreamW(m_avi, &m_stream, &info);
    if (FAILED(hr)) {
        m_stream = nullptr;
        *error = L"cannot add a video stream to " + m_file.TempPath() + L": " + ErrorText(hr);
        return hr;
    }
    BITMAPINFOHEADER bih = {};
    bih.biSize = sizeof(bih);
    bih.biWidth = format.width;
    bih.biHeight = format.height;  // bottom-up
    bih.biPlanes = 1;
    bih.biBitCount = 24;
    bih.biCompression = BI_RGB;
    bih.biSizeImage = static_cast<DWORD>(format.FrameBytes());
    hr = AVIStreamSetFormat(m_stream, 0, &bih, sizeof(bih));
    if (FAILED(hr)) {
        *error = L"cannot set the video format of " + m_file.TempPath() + L": " + ErrorText(hr);
        return hr;
    }
    if (format.topDown || format.stride != 3 * format.width) m_staging.assign(format.FrameBytes(), 0);
    return S_OK;
}

HRESULT AviWriter::WriteFrame(const BYTE* frame, std::wstring* error) {
    if (!m_stream) { *error = L"the AVI file is not open"; return E_UNEXPECTED; }
    const LONG bytes = static_cast<LONG>(m_format.FrameBytes());
    if (m_frameBytes + static_cast<ULONGLONG>(bytes) > m_maxFrameBytes) {
        *error = L"frame " + std::to_wstring(m_frames + 1) + L" would take " + m_file.FinalPath() +
                 L" past the " + std::to_wstring(m_maxFrameBytes >> 20) +
                 L" MiB of frames an AVI file written with the AVI file services can hold; process a shorter piece";
        return E_FAIL;
    }
    // Rows go out bottom-up with their padding cleared: what upstream left in the padding is
    // not picture, and the file should not depend on it.
    const BYTE* data = frame;
    if (!m_staging.empty()) {
        const size_t stride = static_cast<size_t>(m_format.stride), pixels = 3 * static_cast<size_t>(m_format.width);
        for (LONG y = 0; y < m_format.height; ++y) {
            const LONG from = m_format.topDown ? m_format.height - 1 - y : y;
            std::memcpy(&m_staging[y * stride], frame + from * stride, pixels);
        }
        data = m_staging.data();
    }
    const HRESULT hr = AVIStreamWrite(m_stream, m_frames, 1, const_cast<BYTE*>(data), bytes, AVIIF_KEYFRAME,
                                      nullptr, nullptr);
    if (FAILED(hr)) {
        *error = L"cannot write frame " + std::to_wstring(m_frames + 1) + L" to " + m_file.TempPath() + L": " +
                 ErrorText(hr);
        return hr;
    }
    ++m_frames;
    m_frameBytes += static_cast<ULONGLONG>(bytes);
    return S_OK;
}

HRESULT AviWriter::Finish(std::wstring* error) {
    if (!m_stream) { *error = L"the AVI file is not open"; return E_UNEXPECTED; }
    Close();  // AVIFile writes the index and headers on the last release
    const DWORD failure = m_file.Commit();
    if (failure) {
        *error = L"cannot move " + m_file.TempPath() + L" to " + m_file.FinalPath() + L": " +
                 ErrorText(HRESULT_FROM_WIN32(failure));
        return HRESULT_FROM_WIN32(failure);
    }
    return S_OK;
}

}  // namespace host
