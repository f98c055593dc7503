// The run's first steps: the outputs checked before anything is written, the source made (the
// built-in clip or the file), and the input probed.
#include "host_run_parts.h"

namespace host {
namespace run {

void HostRun::CheckOutputs() {
    const std::wstring& output = m_options.output;
    if (!m_options.input.empty() && _wcsicmp(FullPath(m_options.input).c_str(), FullPath(output).c_str()) == 0) {
        m_outcome.Fail(ExitUsage, L"the output " + output + L" would overwrite the input");
        return;
    }
    if (IsFolder(output)) {
        m_outcome.Fail(ExitUsage, L"the output " + output + L" is a folder");
        return;
    }
    const int removed = RemoveStalePartials(output);
    if (removed > 0)
        Warn(L"removed " + std::to_wstring(removed) + L" unfinished file" + (removed > 1 ? L"s" : L"") +
             L" left by a run that was stopped");
    if (!m_options.overwrite && Exists(output))
        m_outcome.Fail(ExitUsage, output + L" exists; use -y (--overwrite) to replace it");
}

void HostRun::BuildSource() {
    if (m_options.input.empty()) {
        HRESULT hr = S_OK;
        CClipSource* clip = new CClipSource(kClipWidth, kClipHeight, m_options.clipFrames, kClipFrameTime, &hr);
        kf::ComPtr<IBaseFilter> filter(static_cast<IBaseFilter*>(clip));
        if (!Check(hr, ExitFailed, L"cannot make the built-in clip")) return;
        if (!Check(m_graph->AddFilter(filter.Get(), L"Built-in clip"), ExitFailed, L"cannot add the built-in clip"))
            return;
        clip->MakeMediaType(&m_sourceType);
        m_tail = kf::ComPtr<IPin>(static_cast<IPin*>(clip->GetPin(0)));
        m_promised = clip->Frames();
        m_promiseExact = true;
        m_rate = AviRate{30, 1};
        return;
    }
    OpenFile();
}

void HostRun::OpenFile() {
    const std::wstring& path = m_options.input;
    // Read the file ourselves first: a missing or unreadable file, a folder, or an AVI file
    // whose header is damaged gets its own message before any system component sees it.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        m_outcome.Fail(ExitInput, L"cannot read " + path + L": " + ErrorText(HRESULT_FROM_WIN32(GetLastError())));
        return;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        m_outcome.Fail(ExitInput, path + L" is a folder, not a video file");
        return;
    }
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        m_outcome.Fail(ExitInput, L"cannot read " + path + L": " + ErrorText(HRESULT_FROM_WIN32(GetLastError())));
        return;
    }
    BYTE header[12] = {};
    DWORD got = 0;
    const BOOL read = ReadFile(file, header, sizeof(header), &got, nullptr);
    const DWORD readError = read ? 0 : GetLastError();
    CloseHandle(file);
    if (!read) {
        m_outcome.Fail(ExitInput, L"cannot read " + path + L": " + ErrorText(HRESULT_FROM_WIN32(readError)));
        return;
    }
    if (got == 0) {
        m_outcome.Fail(ExitInput, path + L" is empty");
        return;
    }
    m_isAvi = got == sizeof(header) && memcmp(header, "RIFF", 4) == 0 && memcmp(header + 8, "AVI ", 4) == 0;
    if (m_isAvi) {
        std::wstring why;
        const AviRead r = ReadAviInfo(path, &m_avi, &why);
        if (r == AviRead::Unreadable) {
            m_outcome.Fail(ExitInput, L"cannot read " + path + L": " + why);
            return;
        }
        if (r == AviRead::NotAvi) {
            m_outcome.Fail(ExitInput, path + L" is a damaged AVI file: " + why);
            return;
        }
        if (!m_avi.hasVideo) {
            m_outcome.Fail(ExitInput, path + L" has no video stream");
            return;
        }
        // Sizes the header claims are checked against the file and sane limits before any
        // splitter trusts them.
        const long long width = m_avi.width, height = m_avi.height < 0 ? -static_cast<long long>(m_avi.height) : m_avi.height;
        const std::wstring claim = L"its header claims " + std::to_wstring(m_avi.width) + L"x" + std::to_wstring(height) +
                                   L" pictures";
        if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
            m_outcome.Fail(ExitInput, path + L" is a damaged AVI file: " + claim + L" (the most this host takes is " +
                                          std::to_wstring(kMaxSide) + L"x" + std::to_wstring(kMaxSide) + L")");
            return;
        }
        if (m_avi.Uncompressed()) {
            const unsigned long long bits = m_avi.bitCount ? m_avi.bitCount : 24;
            const unsigned long long frameBytes = ((width * bits + 31) / 32) * 4 * static_cast<unsigned long long>(height);
            if (frameBytes > m_avi.fileSize) {
                m_outcome.Fail(ExitInput, path + L" is a damaged AVI file: " + claim + L" of " +
                                              std::to_wstring(frameBytes) + L" bytes each, more than the whole file (" +
                                              std::to_wstring(m_avi.fileSize) + L" bytes)");
                return;
            }
        }
        m_promised = static_cast<LONG>(std::min<uint32_t>(m_avi.PromisedFrames(), 0x7fffffff));
        m_promiseExact = m_promised > 0;
        if (m_avi.rate && m_avi.scale) {
            const unsigned long long g = [](unsigned long long a, unsigned long long b) {
                while (b) { const unsigned long long t = a % b; a = b; b = t; }
                return a;
            }(m_avi.rate, m_avi.scale);
            m_rate = AviRate{static_cast<DWORD>(m_avi.rate / g), static_cast<DWORD>(m_avi.scale / g)};
        }
    }

    // The system picks the source for the file; the first connection below then finds the
    // splitter and the decoders that give the first filter RGB24.
    kf::ComPtr<IBaseFilter> source;
    const HRESULT added = m_graph->AddSourceFilter(path.c_str(), L"Source", source.Put());
    if (FAILED(added)) {
        m_outcome.Fail(ExitInput, L"the system cannot open " + path + L" as a video: " + ErrorText(added) + GStreamerHint());
        return;
    }
    m_tail = FirstPin(source.Get(), PINDIR_OUTPUT);
    if (!m_tail) {
        m_outcome.Fail(ExitFailed, L"the system's source for " + path + L" has no output");
        return;
    }
    m_decodeFirst = true;
}

// Connects the chain's tail to `in`: directly with the video's type, or, for the first
// connection from a file, through whatever splitter and decoders the system has.

}  // namespace run
}  // namespace host
