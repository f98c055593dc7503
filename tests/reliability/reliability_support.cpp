// The reliability tests' shared pieces: see reliability_support.h.
#include "reliability_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include "flip_settings.h"
#include "module_support.h"
#include "seeking_passthru.h"
#include "stamp_settings.h"

namespace kfrel {

int EnvCount(const char* name, int fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return (*end == '\0' && value > 0 && value <= 0x7fffffff) ? static_cast<int>(value) : fallback;
}

void ReportFigures(const std::string& text) {
    std::printf("figures: %s\n", text.c_str());
    std::fflush(stdout);
}

// ---- Watchdog

Watchdog::Watchdog(const char* what, DWORD timeoutMs) : m_what(what), m_timeoutMs(timeoutMs) {
    m_disarmed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (m_disarmed) m_thread = CreateThread(nullptr, 0, &Watchdog::Watch, this, 0, nullptr);
    if (!m_thread) {
        std::fprintf(stderr, "watchdog: cannot start for %s\n", what);
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 4);
    }
}

Watchdog::~Watchdog() {
    SetEvent(m_disarmed);
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    CloseHandle(m_disarmed);
}

DWORD WINAPI Watchdog::Watch(void* self) {
    auto* dog = static_cast<Watchdog*>(self);
    if (WaitForSingleObject(dog->m_disarmed, dog->m_timeoutMs) == WAIT_TIMEOUT) {
        std::fprintf(stderr, "watchdog: %s did not finish within %lu ms (deadlock?); ending the test\n",
                     dog->m_what.c_str(), static_cast<unsigned long>(dog->m_timeoutMs));
        std::fflush(stderr);
        std::fflush(stdout);
        TerminateProcess(GetCurrentProcess(), 3);
    }
    return 0;
}

// ---- Modules

FilterModule::FilterModule(const wchar_t* file, REFCLSID filterClass)
    : m_file(file), m_class(filterClass),
      m_module(std::make_unique<LoadedModule>(ProgramFolder() + file)) {}

FilterModule::~FilterModule() = default;

bool FilterModule::Loaded() const { return m_module->Loaded(); }

HRESULT FilterModule::CreateFilter(kf::ComPtr<IBaseFilter>& out) const {
    out.Reset();
    kf::ComPtr<IClassFactory> factory;
    KF_RETURN_IF_FAILED(m_module->GetClassObject(m_class, IID_IClassFactory,
                                                 reinterpret_cast<void**>(factory.Put())));
    return factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(out.Put()));
}

HRESULT FilterModule::CanUnloadNow() const { return m_module->CanUnloadNow(); }

const FilterModule& StampModule() {
    static const FilterModule module(L"korvane.ax", CLSID_StampFilter);
    return module;
}
const FilterModule& FlipModule() {
    static const FilterModule module(L"flip.ax", CLSID_FlipFilter);
    return module;
}

// ---- The checking sink

namespace {
const CLSID CLSID_KfCheckingSink = {
    0x5c2e8a41, 0x7d13, 0x4f6b, {0x8a, 0x90, 0x3e, 0x51, 0xc7, 0x02, 0xb4, 0x6d}};
}

class CCheckingSinkSeeking final : public CSeekingPassThru {
public:
    CCheckingSinkSeeking(CCheckingSink* sink, CBasePin* input, CCritSec* lock)
        : CSeekingPassThru(input, input, lock), m_owner(sink->GetOwner()) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return m_owner->QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return m_owner->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return m_owner->Release(); }

private:
    IUnknown* const m_owner;
};

class CCheckingSinkPin final : public CBaseInputPin {
public:
    CCheckingSinkPin(CCheckingSink* filter, HRESULT* phr)
        : CBaseInputPin(L"checking sink input", filter, &filter->m_filterLock, phr, L"Input", L"In"),
          m_sink(filter) {}

    HRESULT CheckMediaType(const CMediaType* pmt) override {
        if (!pmt) return E_POINTER;
        const bool rgb24 = *pmt->Type() == MEDIATYPE_Video && *pmt->Subtype() == MEDIASUBTYPE_RGB24 &&
                           *pmt->FormatType() == FORMAT_VideoInfo && pmt->Format() &&
                           pmt->FormatLength() >= sizeof(VIDEOINFOHEADER);
        return rgb24 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }

    STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override {
        if (!ppAllocator) return E_POINTER;
        *ppAllocator = nullptr;
        CAutoLock lock(m_pLock);
        if (!m_ownAllocator) {
            KF_RETURN_IF_FAILED(kftest::CreateGuardedAllocator(kftest::AllocatorRole::Sink, m_ownAllocator));
        }
        return m_ownAllocator.CopyTo(ppAllocator);
    }

    STDMETHODIMP Receive(IMediaSample* pSample) override {
        const HRESULT hr = CBaseInputPin::Receive(pSample);
        if (hr != S_OK) return hr;
        if (m_sink->m_check) m_sink->m_check(pSample);
        ++m_sink->m_samples;
        return S_OK;
    }

    STDMETHODIMP EndOfStream() override {
        if (IsFlushing()) return S_FALSE;
        if (!m_bActive.load()) return VFW_E_WRONG_STATE;
        SetEvent(m_sink->m_endOfStream);
        m_sink->NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(m_sink)));
        return S_OK;
    }

private:
    CCheckingSink* const m_sink;
    kf::ComPtr<IMemAllocator> m_ownAllocator;
};

CCheckingSink::CCheckingSink(SampleCheck check)
    : CBaseFilter(L"checking sink", nullptr, &m_filterLock, CLSID_KfCheckingSink),
      m_check(std::move(check)) {
    m_endOfStream = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

CCheckingSink::~CCheckingSink() {
    m_seeking.reset();
    m_pin.reset();
    if (m_endOfStream) CloseHandle(m_endOfStream);
}

HRESULT CCheckingSink::Create(SampleCheck check, kf::ComPtr<CCheckingSink>& out) {
    out.Reset();
    kf::ComPtr<CCheckingSink> sink(new (std::nothrow) CCheckingSink(std::move(check)));
    if (!sink || !sink->m_endOfStream) return E_OUTOFMEMORY;
    HRESULT hr = S_OK;
    sink->m_pin.reset(new (std::nothrow) CCheckingSinkPin(sink.Get(), &hr));
    if (!sink->m_pin) return E_OUTOFMEMORY;
    KF_RETURN_IF_FAILED(hr);
    sink->m_seeking.reset(new (std::nothrow) CCheckingSinkSeeking(sink.Get(), sink->m_pin.get(), &sink->m_filterLock));
    if (!sink->m_seeking) return E_OUTOFMEMORY;
    out = std::move(sink);
    return S_OK;
}

STDMETHODIMP CCheckingSink::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(m_seeking.get()), ppv);
    if (riid == IID_IMediaPosition) return GetInterface(static_cast<IMediaPosition*>(m_seeking.get()), ppv);
    if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CCheckingSink::GetPin(int n) { return n == 0 ? m_pin.get() : nullptr; }

bool CCheckingSink::WaitForEndOfStream(DWORD timeoutMs) const {
    return WaitForSingleObject(m_endOfStream, timeoutMs) == WAIT_OBJECT_0;
}

// ---- Digest and GDI census

uint64_t Digest(const uint8_t* data, size_t size) {
    uint64_t h = 0xcbf29ce484222325ull ^ size;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        std::memcpy(&word, data + i, 8);
        h = (h ^ word) * 0x100000001b3ull;
        h ^= h >> 29;
    }
    for (; i < size; ++i) h = (h ^ data[i]) * 0x100000001b3ull;
    return h ^ (h >> 32);
}

long GdiObjectCount() {
    SetLastError(ERROR_SUCCESS);
    const DWORD reported = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    if (reported != 0 || GetLastError() != ERROR_CALL_NOT_IMPLEMENTED) return static_cast<long>(reported);
    // The system does not count: GDI answers for its live objects by the low word of their
    // handles, so ask it about every such value.
    long live = 0;
    for (ULONG_PTR value = 1; value <= 0xffff; ++value) {
        if (GetObjectType(reinterpret_cast<HGDIOBJ>(value)) != 0) ++live;
    }
    return live;
}

}  // namespace kfrel
