// The flip filter: type check, the per-sample flip and the settings interface.
#include "flip_filter.h"

#include <new>
#include "factory.h"

#include "frame_flipper.h"
#include "video_type.h"

CUnknown* WINAPI CFlipFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    return kf::CreateObject(phr, [outer](HRESULT* result) { return new (std::nothrow) CFlipFilter(outer, result); });
}

CFlipFilter::CFlipFilter(IUnknown* outer, HRESULT* phr)
    : CTransInPlaceFilter(nullptr, outer, CLSID_FlipFilter, phr, true) {}

CFlipFilter::~CFlipFilter() = default;

STDMETHODIMP CFlipFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IFlipSettings))
        return GetInterface(static_cast<IFlipSettings*>(this), ppv);
    return CTransInPlaceFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CFlipFilter::CheckInputType(const CMediaType* mtIn) {
    if (!mtIn) return E_POINTER;
    if (*mtIn->FormatType() != FORMAT_VideoInfo) return E_INVALIDARG;
    return kf::Rgb24VideoInfo(*mtIn) ? S_OK : E_FAIL;
}

HRESULT CFlipFilter::Transform(IMediaSample* pSample) {
    if (!pSample) return E_POINTER;
    const long valid = pSample->GetActualDataLength();
    BYTE* buffer = nullptr;
    if (FAILED(pSample->GetPointer(&buffer))) buffer = nullptr;
    const Settings s = CurrentSettings();
    // 0 for an empty frame (the flip then touches nothing), -1 for one that fits no buffer.
    const int64_t needed = kf::FrameBytes(s.geometry);
    if (buffer && needed >= 0 && valid >= needed) FlipFrame(buffer, s.geometry, s.mode);
    pSample->SetDiscontinuity(FALSE);
    return S_OK;
}

STDMETHODIMP CFlipFilter::SetFormat(LONG width, LONG height, LONG mode) {
    // Writers take turns by moving the sequence from even to odd; a reader that sees it odd,
    // or changed, copies again.
    uint32_t sequence = m_sequence.load(std::memory_order_relaxed);
    for (;;) {
        if ((sequence & 1) == 0 &&
            m_sequence.compare_exchange_weak(sequence, sequence + 1, std::memory_order_acquire,
                                             std::memory_order_relaxed))
            break;
        YieldProcessor();
        sequence = m_sequence.load(std::memory_order_relaxed);
    }
    std::atomic_thread_fence(std::memory_order_release);
    m_width.store(width, std::memory_order_relaxed);
    m_height.store(height, std::memory_order_relaxed);
    m_stride.store(kf::ComputeStride(width), std::memory_order_relaxed);
    m_mode.store(mode, std::memory_order_relaxed);
    m_sequence.store(sequence + 2, std::memory_order_release);
    return S_OK;
}

CFlipFilter::Settings CFlipFilter::CurrentSettings() const {
    for (;;) {
        const uint32_t before = m_sequence.load(std::memory_order_acquire);
        Settings s{{m_width.load(std::memory_order_relaxed), m_height.load(std::memory_order_relaxed),
                    m_stride.load(std::memory_order_relaxed)},
                   m_mode.load(std::memory_order_relaxed)};
        std::atomic_thread_fence(std::memory_order_acquire);
        if ((before & 1) == 0 && m_sequence.load(std::memory_order_relaxed) == before) return s;
        YieldProcessor();
    }
}
