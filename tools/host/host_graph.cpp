// The graph: each filter of the chain created, added, connected and configured from the
// connected type; the frame sink; the input's audio.
#include "host_run_parts.h"

namespace host {
namespace run {
namespace {

// The two filters' settings interfaces have the one method in common.
template <class Settings>
HRESULT SetFormatOn(IBaseFilter* filter, LONG width, LONG height, LONG mode) {
    kf::ComPtr<Settings> settings;
    KF_RETURN_IF_FAILED(filter->QueryInterface(__uuidof(Settings), settings.PutVoid()));
    return settings->SetFormat(width, height, mode);
}

}  // namespace

// Connects the chain's tail to `in`: directly with the video's type, or, for the first
// connection from a file, through whatever splitter and decoders the system has.
bool HostRun::ConnectNext(IPin* in, const std::wstring& title) {
    if (!m_decodeFirst) {
        return Check(m_graph->ConnectDirect(m_tail.Get(), in, &m_sourceType), ExitFailed, L"cannot connect " + title);
    }
    m_decodeFirst = false;
    const std::wstring& path = m_options.input;
    const HRESULT hr = m_graph->Connect(m_tail.Get(), in);
    if (FAILED(hr)) {
        CMediaType video;
        if (m_isAvi) {
            // The header names the codec even where no splitter gets as far as offering it.
            video.subtype.Data1 = m_avi.compression;
            const std::wstring codec = m_avi.Uncompressed() ? L"uncompressed " + std::to_wstring(m_avi.bitCount) + L"-bit RGB"
                                                            : CodecName(video);
            m_outcome.Fail(ExitNoDecoder, L"no decoder for " + codec + L" video in this system: " + path +
                                              L"; " + ErrorText(hr) + GStreamerHint());
        } else if (FreeOutput(m_graph.Get(), MEDIATYPE_Video, &video))
            m_outcome.Fail(ExitNoDecoder, L"no decoder for " + CodecName(video) + L" video in this system: " + path +
                                              L"; " + ErrorText(hr) + GStreamerHint());
        else
            m_outcome.Fail(ExitInput, L"the system finds no video it can decode in " + path + L"; " + ErrorText(hr) +
                                          GStreamerHint());
        return false;
    }
    if (FAILED(in->ConnectionMediaType(&m_sourceType)) || !ReadRgb24Format(m_sourceType, &m_format)) {
        m_outcome.Fail(ExitFailed, title + L" connected with a type that is not RGB24");
        return false;
    }
    if (m_format.width > kMaxSide || m_format.height > kMaxSide) {
        m_outcome.Fail(ExitInput, path + L": the decoded pictures are " + std::to_wstring(m_format.width) + L"x" +
                                      std::to_wstring(m_format.height) + L", more than the " +
                                      std::to_wstring(kMaxSide) + L"x" + std::to_wstring(kMaxSide) + L" this host takes");
        return false;
    }
    if (!m_isAvi) {
        m_rate = RateForFrameTime(m_format.frameTime);
        // The length from the duration, where the upstream pin says it.
        kf::ComPtr<IPin> upstream;
        kf::ComPtr<IMediaSeeking> seeking;
        LONGLONG duration = 0;
        if (m_format.frameTime > 0 && SUCCEEDED(in->ConnectedTo(upstream.Put())) && SUCCEEDED(upstream.As(seeking)) &&
            SUCCEEDED(seeking->GetDuration(&duration)) && duration > 0)
            m_promised = static_cast<LONG>(std::min<LONGLONG>((duration + m_format.frameTime / 2) / m_format.frameTime,
                                                              0x7fffffff));
    }
    return true;
}

void HostRun::AddFilters() {
    for (const FilterStep& step : m_options.chain) {
        const bool stamp = step.kind == FilterKind::Stamp;
        const wchar_t* title = stamp ? L"the stamp filter (korvane.ax)" : L"the flip filter (flip.ax)";
        kf::ComPtr<IBaseFilter> filter;
        const HRESULT created = CoCreateInstance(stamp ? CLSID_StampFilter : CLSID_FlipFilter, nullptr,
                                                 CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.PutVoid());
        if (created == REGDB_E_CLASSNOTREG || created == REGDB_E_READREGDB) {
            m_outcome.Fail(ExitNotRegistered, std::wstring(title) + L" is not registered: register it with regsvr32 " +
                                                  (stamp ? L"korvane.ax" : L"flip.ax"));
            return;
        }
        if (!Check(created, ExitNotRegistered, std::wstring(L"cannot create ") + title)) return;
        if (!Check(m_graph->AddFilter(filter.Get(), stamp ? L"Korvane" : L"Flipping Filter"), ExitFailed,
                   std::wstring(L"cannot add ") + title))
            return;
        kf::ComPtr<IPin> in, out;
        if (!Check(filter->FindPin(L"In", in.Put()), ExitFailed, std::wstring(title) + L" has no pin \"In\"") ||
            !Check(filter->FindPin(L"Out", out.Put()), ExitFailed, std::wstring(title) + L" has no pin \"Out\""))
            return;
        if (!ConnectNext(in.Get(), title)) return;
        // The filters never read the size from the format: tell them the connected one.
        CMediaType connected;
        if (!Check(in->ConnectionMediaType(&connected), ExitFailed, std::wstring(title) + L" gives no media type"))
            return;
        FrameFormat f;
        if (!ReadRgb24Format(connected, &f)) {
            m_outcome.Fail(ExitFailed, std::wstring(title) + L" connected with a type that is not RGB24");
            return;
        }
        const HRESULT hr = stamp ? SetFormatOn<IStampSettings>(filter.Get(), f.width, f.height, step.mode)
                                 : SetFormatOn<IFlipSettings>(filter.Get(), f.width, f.height, step.mode);
        if (!Check(hr, ExitFailed, std::wstring(L"cannot configure ") + title)) return;
        m_tail = out;
    }
}

void HostRun::AddSink() {
    // The recorder is set up once the connected format is known.
    HRESULT hr = S_OK;
    m_sink = new CFrameSink(nullptr, &hr);
    m_sinkFilter = kf::ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(m_sink));
    if (!Check(hr, ExitFailed, L"cannot make the frame sink")) return;
    if (!Check(m_graph->AddFilter(m_sinkFilter.Get(), L"Frame sink"), ExitFailed, L"cannot add the frame sink")) return;
    if (!ConnectNext(static_cast<IPin*>(m_sink->GetPin(0)), L"the frame sink")) return;
    m_format = m_sink->Format();
}

// The input's audio, decoded to PCM by whatever the system has, into a sink of its own.
void HostRun::AddAudio() {
    if (m_options.input.empty()) return;
    CMediaType audioType;
    kf::ComPtr<IPin> audio = FreeOutput(m_graph.Get(), MEDIATYPE_Audio, &audioType);
    if (!audio) {
        if (m_isAvi && m_avi.audioStreams > 0) Warn(L"the audio of " + m_options.input + L" is not kept: no splitter offers it");
        return;
    }
    if (!m_options.keepAudio) return;
    HRESULT hr = S_OK;
    m_audioSink = new CFrameSink(nullptr, &hr, true);
    m_audioFilter = kf::ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(m_audioSink));
    if (FAILED(hr) || FAILED(m_graph->AddFilter(m_audioFilter.Get(), L"Audio sink"))) {
        m_audioSink = nullptr;
        m_audioFilter.Reset();
        Warn(L"the audio is not kept: cannot make its sink");
        return;
    }
    const HRESULT connected = m_graph->Connect(audio.Get(), static_cast<IPin*>(m_audioSink->GetPin(0)));
    if (FAILED(connected)) {
        m_graph->RemoveFilter(m_audioFilter.Get());
        m_audioSink = nullptr;
        m_audioFilter.Reset();
        Warn(L"the audio (" + FourccText(audioType.subtype.Data1) + L") is not kept: the system has no decoder that gives PCM for it; " +
             ErrorText(connected));
    }
}

}  // namespace run
}  // namespace host
